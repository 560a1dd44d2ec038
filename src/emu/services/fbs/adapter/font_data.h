#pragma once

// The bytes of a font file, shared read-only by the adapter that reads them and what it hands
// out. A host file is copied, holes kept (or cloned where the file system shares extents), into
// a file of the server's own that no name reaches, and that copy is mapped, so that the host's
// page cache holds the bytes and not the heap. The host file itself is never mapped: cut short
// by the guest or by the host while mapped, it would fault the emulator. What is no host file
// (an entry of the ROM image, the tests' fixtures) is held in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ulmaro::epoc::adapter {

class font_data {
public:
    // A private copy of the host file mapped whole, the copy made beside the file when its
    // folder's file system allows, else in the host's temporary folder, and mapped at the size
    // the copy has. Null when the file cannot be opened, copied or mapped, is empty, or is
    // longer than `max_size` bytes (then `too_large` is set).
    static std::shared_ptr<const font_data> map_copy_of(const std::string &host_path, std::uint64_t max_size,
        bool &too_large);
    static std::shared_ptr<const font_data> hold(std::vector<std::uint8_t> bytes);

    font_data(const font_data &) = delete;
    font_data &operator=(const font_data &) = delete;
    ~font_data();

    const std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
    bool is_mapped() const { return mapped_; }

private:
    friend struct font_data_access;
    font_data() = default;

    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> held_;
};

using shared_font_data = std::shared_ptr<const font_data>;

} // namespace ulmaro::epoc::adapter

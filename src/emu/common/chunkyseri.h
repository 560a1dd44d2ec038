#pragma once

// The state serializer: one routine per object absorbs its fields, and the
// same routine reads them from a buffer, writes them into one, or only counts
// the bytes writing would need. The layout is the plain sequence of values.

#include <cstdint>
#include <string>
#include <type_traits>

namespace ulmaro::common {

enum class chunkyseri_mode : std::int32_t {
    reading = 0,
    writing = 1,
    measuring = 2,
};

struct chunkyseri_section {
    std::uint8_t *position = nullptr;
    std::int16_t version = -1;
    std::string name;
};

struct chunkyseri {
    std::uint8_t *cursor = nullptr;
    std::uint8_t *begin = nullptr;
    std::uint8_t *end = nullptr;
    std::uint64_t measured = 0;
    chunkyseri_mode mode = chunkyseri_mode::measuring;
    // Set when a value did not fit in the buffer or a stored count was
    // impossible; once set in reading mode nothing more is read, so a short
    // or corrupt state never yields values taken from the wrong place.
    bool failed = false;

    chunkyseri(std::uint8_t *buffer, std::uint64_t size, chunkyseri_mode m)
        : cursor(buffer)
        , begin(buffer)
        , end(buffer ? buffer + size : nullptr)
        , mode(m) {}
    // A reader over bytes it must not change: reading mode never writes into its buffer.
    chunkyseri(const std::uint8_t *buffer, std::uint64_t size)
        : chunkyseri(const_cast<std::uint8_t *>(buffer), size, chunkyseri_mode::reading) {}

    std::uint64_t used_size() const {
        return mode == chunkyseri_mode::measuring ? measured : static_cast<std::uint64_t>(cursor - begin);
    }
    std::uint64_t bytes_left() const { return end ? static_cast<std::uint64_t>(end - cursor) : 0; }

    void absorb_impl(void *data, std::uint64_t len);

    template <typename T>
    void absorb(T &value) {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values are absorbed raw");
        absorb_impl(&value, sizeof(T));
    }

    bool expect(const void *data, std::uint64_t len);
    void absorb_string(std::string &text);
    void absorb_u16string(std::u16string &text);
    bool do_marker(const char *name, std::uint16_t marker);
    chunkyseri_section section(const char *name, std::int16_t min_version, std::int16_t max_version);

private:
    bool fits(std::uint64_t len) const { return len <= bytes_left(); }
    bool read_count(std::uint32_t &count, std::uint64_t unit);
};

} // namespace ulmaro::common

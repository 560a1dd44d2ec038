#pragma once

// Listing host folders. The last component of the path may be a wildcard pattern, matched
// against names regardless of case. Entries come in the host's order, "." and ".." included.

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/path.h"

namespace re2 {
class RE2;
}

namespace ulmaro::common {

struct dir_entry {
    // A file_type code and the size, written only when the iterator's detail flag is set and the
    // entry's status could be read; otherwise they keep what the record held. For a symbolic
    // link they are what it points at, and `link` is set.
    std::int32_t type = 0;
    std::uint64_t size = 0;
    host_path name;
    // Written with the detail: the entry itself is a symbolic link.
    bool link = false;
};

class dir_iterator {
public:
    virtual ~dir_iterator() = default;
    // True while the folder is open and the end has not been reached.
    virtual bool is_valid() const = 0;
    // 0 when an entry was written, -1 at the end, -2 when the folder is not open.
    virtual int next_entry(dir_entry &entry) = 0;

    // When set, each entry's type and size are read from the host.
    bool detail = false;
};

class standard_dir_iterator : public dir_iterator {
public:
    explicit standard_dir_iterator(const host_path &path);
    ~standard_dir_iterator() override;
    standard_dir_iterator(const standard_dir_iterator &) = delete;
    standard_dir_iterator &operator=(const standard_dir_iterator &) = delete;

    bool is_valid() const override;
    int next_entry(dir_entry &entry) override;

private:
    void advance();

    host_path dir_name_;
    std::shared_ptr<re2::RE2> filter_;
    DIR *dir_ = nullptr;
    std::string current_;
    bool has_current_ = false;
    bool ended_ = false;
};

// Lists folder joined with sub_path; with an empty sub path, everything in the folder itself.
std::unique_ptr<dir_iterator> make_directory_iterator(const host_path &folder, const std::string &sub_path = {});

} // namespace ulmaro::common

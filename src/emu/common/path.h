#pragma once

// Guest paths (UTF-16, phone style, compared case-insensitively) and host paths (UTF-8,
// compared exactly), with the core routines under them. The core routines take a style flag:
// `symbian` set is guest style (joins with '\', no network roots), clear is host style (joins
// with '/'). Both styles read '/' and '\' as separators everywhere. Nothing is normalised
// beyond what each routine says: "." and ".." stay, and no file system is consulted.

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ulmaro::common {

char get_separator(bool symbian);
bool is_separator(char c);
bool is_separator_u16(char16_t c);

std::string root_name(const std::string &path, bool symbian);
std::u16string root_name_u16(const std::u16string &path, bool symbian);
std::string root_directory(const std::string &path, bool symbian);
std::u16string root_directory_u16(const std::u16string &path, bool symbian);
std::string root_path(const std::string &path, bool symbian);
std::u16string root_path_u16(const std::u16string &path, bool symbian);
std::string relative_path(const std::string &path, bool symbian);
std::u16string relative_path_u16(const std::u16string &path, bool symbian);

// The text after the last separator or ':'; empty when the path ends with a separator.
std::string filename(const std::string &path);
std::u16string filename_u16(const std::u16string &path);
// The path without its file name (a trailing separator or ':' stays).
std::string file_directory(const std::string &path);
std::u16string file_directory_u16(const std::u16string &path);
// From the last '.' to the end, dot included; empty without a '.'.
std::string path_extension(const std::string &name);
std::u16string path_extension_u16(const std::u16string &name);
// Replaces everything from the last '.' of the whole path, or appends when there is none.
std::string replace_extension(const std::string &path, const std::string &new_extension);
std::u16string replace_extension_u16(const std::u16string &path, const std::u16string &new_extension);

// Joins two paths with one separator between them; every separator of the result becomes the
// style's. A second path with its own root is appended, not substituted.
std::string add_path(const std::string &first, const std::string &second, bool symbian);
std::u16string add_path_u16(const std::u16string &first, const std::u16string &second, bool symbian);

// Resolves a relative or drive-relative path against the current directory (textually).
std::string absolute_path(const std::string &path, const std::string &current, bool symbian);
std::u16string absolute_path_u16(const std::u16string &path, const std::u16string &current, bool symbian);

bool is_content_uri(const std::string &path);

// Case-insensitive comparison key: '/' becomes '\', ASCII letters are lowered and everything
// else goes through the simple case folding of Unicode 5.0. Raw text equals a guest path when
// its key equals the path's key.
std::u16string fold_guest_path_key(const char16_t *text, std::size_t length);

// A path in the emulated phone's file system. Equality, order and hash use the folded key, so
// "C:\Sys\A.EXE" and "c:/sys/a.exe" are the same path; the text is kept as given for display.
// Construction from text holding a NUL unit throws std::invalid_argument("a path cannot
// contain NUL"): callers building paths from guest input must catch it at their boundary.
class guest_path {
public:
    guest_path() = default;
    guest_path(std::u16string text);
    guest_path(std::u16string_view text);
    guest_path(const char16_t *text);
    // From UTF-8; malformed UTF-8 throws std::range_error.
    explicit guest_path(std::string_view utf8);
    explicit guest_path(const char *utf8);

    const std::u16string &text() const { return text_; }
    const std::u16string &key() const { return key_; }
    bool empty() const { return text_.empty(); }
    // The text as UTF-8, for logging and host names; a unit that is not well-formed UTF-16
    // becomes U+FFFD (host paths are mapped from the text itself, checked whole).
    std::string string() const;

    guest_path root_name() const;
    guest_path root_directory() const;
    guest_path root_path() const;
    guest_path relative_path() const;
    guest_path filename() const;
    guest_path file_directory() const;
    guest_path extension() const;
    bool extension_equals(const guest_path &other) const;
    // The text minus its extension, with the given text appended (callers pass the dot).
    guest_path replace_extension(std::u16string_view new_extension) const;
    guest_path operator/(const guest_path &other) const;
    guest_path absolute(const guest_path &current) const;

    // Editing; each rebuilds the comparison key. A start past the end throws std::out_of_range.
    guest_path substr(std::size_t start, std::size_t length = std::u16string::npos) const;
    guest_path &erase(std::size_t start, std::size_t length = std::u16string::npos);
    guest_path &replace(std::size_t start, std::size_t length, std::u16string_view replacement);
    // The first `length` units. Folding keeps every code point's unit count, so the leading part
    // of the key serves as is, unless the cut splits a surrogate pair. A length past the end
    // throws std::out_of_range.
    guest_path leading(std::size_t length) const;

    // Lengths first: the standard compares UTF-16 text unit by unit before it looks at them.
    friend bool operator==(const guest_path &a, const guest_path &b) {
        return a.key_.size() == b.key_.size() && a.key_ == b.key_;
    }
    friend std::strong_ordering operator<=>(const guest_path &a, const guest_path &b) {
        return a.key_.compare(b.key_) <=> 0;
    }

private:
    std::u16string text_;
    std::u16string key_;
};

// The text of a guest path after its root name (the first root_length units) with "." and ".."
// worked out, repeated separators made one and every separator a '\' (a trailing one kept):
// what the path names on its drive. Nothing when ".." would climb above the drive's root.
// depth_out, when given, gets the number of components left.
std::optional<std::u16string> drive_relative_text(std::u16string_view text, std::size_t root_length,
    int *depth_out = nullptr);

// A path on the computer that runs the emulator: UTF-8 bytes, compared exactly.
// Construction from text holding a NUL byte throws std::invalid_argument("a path cannot contain NUL").
class host_path {
public:
    host_path() = default;
    host_path(std::string text);
    host_path(std::string_view text);
    host_path(const char *text);
    // From UTF-16; malformed UTF-16 throws std::range_error.
    explicit host_path(std::u16string_view text);

    const std::string &string() const { return text_; }
    const char *c_str() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }

    host_path root_name() const;
    host_path root_directory() const;
    host_path root_path() const;
    host_path relative_path() const;
    host_path filename() const;
    host_path file_directory() const;
    host_path extension() const;
    bool extension_equals(std::string_view extension) const;
    host_path replace_extension(std::string_view new_extension) const;
    host_path operator/(const host_path &other) const;
    host_path absolute(const host_path &base) const;
    bool is_content_uri() const;

    // Maps a guest path (without a drive) under a host root case-insensitively
    // (common::map_guest_path_to_host in common/host_fs.h).
    static host_path from_guest(const host_path &root, std::u16string_view guest_text);

    friend bool operator==(const host_path &a, const host_path &b) = default;
    friend std::strong_ordering operator<=>(const host_path &a, const host_path &b) {
        return a.text_.compare(b.text_) <=> 0;
    }

private:
    std::string text_;
};

// The data folder that bare relative host names resolve against; set once during setup.
void set_base_directory(const host_path &path);
// A relative host path resolved against the base directory (leading "./" dropped); absolute
// and drive paths, and every path while no base directory is set, come back unchanged.
host_path absolute_path_from_base(const host_path &path);

} // namespace ulmaro::common

template <> struct std::hash<ulmaro::common::guest_path> {
    std::size_t operator()(const ulmaro::common::guest_path &p) const noexcept {
        return std::hash<std::u16string>{}(p.key());
    }
};

template <> struct std::hash<ulmaro::common::host_path> {
    std::size_t operator()(const ulmaro::common::host_path &p) const noexcept {
        return std::hash<std::string>{}(p.string());
    }
};

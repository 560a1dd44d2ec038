/*
 * Splits, joins and resolves paths purely as text, and builds the key by which guest paths
 * compare. The work sits in templates over the character type, so the UTF-8 and UTF-16 functions
 * share one implementation and merely forward to it. The two path classes wrap those functions and
 * fix the style flag, true for guest and false for host. A guest path carries its text and the
 * folded key together, and each edit has to keep the two in step. The base directory is the shared
 * mutable state here: it is written by its setter and read whenever a relative host path is
 * resolved.
 */
#include "common/path.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/case_fold_table.h"
#include "common/cvt.h"

namespace ulmaro::common {

namespace {

template <typename C> using str = std::basic_string<C>;

template <typename C> bool is_sep(C c) {
    return c == C('/') || c == C('\\');
}

// Both units must be the same character: "//server" counts, "/\server" does not.
template <typename C> bool has_doubled_separator(const str<C> &p) {
    return p.size() >= 2 && is_sep(p[0]) && p[1] == p[0];
}

// Gives "C:" for "C:\Sys" and, in host style, "//server" for "//server/share". Whatever unit
// stands before the ':' is taken as a drive, letter or not.
template <typename C> str<C> root_name_of(const str<C> &p, bool symbian) {
    if (p.size() < 2) {
        return {};
    }
    if (p[1] == C(':')) {
        return p.substr(0, 2);
    }
    if (!symbian && has_doubled_separator(p)) {
        // The search starts at 2 to step over the leading pair.
        const auto pos = p.find(C(get_separator(symbian)), 2);
        return pos == str<C>::npos ? str<C>{} : p.substr(0, pos);
    }
    return {};
}

// "C:\Sys" gives "\" but "C:Sys" gives nothing, and absolute_path_of relies on that difference to
// recognise a drive-relative path. In host style "//server/share" gives the "/" at position 8.
template <typename C> str<C> root_directory_of(const str<C> &p, bool symbian) {
    const std::size_t n = p.size();
    if (n == 0) {
        return {};
    }
    if (n == 1) {
        return is_sep(p[0]) ? p : str<C>{};
    }
    if (p[1] == C(':')) {
        return n > 2 && is_sep(p[2]) ? p.substr(2, 1) : str<C>{};
    }
    if (!symbian && has_doubled_separator(p)) {
        const auto pos = p.find(C(get_separator(symbian)), 2);
        return pos == str<C>::npos ? str<C>{} : p.substr(pos, 1);
    }
    return is_sep(p[0]) ? p.substr(0, 1) : str<C>{};
}

// The result must be a prefix of p, because relative_path_of cuts off that many units. "C:\a"
// gives "C:\", "C:a" gives "C:" and "\a" gives "\".
template <typename C> str<C> root_path_of(const str<C> &p, bool symbian) {
    const std::size_t n = p.size();
    if (n < 2) {
        return n == 1 && is_sep(p[0]) ? p : str<C>{};
    }
    if (has_doubled_separator(p)) {
        const auto pos = p.find(C(get_separator(symbian)), 2);
        return pos == str<C>::npos ? str<C>{} : p.substr(0, pos);
    }
    if (p[1] == C(':')) {
        return n > 2 && is_sep(p[2]) ? p.substr(0, 3) : p.substr(0, 2);
    }
    return is_sep(p[0]) ? p.substr(0, 1) : str<C>{};
}

// When the path is nothing but its root, the cut falls exactly at the end and the result is empty.
template <typename C> str<C> relative_path_of(const str<C> &p, bool symbian) {
    return p.substr(root_path_of(p, symbian).size());
}

template <typename C> str<C> filename_of(const str<C> &p) {
    if (p.empty() || is_sep(p.back())) {
        return {};
    }
    // The index runs one ahead of the unit it looks at, so the unsigned counter can stop at 0
    // without wrapping.
    for (std::size_t i = p.size(); i > 0; i--) {
        const C c = p[i - 1];
        if (is_sep(c) || c == C(':')) {
            return p.substr(i);
        }
    }
    return p;
}

// The file name is a suffix of the path, so the subtraction cannot go below zero. "C:\a\b.txt"
// gives "C:\a\".
template <typename C> str<C> file_directory_of(const str<C> &p) {
    return p.substr(0, p.size() - filename_of(p).size());
}

// The last dot decides: "a.tar.gz" gives ".gz", and ".profile" is extension from end to end.
template <typename C> str<C> extension_of(const str<C> &name) {
    const auto pos = name.rfind(C('.'));
    return pos == str<C>::npos ? str<C>{} : name.substr(pos);
}

template <typename C> str<C> replace_extension_of(const str<C> &p, const str<C> &ext) {
    const auto pos = p.rfind(C('.'));
    return (pos == str<C>::npos ? p : p.substr(0, pos)) + ext;
}

template <typename C> str<C> add_path_of(const str<C> &a, const str<C> &b, bool symbian) {
    str<C> joined;
    // An empty side adds no separator, but the other side still goes through the rewriting at the
    // end.
    if (a.empty()) {
        joined = b;
    } else if (b.empty()) {
        joined = a;
    } else {
        const bool a_ends = is_sep(a.back());
        const bool b_starts = is_sep(b.front());
        if (!a_ends && !b_starts) {
            joined = a;
            joined.push_back(C(get_separator(symbian)));
            joined += b;
        } else if (a_ends != b_starts) {
            joined = a + b;
        } else {
            // Only the run of b's first separator is dropped; a run of the other kind stays.
            const auto rest = b.find_first_not_of(b.front());
            // "a/" and "//b" give "a/b"; a second path made of one repeated separator leaves the
            // first as it is.
            joined = rest == str<C>::npos ? a : a + b.substr(rest);
        }
    }
    const C sep = C(get_separator(symbian));
    // This also reaches the separators inside both inputs, so "a/b" joined in guest style comes
    // out as "a\b".
    std::replace_if(joined.begin(), joined.end(), [](C c) { return is_sep(c); }, sep);
    return joined;
}

// Sorts the path by which root parts it has: neither means relative, a name without a directory
// means drive-relative, and a directory means rooted, where guest style may still lack the drive.
template <typename C> str<C> absolute_path_of(const str<C> &p, const str<C> &current, bool symbian) {
    const str<C> dir = root_directory_of(p, symbian);
    const str<C> name = root_name_of(p, symbian);
    if (dir.empty() && name.empty()) {
        return add_path_of(current, p, symbian);
    }
    if (dir.empty()) {
        // Drive-relative: the drive comes from the path, the folder from the current directory.
        str<C> result = add_path_of(name, root_directory_of(current, symbian), symbian);
        // With the current directory "C:\x\y", the guest path "D:f" grows here from "D:\" to
        // "D:\x\y", and the last join gives "D:\x\y\f".
        result = add_path_of(result, relative_path_of(current, symbian), symbian);
        return add_path_of(result, relative_path_of(p, symbian), symbian);
    }
    if (!symbian || !name.empty()) {
        // The path comes back as given, so its separators are not rewritten as they are in the
        // joined cases.
        return p;
    }
    // A rooted guest path without a drive borrows the current one: "\a" under "C:\x" becomes
    // "C:\a".
    return add_path_of(root_name_of(current, true), p, symbian);
}

std::uint32_t fold_code_point(std::uint32_t c) {
    // The binary search needs case_fold_table sorted by ascending code. A code point without an
    // entry folds to itself.
    const auto it = std::lower_bound(case_fold_table.begin(), case_fold_table.end(), c,
        [](const case_fold_pair &pair, std::uint32_t value) { return pair.code < value; });
    return it != case_fold_table.end() && it->code == c ? it->folded : c;
}

const char *const nul_error = "a path cannot contain NUL";

std::string base_directory;

} // namespace

char get_separator(bool symbian) {
    return symbian ? '\\' : '/';
}

bool is_separator(char c) {
    return is_sep(c);
}

bool is_separator_u16(char16_t c) {
    return is_sep(c);
}

std::string root_name(const std::string &path, bool symbian) {
    return root_name_of(path, symbian);
}
std::u16string root_name_u16(const std::u16string &path, bool symbian) {
    return root_name_of(path, symbian);
}
std::string root_directory(const std::string &path, bool symbian) {
    return root_directory_of(path, symbian);
}
std::u16string root_directory_u16(const std::u16string &path, bool symbian) {
    return root_directory_of(path, symbian);
}
std::string root_path(const std::string &path, bool symbian) {
    return root_path_of(path, symbian);
}
std::u16string root_path_u16(const std::u16string &path, bool symbian) {
    return root_path_of(path, symbian);
}
std::string relative_path(const std::string &path, bool symbian) {
    return relative_path_of(path, symbian);
}
std::u16string relative_path_u16(const std::u16string &path, bool symbian) {
    return relative_path_of(path, symbian);
}
std::string filename(const std::string &path) {
    return filename_of(path);
}
std::u16string filename_u16(const std::u16string &path) {
    return filename_of(path);
}
std::string file_directory(const std::string &path) {
    return file_directory_of(path);
}
std::u16string file_directory_u16(const std::u16string &path) {
    return file_directory_of(path);
}
std::string path_extension(const std::string &name) {
    return extension_of(name);
}
std::u16string path_extension_u16(const std::u16string &name) {
    return extension_of(name);
}
std::string replace_extension(const std::string &path, const std::string &new_extension) {
    return replace_extension_of(path, new_extension);
}
std::u16string replace_extension_u16(const std::u16string &path, const std::u16string &new_extension) {
    return replace_extension_of(path, new_extension);
}
std::string add_path(const std::string &first, const std::string &second, bool symbian) {
    return add_path_of(first, second, symbian);
}
std::u16string add_path_u16(const std::u16string &first, const std::u16string &second, bool symbian) {
    return add_path_of(first, second, symbian);
}
std::string absolute_path(const std::string &path, const std::string &current, bool symbian) {
    return absolute_path_of(path, current, symbian);
}
std::u16string absolute_path_u16(const std::u16string &path, const std::u16string &current, bool symbian) {
    return absolute_path_of(path, current, symbian);
}

bool is_content_uri(const std::string &path) {
    // The ten characters must match exactly, lower case included.
    return path.size() > 9 && path.compare(0, 10, "content://") == 0;
}

// The key must come out as long as the text, since guest_path::leading cuts both at the same
// position. "C:/Sys" gives "c:\sys".
std::u16string fold_guest_path_key(const char16_t *text, std::size_t length) {
    // ASCII, as nearly every path is, folds unit for unit in place; the first other unit
    // goes on through the full folding below.
    std::u16string key(text, length);
    std::size_t ascii = 0;
    for (; ascii < length; ascii++) {
        const char16_t c = key[ascii];
        if (c > 0x7F) {
            break;
        }
        key[ascii] = c == u'/' ? u'\\' : (c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c);
    }
    if (ascii == length) {
        return key;
    }
    // The loop below appends, so the unfolded tail copied from the text has to go first.
    key.resize(ascii);
    for (std::size_t i = ascii; i < length; i++) {
        std::uint32_t c = text[i];
        if (c == u'/') {
            key.push_back(u'\\');
            continue;
        }
        if (c <= 0x7F) {
            key.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
            continue;
        }
        // Only a complete pair is combined. A lone surrogate is looked up under its own value, so
        // malformed text still gets a key, and the length test keeps the look ahead inside the
        // text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // The units D801 DC00 give 0x10000 + (1 << 10) + 0 = 0x10400.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            i++;
        }
        c = fold_code_point(c);
        if (c > 0xFFFF) {
            key.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            // The low ten bits can be taken without subtracting 0x10000, whose own low ten bits
            // are zero: 0x10428 gives D801 DC28.
            key.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            key.push_back(static_cast<char16_t>(c));
        }
    }
    return key;
}

// The key is folded from the member, not from the parameter, which has already been moved from.
// This needs text_ declared before key_ in the class, because members are initialised in
// declaration order.
guest_path::guest_path(std::u16string text)
    : text_(std::move(text))
    , key_(fold_guest_path_key(text_.data(), text_.size())) {
    if (text_.find(u'\0') != std::u16string::npos) {
        throw std::invalid_argument(nul_error);
    }
}

// A length past the end is cut to what is there, unlike in leading, which throws.
guest_path guest_path::substr(std::size_t start, std::size_t length) const {
    return guest_path(text_.substr(start, length));
}

guest_path guest_path::leading(std::size_t length) const {
    if (length > text_.size()) {
        throw std::out_of_range("guest_path::leading");
    }
    // The key unit at such a cut came from folding the whole pair, whereas the half left behind
    // folds by itself. The key therefore has to be computed anew.
    const bool splits_pair = length > 0 && length < text_.size() && text_[length - 1] >= 0xD800 &&
        text_[length - 1] <= 0xDBFF && text_[length] >= 0xDC00 && text_[length] <= 0xDFFF;
    if (splits_pair) {
        return guest_path(text_.substr(0, length));
    }
    // Filling the members directly skips both the folding and the NUL check; a part of an already
    // checked text cannot hold a NUL.
    guest_path part;
    part.text_.assign(text_, 0, length);
    part.key_.assign(key_, 0, length);
    return part;
}

guest_path &guest_path::erase(std::size_t start, std::size_t length) {
    text_.erase(start, length);
    // The key is rebuilt whole because removing units can bring two surrogate halves together into
    // a new pair, which folds differently from its halves.
    key_ = fold_guest_path_key(text_.data(), text_.size());
    return *this;
}

guest_path &guest_path::replace(std::size_t start, std::size_t length, std::u16string_view replacement) {
    // Checked before anything is changed, so a throw leaves the path as it was.
    if (replacement.find(u'\0') != std::u16string_view::npos) {
        throw std::invalid_argument(nul_error);
    }
    text_.replace(start, length, replacement);
    key_ = fold_guest_path_key(text_.data(), text_.size());
    return *this;
}

guest_path::guest_path(std::u16string_view text)
    : guest_path(std::u16string(text)) {
}

// Reads up to the terminating NUL, so the pointer must not be null.
guest_path::guest_path(const char16_t *text)
    : guest_path(std::u16string(text)) {
}

guest_path::guest_path(std::string_view utf8)
    : guest_path(utf8_to_utf16(std::string(utf8))) {
}

guest_path::guest_path(const char *utf8)
    : guest_path(std::string_view(utf8)) {
}

std::string guest_path::string() const {
    // Guest text may hold lone surrogates: they show as U+FFFD rather than throw.
    return utf16_to_utf8_replacing(text_);
}

// The returned string converts implicitly through the constructor, which gives the part a key of
// its own. The other part methods below work the same way.
guest_path guest_path::root_name() const {
    return root_name_u16(text_, true);
}
guest_path guest_path::root_directory() const {
    return root_directory_u16(text_, true);
}
guest_path guest_path::root_path() const {
    return root_path_u16(text_, true);
}
guest_path guest_path::relative_path() const {
    return relative_path_u16(text_, true);
}
guest_path guest_path::filename() const {
    return filename_u16(text_);
}
guest_path guest_path::file_directory() const {
    return file_directory_u16(text_);
}
// Taking the file name first keeps a dot in a folder out of it: "C:\a.b\c" has no extension.
guest_path guest_path::extension() const {
    return path_extension_u16(filename_u16(text_));
}

// Comparing keys makes ".EXE" equal ".exe". The other side must include the dot.
bool guest_path::extension_equals(const guest_path &other) const {
    return extension().key_ == other.key_;
}

// Measures the extension on the file name, so "C:\a.b\c" with ".txt" becomes "C:\a.b\c.txt".
guest_path guest_path::replace_extension(std::u16string_view new_extension) const {
    const std::size_t ext = path_extension_u16(filename_u16(text_)).size();
    return text_.substr(0, text_.size() - ext) + std::u16string(new_extension);
}

guest_path guest_path::operator/(const guest_path &other) const {
    return add_path_u16(text_, other.text_, true);
}

guest_path guest_path::absolute(const guest_path &current) const {
    return absolute_path_u16(text_, current.text_, true);
}

// Walks the components once, using the output as a stack. "C:\a\.\b\..\c\" with a root length of 2
// grows to "\a\b", falls back to "\a" and ends as "\a\c\" with a depth of 2.
std::optional<std::u16string> drive_relative_text(std::u16string_view text, std::size_t root_length,
    int *depth_out) {
    // Each kept component is a separator and its name: a ".." drops from the last separator on.
    std::u16string out;
    // The inner minimum keeps the unsigned subtraction from wrapping when the root length exceeds
    // the text. The extra unit is for the leading separator that a text such as "C:a" lacks.
    out.reserve(text.size() - std::min(root_length, text.size()) + 1);
    int depth = 0;
    std::size_t i = root_length;
    while (i < text.size()) {
        while (i < text.size() && is_sep(text[i])) {
            i++;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_sep(text[i])) {
            i++;
        }
        const std::u16string_view component = text.substr(start, i - start);
        // An empty component arises when the text ends in separators.
        if (component.empty() || component == u".") {
            continue;
        }
        if (component == u"..") {
            if (depth == 0) {
                return std::nullopt;
            }
            // The search cannot fail: a depth above zero means a component with its leading '\' is
            // still in the output.
            out.resize(out.rfind(u'\\'));
            depth--;
            continue;
        }
        out += u'\\';
        out += component;
        depth++;
    }
    if (depth_out) {
        *depth_out = depth;
    }
    // With no component left nothing is added, so both "C:\" and "C:\a\..\" give an empty text.
    if (depth > 0 && !text.empty() && is_sep(text.back())) {
        out += u'\\';
    }
    return out;
}

namespace {

// A host name takes every unit of its UTF-16: one cut short would name another file.
std::string lossless_utf8(std::u16string_view text) {
    std::optional<std::string> utf8 = utf16_to_utf8_lossless(text);
    if (!utf8) {
        throw std::range_error("wstring_convert::to_bytes");
    }
    return std::move(*utf8);
}

}  // namespace

// The other converting constructors delegate here, so the NUL check covers them too. A NUL inside
// the text would make c_str() appear to end early.
host_path::host_path(std::string text)
    : text_(std::move(text)) {
    if (text_.find('\0') != std::string::npos) {
        throw std::invalid_argument(nul_error);
    }
}

host_path::host_path(std::string_view text)
    : host_path(std::string(text)) {
}

host_path::host_path(const char *text)
    : host_path(std::string(text)) {
}

host_path::host_path(std::u16string_view text)
    : host_path(lossless_utf8(text)) {
}

host_path host_path::root_name() const {
    // The qualification is needed because the member of the same name hides the free function.
    return common::root_name(text_, false);
}
host_path host_path::root_directory() const {
    return common::root_directory(text_, false);
}
host_path host_path::root_path() const {
    return common::root_path(text_, false);
}
host_path host_path::relative_path() const {
    return common::relative_path(text_, false);
}
host_path host_path::filename() const {
    return common::filename(text_);
}
host_path host_path::file_directory() const {
    return common::file_directory(text_);
}
host_path host_path::extension() const {
    return path_extension(common::filename(text_));
}

bool host_path::extension_equals(std::string_view extension) const {
    // The parameter hides the method of the same name, hence this->. The match is exact, so ".EXE"
    // differs from ".exe".
    return this->extension().text_ == host_path(extension).text_;
}

host_path host_path::replace_extension(std::string_view new_extension) const {
    const std::size_t ext = path_extension(common::filename(text_)).size();
    return text_.substr(0, text_.size() - ext) + std::string(new_extension);
}

host_path host_path::operator/(const host_path &other) const {
    return add_path(text_, other.text_, false);
}

host_path host_path::absolute(const host_path &base) const {
    return absolute_path(text_, base.text_, false);
}

bool host_path::is_content_uri() const {
    return common::is_content_uri(text_);
}

void set_base_directory(const host_path &path) {
    base_directory = path.string();
}

host_path absolute_path_from_base(const host_path &path) {
    const std::string &p = path.string();
    if (base_directory.empty() || p.empty() || is_sep(p[0]) || (p.size() >= 2 && p[1] == ':')) {
        return path;
    }
    std::string rest = p;
    // "././/a" is reduced to "a" by dropping each "." with the whole run of separators after it. A
    // leading ".." does not match and stays.
    while (rest.size() >= 2 && rest[0] == '.' && is_sep(rest[1])) {
        const auto next = rest.find_first_not_of("/\\", 1);
        rest = next == std::string::npos ? std::string() : rest.substr(next);
    }
    // If only "./" was given, the rest is empty and the result is the base directory itself, with
    // its separators turned to '/'.
    return host_path(base_directory) / host_path(std::move(rest));
}

} // namespace ulmaro::common

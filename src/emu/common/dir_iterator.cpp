/*
 * Lists a host folder one name ahead of the caller: the constructor opens it and finds the first
 * match, and next_entry hands out the held name, then looks for the next. That is how is_valid can
 * tell beforehand whether another entry will come.
 */
#include "common/dir_iterator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <re2/re2.h>

#include "common/host_fs.h"
#include "common/wildcard.h"

namespace ulmaro::common {

standard_dir_iterator::standard_dir_iterator(const host_path &path) {
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string pattern = filename(text);
    dir_name_ = host_path(file_directory(text));
    if (!pattern.empty()) {
        filter_ = std::make_shared<re2::RE2>(wildcard_to_regex_string(pattern, false));
    }
    dir_ = opendir(dir_name_.c_str());
    // ended_ stays false here, which makes next_entry answer -2 rather than -1.
    if (!dir_) {
        return;
    }
    advance();
}

standard_dir_iterator::~standard_dir_iterator() {
    if (dir_) {
        closedir(dir_);
    }
}

void standard_dir_iterator::advance() {
    has_current_ = false;
    while (const dirent64 *entry = readdir64(dir_)) {
        // A pattern that did not compile matches nothing; no pattern at all matches every name.
        if (!filter_ || (filter_->ok() && re2::RE2::FullMatch(entry->d_name, *filter_))) {
            current_ = entry->d_name;
            has_current_ = true;
            return;
        }
    }
    ended_ = true;
}

bool standard_dir_iterator::is_valid() const {
    return dir_ && has_current_ && !ended_;
}

int standard_dir_iterator::next_entry(dir_entry &entry) {
    // Tested first, because at the end has_current_ is false as well and would give -2.
    if (ended_) {
        return -1;
    }
    if (!dir_ || !has_current_) {
        return -2;
    }
    entry.name = host_path(current_);
    if (detail) {
        const host_path full = dir_name_ / entry.name;
        struct stat64 st;
        // lstat64 sees the link itself and stat64 its target, so a dangling link sets link but
        // leaves type and size untouched.
        entry.link = lstat64(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (stat64(full.c_str(), &st) == 0) {
            entry.size = static_cast<std::uint64_t>(st.st_size);
            entry.type = static_cast<std::int32_t>(
                S_ISDIR(st.st_mode) ? file_type::directory : S_ISREG(st.st_mode) ? file_type::regular : file_type::other);
        }
    }
    advance();
    return 0;
}

std::unique_ptr<dir_iterator> make_directory_iterator(const host_path &folder, const std::string &sub_path) {
    std::string joined = (folder / host_path(sub_path)).string();
    // Without the closing separator the folder's own name would be taken as the pattern and looked
    // for in its parent.
    if (sub_path.empty() && !joined.empty() && !is_separator(joined.back())) {
        joined.push_back('/');
    }
    return std::make_unique<standard_dir_iterator>(host_path(std::move(joined)));
}

} // namespace ulmaro::common

#include "vfs/journal.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/cvt.h"
#include "common/dir_iterator.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "vfs/io_system.h"

namespace ulmaro {

namespace {

common::guest_path strip_trailing_separators(const common::guest_path &path) {
    std::u16string text = path.text();
    while (!text.empty() && common::is_separator_u16(text.back())) {
        text.pop_back();
    }
    return common::guest_path(std::move(text));
}

// The path's folder without trailing separators, folded once.
common::guest_path parent_folder(const common::guest_path &path) {
    std::u16string text = common::file_directory_u16(path.text());
    while (!text.empty() && common::is_separator_u16(text.back())) {
        text.pop_back();
    }
    return common::guest_path(std::move(text));
}

common::guest_path child_of(const common::guest_path &parent, const std::string &name) {
    return common::guest_path(parent.text() + u'\\' + common::utf8_to_utf16(name));
}

// Whether the text has at least `wanted` components after the drive, and whether the last one
// names an entry ("." and ".." do not). Only the first components and the last are read: this
// runs at every level of a chain of new folders.
std::pair<bool, bool> components_of(const std::u16string &text, std::size_t wanted) {
    std::size_t count = 0;
    std::size_t i = text.find_first_of(u"\\/");
    while (i != std::u16string::npos && i < text.size() && count < wanted) {
        while (i < text.size() && common::is_separator_u16(text[i])) {
            i++;
        }
        const std::size_t start = i;
        while (i < text.size() && !common::is_separator_u16(text[i])) {
            i++;
        }
        if (i > start) {
            count++;
        }
    }
    // The last component: from the end, past any trailing separators.
    std::size_t end = text.size();
    while (end > 0 && common::is_separator_u16(text[end - 1])) {
        end--;
    }
    std::size_t begin = end;
    while (begin > 0 && !common::is_separator_u16(text[begin - 1])) {
        begin--;
    }
    const bool after_drive = text.find_first_of(u"\\/") < begin;
    const std::u16string_view last(text.data() + begin, end - begin);
    return {count >= wanted, after_drive && !last.empty() && last != u"." && last != u".."};
}

std::string without_last_component(std::string host) {
    while (!host.empty() && host.back() == '/') {
        host.pop_back();
    }
    const std::size_t cut = host.rfind('/');
    return cut == std::string::npos ? std::string() : host.substr(0, cut);
}

} // namespace

journal::journal(io_system &io)
    : io_(io) {}

void journal::drop_expired_frames() {
    for (std::size_t i = frames_.size(); i-- > 0;) {
        if (!frames_[i].owner.expired()) {
            continue;
        }
        if (i > 0) {
            // The older frame's record of a path describes the earlier state, so it wins.
            auto &below = frames_[i - 1].records;
            for (auto &[path, record] : frames_[i].records) {
                below.emplace(path, std::move(record));
            }
        }
        frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

journal::token journal::checkpoint() {
    drop_expired_frames();
    token made = std::make_shared<const char>(0);
    frames_.push_back(frame{made, {}});
    return made;
}

void journal::record_change(const common::guest_path &path) {
    drop_expired_frames();
    if (frames_.empty()) {
        return;
    }
    record_path(strip_trailing_separators(path));
}

void journal::record_move(const common::guest_path &from, const common::guest_path &to) {
    drop_expired_frames();
    if (frames_.empty()) {
        return;
    }
    record_tree(strip_trailing_separators(from), strip_trailing_separators(to));
}

void journal::record_path(const common::guest_path &path) {
    if (path.empty() || frames_.back().records.contains(path)) {
        return;
    }
    if (const auto host_text = io_.host_path_of(path)) {
        record_resolved(path, *host_text);
    }
}

std::optional<journal::parent_host> journal::parent_host_path(const common::guest_path &path,
    const common::guest_path &parent, const std::string &host_text) {
    // A path's host path is its parent's with the last component added, as long as that
    // component names an entry and lies beyond the two folders the EKA1 aliases rename.
    // Only a lookup in a folder that exists could spell the parent differently (a file whose
    // name differs in case), so there the parent is resolved itself; where that folder does
    // not exist, the parent does not either.
    const auto [deep, names_entry] = components_of(path.text(), 3);
    if (names_entry && deep) {
        std::string host_parent = without_last_component(host_text);
        if (!host_parent.empty() && !common::exists(common::host_path(without_last_component(host_parent)))) {
            return parent_host{std::move(host_parent), true};
        }
    }
    if (auto resolved = io_.host_path_of(parent)) {
        return parent_host{std::move(*resolved), false};
    }
    return std::nullopt;
}

void journal::record_resolved(const common::guest_path &path, const std::string &host_text, bool absent) {
    auto &records = frames_.back().records;
    const common::host_path host(host_text);
    if (absent || !common::exists(host)) {
        // New folders are recorded up to the first ancestor that exists, walking up the host
        // path rather than resolving every level again.
        const common::guest_path parent = parent_folder(path);
        if (!parent.empty() && parent != path && !records.contains(parent)) {
            if (const auto host_parent = parent_host_path(path, parent, host_text)) {
                record_resolved(parent, host_parent->host, host_parent->absent);
            }
        }
        records.emplace(path, change_record{});
        return;
    }
    if (common::is_dir(host)) {
        records.emplace(path, change_record{change_kind::kept_directory, {}, 0, false});
        return;
    }
    change_record kept{change_kind::kept_file, {}, 0, false};
    const auto content = common::read_whole_file(host);
    if (!content) {
        LOG_ERROR(vfs, "Can't keep the content of {}, it won't be rolled back", path.string());
        return;
    }
    kept.content.assign(content->begin(), content->end());
    std::error_code error;
    const auto time = std::filesystem::last_write_time(std::filesystem::path(host_text), error);
    if (!error) {
        kept.time = time.time_since_epoch().count();
        kept.has_time = true;
    }
    records.emplace(path, std::move(kept));
}

void journal::record_tree(const common::guest_path &a, const std::optional<common::guest_path> &b) {
    record_path(a);
    if (b) {
        record_path(*b);
    }
    const auto host_text = io_.host_path_of(a);
    if (!host_text || !common::is_dir(common::host_path(*host_text))) {
        return;
    }
    auto iterator = common::make_directory_iterator(common::host_path(*host_text), "");
    common::dir_entry entry;
    while (iterator && iterator->is_valid() && iterator->next_entry(entry) == 0) {
        const std::string &name = entry.name.string();
        if (name == "." || name == "..") {
            continue;
        }
        try {
            std::optional<common::guest_path> child_b;
            if (b) {
                child_b = child_of(*b, name);
            }
            record_tree(child_of(a, name), child_b);
        } catch (const std::exception &) {
            // A host name that is not UTF-8 cannot be a guest name, so the guest never changed it.
        }
    }
}

bool journal::rollback(const token &checkpoint_token) {
    drop_expired_frames();
    if (!checkpoint_token) {
        return false;
    }
    std::size_t first = frames_.size();
    for (std::size_t i = 0; i < frames_.size(); i++) {
        if (frames_[i].owner.lock() == checkpoint_token) {
            first = i;
            break;
        }
    }
    if (first == frames_.size()) {
        return false;
    }
    std::map<common::guest_path, change_record> merged;
    for (std::size_t i = first; i < frames_.size(); i++) {
        for (const auto &[path, record] : frames_[i].records) {
            merged.emplace(path, record);
        }
    }
    // Keep the present state in the newest frame, so a later rollback to a newer
    // checkpoint can still bring it back.
    for (const auto &[path, record] : merged) {
        record_path(path);
    }
    apply_records(merged);
    return true;
}

void journal::apply_records(const std::map<common::guest_path, change_record> &records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const auto &[path, record] = *it;
        const auto host_text = io_.host_path_of(path);
        if (!host_text) {
            continue;
        }
        const common::host_path host(*host_text);
        if (!common::exists(host)) {
            continue;
        }
        const bool is_dir = common::is_dir(host);
        const bool remove = record.kind == change_kind::absent ||
            (record.kind == change_kind::kept_directory && !is_dir) || (record.kind == change_kind::kept_file && is_dir);
        if (!remove) {
            continue;
        }
        std::string target = *host_text;
        if (is_dir && target.back() != '/' && target.back() != '\\') {
            target += '/';
        }
        if (!common::remove(common::host_path(target))) {
            LOG_WARN(vfs, "Can't remove {} while rolling back", path.string());
        }
    }

    for (const auto &[path, record] : records) {
        const auto host_text = io_.host_path_of(path);
        if (!host_text) {
            continue;
        }
        const common::host_path host(*host_text);
        if (record.kind == change_kind::kept_directory) {
            if (!common::exists(host)) {
                common::create_directory(host);
            }
            continue;
        }
        if (record.kind != change_kind::kept_file) {
            continue;
        }
        std::FILE *f = common::open_c_file(host, "wb");
        bool ok = f != nullptr;
        if (f) {
            ok = std::fwrite(record.content.data(), 1, record.content.size(), f) == record.content.size();
            ok = std::fclose(f) == 0 && ok;
        }
        if (!ok) {
            LOG_ERROR(vfs, "Can't restore {} while rolling back", path.string());
            continue;
        }
        if (record.has_time) {
            std::error_code ignored;
            std::filesystem::last_write_time(std::filesystem::path(*host_text),
                std::filesystem::file_time_type(std::filesystem::file_time_type::duration(record.time)), ignored);
        }
    }
}

} // namespace ulmaro

#include "vfs/journal.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

common::guest_path child_of(const common::guest_path &parent, const std::string &name) {
    return common::guest_path(parent.text() + u'\\' + common::utf8_to_utf16(name));
}

// The length of the folder of the text's first `length` units, trailing separators left out:
// what file_directory keeps of that part, less its separators.
std::size_t folder_length(const std::u16string &text, std::size_t length) {
    std::size_t cut = length;
    if (cut > 0 && !common::is_separator_u16(text[cut - 1])) {
        while (cut > 0 && !common::is_separator_u16(text[cut - 1]) && text[cut - 1] != u':') {
            cut--;
        }
    }
    while (cut > 0 && common::is_separator_u16(text[cut - 1])) {
        cut--;
    }
    return cut;
}

// Whether the text has at least `wanted` components after the drive, and whether the last one
// names an entry ("." and ".." do not). Only the first components and the last are read: this
// runs at every level of a chain of new folders.
std::pair<bool, bool> components_of(std::u16string_view text, std::size_t wanted) {
    std::size_t count = 0;
    std::size_t i = text.find_first_of(u"\\/");
    while (i != std::u16string_view::npos && i < text.size() && count < wanted) {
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

// The length of the host text's first `length` bytes without their last component and the
// separators before it; 0 when nothing is left before that component.
std::size_t host_folder_length(const std::string &host, std::size_t length) {
    while (length > 0 && host[length - 1] == '/') {
        length--;
    }
    if (length == 0) {
        return 0;
    }
    const std::size_t cut = host.rfind('/', length - 1);
    return cut == std::string::npos ? 0 : cut;
}

// Whether leading parts of one host path exist, where each part asked about is a folder of the
// one asked before. A missing folder has nothing below it and an existing one has every folder
// above it, so a chain of new folders is settled with a few status queries instead of one per
// level: the folder asked about first, then the topmost one the walk can reach, then halving.
class host_folder_existence {
public:
    explicit host_folder_existence(const std::string &host)
        : host_(host) {}

    // `reach` is how many folders above the asked one the walk can still ask about.
    bool exists(std::size_t length, std::size_t reach) {
        if (length == 0 || length >= missing_from_) {
            // An empty path is never found.
            return false;
        }
        if (length <= present_up_to_) {
            return true;
        }
        std::vector<std::size_t> folders{length};
        while (asked_ && folders.size() <= reach && folders.back() > present_up_to_) {
            const std::size_t up = host_folder_length(host_, folders.back());
            if (up == 0) {
                break;
            }
            folders.push_back(up);
        }
        std::size_t high = folders.size() - 1;
        if (folders[high] > present_up_to_ && !ask(folders[high])) {
            missing_from_ = folders[high];
            asked_ = true;
            return false;
        }
        // folders[high] exists: halve towards the first of them that does.
        std::size_t low = 0;
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (ask(folders[middle])) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        asked_ = true;
        present_up_to_ = std::max(present_up_to_, folders[high]);
        if (high > 0) {
            missing_from_ = folders[high - 1];
        }
        return high == 0;
    }

    // Whether the leading part is known to be missing, without asking the host.
    bool known_missing(std::size_t length) const { return length >= missing_from_; }

private:
    bool ask(std::size_t length) const { return common::exists(common::host_path(host_.substr(0, length))); }

    const std::string &host_;
    // A leading part this long or longer is missing; one this long or shorter exists.
    std::size_t missing_from_ = std::string::npos;
    std::size_t present_up_to_ = 0;
    // The first question is about the asked folder alone.
    bool asked_ = false;
};

} // namespace

journal::journal(io_system &io)
    : io_(io) {}

journal::hashed_path journal::hashed(common::guest_path path) {
    std::uint64_t hash = hash_start;
    for (const char16_t unit : path.key()) {
        hash = hash_step(hash, unit);
    }
    return hashed_path{std::move(path), hash};
}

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
    if (path.empty() || frames_.back().records.contains(hashed(path))) {
        return;
    }
    if (const auto host_text = io_.host_path_of(path)) {
        record_resolved(path, *host_text);
    }
}

bool journal::keep_present(const common::guest_path &path, const std::string &host_text, bool is_dir,
    change_record &record) {
    if (is_dir) {
        record = change_record{change_kind::kept_directory, {}, 0, false};
        return true;
    }
    change_record kept{change_kind::kept_file, {}, 0, false};
    // The guest's own file is kept whatever its size, as the guest wrote it.
    const auto content =
        common::read_whole_file(common::host_path(host_text), std::numeric_limits<std::uint64_t>::max());
    if (!content) {
        LOG_ERROR(vfs, "Can't keep the content of {}, it won't be rolled back", path.string());
        return false;
    }
    kept.content.assign(content->begin(), content->end());
    std::error_code error;
    const auto time = std::filesystem::last_write_time(std::filesystem::path(host_text), error);
    if (!error) {
        kept.time = time.time_since_epoch().count();
        kept.has_time = true;
    }
    record = std::move(kept);
    return true;
}

void journal::record_resolved(const common::guest_path &path, const std::string &host_text) {
    auto &records = frames_.back().records;
    if (const auto status = common::get_entry_status(common::host_path(host_text))) {
        change_record kept;
        if (keep_present(path, host_text, status->type == common::file_type::directory, kept)) {
            records.emplace(hashed(path), std::move(kept));
        }
        return;
    }
    // A new path: it and its new folders are recorded up to the first ancestor that exists or
    // is recorded already. Each level is a leading part of the path, keyed by the leading part
    // of its key, and its host path a leading part of the one below, so nothing is resolved,
    // folded or copied from the drive's root again per level.
    const std::u16string &text = path.text();
    const std::u16string &key = path.key();
    std::size_t count = 0;
    std::vector<std::uint64_t> hashes(key.size() + 1);
    hashes[0] = hash_start;
    for (std::size_t i = 0; i < key.size(); i++) {
        count += key[i] == u'\\' ? 1 : 0;
        hashes[i + 1] = hash_step(hashes[i], key[i]);
    }
    // Room for every level at once; asked only when short, as a reserve may also shrink.
    if (static_cast<float>(records.size() + count + 1) > records.max_load_factor() * records.bucket_count()) {
        records.reserve(records.size() + count + 1);
    }
    records.emplace(hashed_path{path, hashes.back()}, change_record{});
    // Components after the drive at the present level.
    std::size_t components = 0;
    for (std::size_t i = text.find_first_of(u"\\/"); i != std::u16string::npos && i < text.size(); i++) {
        components += !common::is_separator_u16(text[i]) && common::is_separator_u16(text[i - 1]) ? 1 : 0;
    }

    std::string host = host_text;
    std::size_t host_length = host.size();
    std::optional<host_folder_existence> folders(std::in_place, host);
    for (std::size_t length = text.size();;) {
        const std::size_t parent_length = folder_length(text, length);
        if (parent_length == 0 || parent_length == length) {
            return;
        }
        // The cut falls before a separator or after a ':', never inside a surrogate
        // pair, so the parent's key is the leading part of the path's and its hash a step of it.
        const auto [slot, added] =
            records.try_emplace(hashed_path{path.leading(parent_length), hashes[parent_length]});
        if (!added) {
            return;
        }
        // A path's host path is its parent's with the last component added, as long as that
        // component names an entry and lies beyond the two folders the EKA1 aliases rename.
        // Only a lookup in a folder that exists could spell the parent differently (a file
        // whose name differs in case), so there the parent is resolved itself; where that
        // folder does not exist, the parent does not either.
        const auto [deep, names_entry] = components_of(std::u16string_view(text).substr(0, length), 3);
        const std::size_t host_parent = host_folder_length(host, host_length);
        // Three components are the fewest the walk goes on from, so the folder it asks about
        // has at most `components - 3` folders above it that it can still ask about.
        if (deep && names_entry && host_parent != 0 &&
            !folders->exists(host_folder_length(host, host_parent), components > 3 ? components - 3 : 0)) {
            host_length = host_parent;
            length = parent_length;
            components -= components > 0 ? 1 : 0;
            continue;
        }
        auto resolved = io_.host_path_of(slot->first.path);
        if (!resolved) {
            records.erase(slot);
            return;
        }
        if (host_parent != 0 && std::string_view(*resolved) == std::string_view(host).substr(0, host_parent)) {
            // Spelled as the walk has it: what is known of its folders still holds.
            host_length = host_parent;
        } else {
            host = std::move(*resolved);
            host_length = host.size();
            folders.emplace(host);
        }
        if (!folders->known_missing(host_length)) {
            const std::string parent_host = host.substr(0, host_length);
            if (const auto status = common::get_entry_status(common::host_path(parent_host))) {
                if (!keep_present(slot->first.path, parent_host, status->type == common::file_type::directory,
                        slot->second)) {
                    records.erase(slot);
                }
                return;
            }
        }
        length = parent_length;
        components -= components > 0 ? 1 : 0;
    }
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
        std::optional<common::guest_path> child_a;
        std::optional<common::guest_path> child_b;
        try {
            child_a = child_of(a, name);
            if (b) {
                child_b = child_of(*b, name);
            }
        } catch (const std::range_error &) {
            // A host name that is not UTF-8 cannot be a guest name, so the guest never changed it.
            continue;
        }
        record_tree(*child_a, child_b);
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
            merged.emplace(path.path, record);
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

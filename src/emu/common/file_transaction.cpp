#include "common/file_transaction.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "common/host_fs.h"
#include "common/journal_format.h"
#include "common/log.h"

namespace ulmaro::common {

namespace {

using namespace journal;

// How many entries a commit moves, or an abandon drops, between asks of the stop hook.
constexpr std::size_t stop_interval = 256;

// What a host entry is, itself: a link is a plain entry, moved as it is.
kind kind_of(const host_path &path) {
    return look(path.string()).what;
}

// Writes the journal's state in place, on the disk when asked; the file's position ends at its end.
bool write_state(std::FILE *journal, std::uint8_t state, bool durable) {
    const char byte = static_cast<char>(state);
    const bool written = std::fseek(journal, state_offset, SEEK_SET) == 0 && std::fwrite(&byte, 1, 1, journal) == 1
        && std::fflush(journal) == 0 && (!durable || ::fsync(::fileno(journal)) == 0);
    std::fseek(journal, 0, SEEK_END);
    return written;
}

// Removes the folders, deepest first, that hold nothing.
void remove_empty_folders(const std::vector<host_path> &folders) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::string text = it->string();
        if (text.empty() || text.back() != '/') {
            text.push_back('/');
        }
        common::remove(host_path(text));
    }
}

// The folders of the path that do not exist, outermost first.
std::vector<host_path> missing_folders(const host_path &folder) {
    std::vector<host_path> missing;
    for (host_path at = folder; !at.empty() && !is_dir(at);) {
        missing.insert(missing.begin(), at);
        std::string text = at.string();
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        const host_path parent(folder_text(host_path(text)));
        if (parent.string().size() >= text.size()) {
            break;
        }
        at = parent;
    }
    return missing;
}

std::uint32_t new_id() {
    std::random_device random;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<std::uint32_t>(random() ^ now ^ (now >> 32) ^ static_cast<std::uint64_t>(::getpid()));
}

} // namespace

host_path journal_path(const host_path &data_folder, std::string_view name) {
    return data_folder / host_path("journals/") / host_path(std::string(name));
}

file_transaction::file_transaction(host_path journal, std::uint64_t max_bytes)
    : journal_path_(std::move(journal))
    , max_bytes_(max_bytes)
    , id_(new_id()) {}

file_transaction::~file_transaction() {
    if (open_) {
        abandon();
    }
}

bool file_transaction::fail(std::string why) {
    failure_ = std::move(why);
    return false;
}

bool file_transaction::open_journal() {
    if (journal_path_.empty() || journal_) {
        return true;
    }
    {
        // The journal's folders are made for it, and go with it when they hold nothing else.
        journal_folders_ = missing_folders(journal_path_.file_directory());
        create_directories(journal_path_.file_directory());
        // A journal already there is one recover() kept for a later start: it is never written over.
        journal_ = open_c_file(journal_path_, "wbx");
        if (!journal_) {
            if (errno == EEXIST) {
                return fail(in_the_way(journal_path_).value_or(journal_path_.string() + " is in the way"));
            }
            return fail(fmt::format("the journal {} cannot be made", journal_path_.string()));
        }
        std::string header(magic, sizeof(magic));
        put_word(header, id_);
        header.push_back(static_cast<char>(state_staging));
        if (std::fwrite(header.data(), 1, header.size(), journal_) != header.size()) {
            return fail(fmt::format("the journal {} cannot be written", journal_path_.string()));
        }
    }
    return true;
}

bool file_transaction::journal(const std::string &record) {
    if (journal_path_.empty()) {
        return true;
    }
    if (!open_journal()) {
        return false;
    }
    if (records_ >= max_records) {
        return fail(fmt::format("the change would write more than the {} records a journal holds", max_records));
    }
    records_++;
    // Flushed before the name it records is made: a process that ends leaves the name known.
    if (std::fwrite(record.data(), 1, record.size(), journal_) != record.size() || std::fflush(journal_) != 0) {
        return fail(fmt::format("the journal {} cannot be written", journal_path_.string()));
    }
    return true;
}

bool file_transaction::journal_targets() {
    if (!journal_) {
        return true;
    }
    if (entries_.size() > max_records - std::min(records_, max_records)) {
        return fail(fmt::format("the change would write more than the {} records a journal holds", max_records));
    }
    records_ += entries_.size();
    // Written in batches and flushed once: the state written next puts them on the disk with it.
    constexpr std::size_t batch_bytes = 1 << 20;
    std::string batch;
    folder_entries names;
    const auto flush = [&] {
        const bool written = std::fwrite(batch.data(), 1, batch.size(), journal_) == batch.size();
        batch.clear();
        return written;
    };
    for (std::size_t i = 0; i < entries_.size(); i++) {
        const entry &e = entries_[i];
        batch += identified_record(tag_target, i, e.has_new ? flag_new : 0, e.path,
            e.has_new ? names.look(temporary_of(i).string()).of : identity{});
        if (batch.size() >= batch_bytes && !flush()) {
            return fail(fmt::format("the journal {} cannot be written", journal_path_.string()));
        }
    }
    if (!flush() || std::fflush(journal_) != 0) {
        return fail(fmt::format("the journal {} cannot be written", journal_path_.string()));
    }
    return true;
}

bool file_transaction::journal_entry(std::size_t number, bool with_source) {
    const entry &e = entries_[number];
    const auto flags = static_cast<std::uint8_t>((e.has_new ? flag_new : 0) | (e.pass << 1));
    return journal(record_of(tag_entry, number, flags, e.path))
        && (!with_source || journal(source_record(number, e.source_renamed ? flag_renamed : 0, e.source, e.path)));
}

bool file_transaction::set_state(std::uint8_t state, bool durable) {
    if (!journal_) {
        return true;
    }
    // On the disk, when asked, before the first move and before the first old file is deleted.
    const bool written = write_state(journal_, state, durable);
    if (!written) {
        fail(fmt::format("the journal {} cannot be written", journal_path_.string()));
    }
    return written;
}

void file_transaction::close_journal() {
    if (journal_) {
        std::fclose(journal_);
        journal_ = nullptr;
        common::remove(journal_path_);
        remove_empty_folders(journal_folders_);
        journal_folders_.clear();
    }
}

host_path file_transaction::temporary_of(std::size_t number) const {
    return side_name(entries_[number].path, id_, number, "new");
}

host_path file_transaction::backup_of(std::size_t number) const {
    return side_name(entries_[number].path, id_, number, "old");
}

bool file_transaction::make_folders(const host_path &folder) {
    // The journal makes its own folders first, which may be among the target's.
    if (!open_journal()) {
        return false;
    }
    for (const host_path &missing : missing_folders(folder)) {
        if (get_file_type(missing) != file_type::missing) {
            return fail(fmt::format("{} is in the way of a folder", missing.string()));
        }
        create_directory(missing);
        if (!is_dir(missing)) {
            return fail(fmt::format("the folder {} cannot be made", missing.string()));
        }
        // Recorded once made, with what tells it from a folder made in its place later: recovery
        // removes only the very folder made. A process that ends in between leaves it, empty.
        std::string text = missing.string();
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        if (!journal(identified_record(tag_folder, 0, 0, missing, look(text).of))) {
            common::remove(host_path(text + "/"));
            return false;
        }
        folders_.push_back(missing);
    }
    return true;
}

bool file_transaction::make_folder(const host_path &folder) {
    return make_folders(folder);
}

file_transaction::entry *file_transaction::find_or_add(const host_path &target, std::uint8_t pass, bool &added) {
    added = false;
    if (const auto found = by_target_.find(target.string()); found != by_target_.end()) {
        return &entries_[found->second];
    }
    if (entries_.size() >= max_entries) {
        fail(fmt::format("the change would hold more than the {} files a journal takes", max_entries));
        return nullptr;
    }
    by_target_.emplace(target.string(), entries_.size());
    entry made;
    made.path = target;
    made.pass = pass;
    entries_.push_back(std::move(made));
    added = true;
    return &entries_.back();
}

bool file_transaction::return_source(std::size_t number, const host_path &from) {
    entry &e = entries_[number];
    if (!rename_entry(from, e.source)) {
        return fail(fmt::format("{} cannot be moved back to {}: {}", from.string(), e.source.string(),
            std::strerror(errno)));
    }
    e.source = host_path();
    e.source_renamed = false;
    return true;
}

std::optional<host_path> file_transaction::stage(const host_path &target, std::uint8_t pass) {
    bool added = false;
    entry *e = find_or_add(target, pass, added);
    if (!e) {
        return std::nullopt;
    }
    const std::size_t number = static_cast<std::size_t>(e - entries_.data());
    const auto drop = [&]() -> std::optional<host_path> {
        if (added) {
            by_target_.erase(target.string());
            entries_.pop_back();
        }
        return std::nullopt;
    };
    if (kind_of(e->path) == kind::folder) {
        fail(fmt::format("{}: a folder of that name is in the way", e->path.string()));
        return drop();
    }
    // Targets come folder by folder: a folder made or found for one serves the next.
    const std::string folder = folder_text(e->path);
    if (folder != last_folder_ && !make_folders(host_path(folder))) {
        return drop();
    }
    last_folder_ = folder;
    const host_path temporary = temporary_of(number);
    if (e->has_new && !e->source.empty()) {
        // Written anew: a file that came from elsewhere goes back there first.
        if (e->source_renamed && !return_source(number, temporary)) {
            return std::nullopt;
        }
        e->source = host_path();
        if (!journal_entry(number, true)) {
            return std::nullopt;
        }
    }
    if (!e->has_new) {
        e->has_new = true;
        if (!journal_entry(number, false)) {
            e->has_new = false;
            return drop();
        }
    }
    return temporary;
}

std::optional<host_path> file_transaction::staged(const host_path &target) const {
    const auto found = by_target_.find(target.string());
    if (found == by_target_.end() || !entries_[found->second].has_new) {
        return std::nullopt;
    }
    return temporary_of(found->second);
}

void file_transaction::remove(const host_path &target, std::uint8_t pass) {
    bool added = false;
    entry *e = find_or_add(target, pass, added);
    if (!e) {
        // The deletion cannot be recorded, and the change cannot be made whole without it.
        broken_ = true;
        return;
    }
    if (!added && !e->has_new) {
        return;
    }
    const std::size_t number = static_cast<std::size_t>(e - entries_.data());
    if (e->has_new) {
        const host_path temporary = temporary_of(number);
        // A renamed file goes back first: the journal then never drops a file it came from.
        if (e->source_renamed && !return_source(number, temporary)) {
            return;
        }
        e->has_new = false;
        e->source = host_path();
        common::remove(temporary);
        journal_entry(number, false);
    } else if (!journal_entry(number, false)) {
        // Without its record the deletion could not be undone after a crash: it is not made.
        by_target_.erase(target.string());
        entries_.pop_back();
    }
}

std::optional<std::string> file_transaction::folder_for_own(const host_path &folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') {
        text.push_back('/');
    }
    if (!make_folders(host_path(text))) {
        return std::nullopt;
    }
    return text;
}

std::optional<host_path> file_transaction::scratch(const host_path &folder) {
    const std::optional<std::string> text = folder_for_own(folder);
    if (!text) {
        return std::nullopt;
    }
    const host_path path(*text + scratch_name(id_, scratch_.size()));
    if (!journal(record_of(tag_scratch, scratch_.size(), 0, path))) {
        return std::nullopt;
    }
    scratch_.push_back(path);
    return path;
}

std::optional<host_path> file_transaction::scratch_folder(const host_path &parent) {
    const std::optional<std::string> text = folder_for_own(parent);
    if (!text) {
        return std::nullopt;
    }
    const host_path path(*text + scratch_folder_name(id_, scratch_folders_.size()) + "/");
    if (get_file_type(path) != file_type::missing) {
        fail(fmt::format("{} is in the way of a folder", path.string()));
        return std::nullopt;
    }
    if (!journal(record_of(tag_scratch_folder, scratch_folders_.size(), 0, path))) {
        return std::nullopt;
    }
    scratch_folders_.push_back(path);
    create_directory(path);
    if (!is_dir(path)) {
        fail(fmt::format("the folder {} cannot be made", path.string()));
        return std::nullopt;
    }
    return path;
}

bool file_transaction::add_file(const host_path &source, const host_path &target, bool move, bool follow_links) {
    const regular_file in = open_regular_file(source, follow_links);
    if (!in) {
        broken_ = true;
        return fail(fmt::format("{} {}", source.string(),
            in.refusal() == file_refusal::not_regular ? "is not a regular file" : "cannot be read"));
    }
    if (max_bytes_ != 0 && in.size() > max_bytes_ - std::min(bytes_, max_bytes_)) {
        broken_ = true;
        return fail(fmt::format("{} takes the files past the {} bytes they may take", source.string(), max_bytes_));
    }
    const std::string folder = folder_text(target);
    if (folder != last_folder_ && !make_folders(host_path(folder))) {
        broken_ = true;
        return false;
    }
    last_folder_ = folder;
    if (kind_of(target) == kind::folder) {
        broken_ = true;
        return fail(fmt::format("{}: a folder of that name is in the way", target.string()));
    }
    bool added = false;
    entry *e = find_or_add(target, 0, added);
    if (!e) {
        broken_ = true;
        return false;
    }
    const std::size_t number = static_cast<std::size_t>(e - entries_.data());
    const host_path temporary = temporary_of(number);
    // A second file for one target takes the place of the first.
    const bool had_source = e->has_new && !e->source.empty();
    if (e->has_new && e->source_renamed && !return_source(number, temporary)) {
        broken_ = true;
        return false;
    }
    common::remove(temporary);
    e->has_new = true;
    e->source = move ? source : host_path();
    e->source_renamed = move;
    if (!journal_entry(number, move || had_source)) {
        broken_ = true;
        return false;
    }
    if (!move || !rename_entry(source, temporary)) {
        if (move) {
            // Across file systems: a copy, the source removed once the commit is done.
            e->source_renamed = false;
            if (!journal_entry(number, true)) {
                broken_ = true;
                return false;
            }
        }
        if (!copy_open_file(in, temporary, false)) {
            const int error = errno;
            common::remove(temporary);
            broken_ = true;
            return fail(fmt::format("{} cannot be written: {}", target.string(), std::strerror(error)));
        }
    }
    bytes_ += in.size();
    return true;
}

void file_transaction::on_abandon(std::function<void()> undo) {
    undo_.push_back(std::move(undo));
}

bool file_transaction::undo_moves() {
    folder_entries names;
    bool whole = true;
    for (std::size_t i = entries_.size(); i-- > 0;) {
        entry &e = entries_[i];
        if (e.new_moved) {
            if (!names.rename(e.path.string(), temporary_of(i).string())) {
                // The old file is not put back over a new one that cannot leave its place.
                LOG_ERROR(common, "{} cannot be moved back: {}", e.path.string(), std::strerror(errno));
                whole = false;
                continue;
            }
            e.new_moved = false;
        }
        if (e.old_moved) {
            if (!names.rename(backup_of(i).string(), e.path.string())) {
                LOG_ERROR(common, "{} cannot be moved back: {}", e.path.string(), std::strerror(errno));
                whole = false;
                continue;
            }
            e.old_moved = false;
        }
    }
    return whole;
}

bool file_transaction::undo_commit() {
    const std::string why = failure_;
    if (!undo_moves()) {
        // Files stand between the old tree and the new: the journal stays, saying the moves have
        // begun, for recover() to finish the undo.
        set_state(state_moving);
        failure_ = why;
        leave_to_recover();
        return false;
    }
    return abandon_staged(why);
}

bool file_transaction::abandon_staged(std::string why) {
    // An abandon drops new files, which recover() would misread while the journal may say the
    // moves have begun: it waits until the journal says again that they have not.
    const bool staged = set_state(state_staging);
    failure_ = std::move(why);
    if (staged) {
        abandon();
    } else {
        leave_to_recover();
    }
    return false;
}

bool file_transaction::commit(const stop_hook &stop) {
    if (!open_) {
        return false;
    }
    if (broken_) {
        abandon();
        return false;
    }
    if (!journal_targets() || !set_state(state_moving)) {
        return abandon_staged(failure_);
    }
    std::uint8_t last_pass = 0;
    for (const entry &e : entries_) {
        last_pass = std::max(last_pass, e.pass);
    }
    folder_entries names;
    std::size_t done = 0;
    for (unsigned pass = 0; pass <= last_pass; pass++) {
        for (std::size_t i = 0; i < entries_.size(); i++) {
            entry &e = entries_[i];
            if (e.pass != pass) {
                continue;
            }
            if (++done % stop_interval == 0 && stop && !journal_path_.empty() && stop()) {
                fail("stopped while moving files into place");
                leave_to_recover();
                return false;
            }
            const kind found = names.look(e.path.string()).what;
            if (found == kind::folder && !e.has_new) {
                // A folder where a file to delete was is no file of the transaction: it stays.
                continue;
            }
            bool moved = found != kind::folder;
            if (!moved) {
                fail(fmt::format("{}: a folder of that name is in the way", e.path.string()));
            }
            if (moved && found == kind::plain) {
                moved = names.rename(e.path.string(), backup_of(i).string());
                e.old_moved = moved;
                if (!moved) {
                    fail(fmt::format("{} cannot be replaced: {}", e.path.string(), std::strerror(errno)));
                }
            }
            if (moved && e.has_new) {
                moved = names.rename(temporary_of(i).string(), e.path.string());
                e.new_moved = moved;
                if (!moved) {
                    fail(fmt::format("{} cannot be put in place: {}", e.path.string(), std::strerror(errno)));
                }
            }
            if (!moved) {
                return undo_commit();
            }
        }
    }
    // Without old files or sources to delete, a state lost with the host's disk only has the
    // next start undo a whole transaction: it need not wait for the disk.
    const bool deletes = std::any_of(entries_.begin(), entries_.end(),
        [](const entry &e) { return e.old_moved || (!e.source.empty() && !e.source_renamed); });
    if (!set_state(state_moved, deletes)) {
        // The journal may now say either state, and the backups are what gives the old tree back.
        // The moves are undone once it says again that they have begun; until then the tree,
        // every move done and every backup kept, is one recover() finishes or undoes alike.
        const std::string why = failure_;
        if (!set_state(state_moving)) {
            failure_ = why;
            leave_to_recover();
            return false;
        }
        return undo_commit();
    }
    finish();
    return true;
}

void file_transaction::finish() {
    {
        folder_entries names;
        for (std::size_t i = 0; i < entries_.size(); i++) {
            if (entries_[i].old_moved) {
                names.remove_file(backup_of(i).string());
            }
        }
    }
    for (const entry &e : entries_) {
        if (e.has_new && !e.source.empty() && !e.source_renamed) {
            common::remove(e.source);
        }
    }
    for (const host_path &path : scratch_) {
        common::remove(path);
    }
    for (const host_path &path : scratch_folders_) {
        delete_folder(path);
    }
    close_journal();
    undo_.clear();
    clear();
}

void file_transaction::clear() {
    entries_.clear();
    by_target_.clear();
    folders_.clear();
    scratch_.clear();
    scratch_folders_.clear();
    last_folder_.clear();
    open_ = false;
}

void file_transaction::leave_to_recover() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        (*it)();
    }
    undo_.clear();
    if (journal_) {
        std::fclose(journal_);
        journal_ = nullptr;
        left_ = true;
    }
    clear();
}

void file_transaction::abandon(const stop_hook &stop) {
    if (!open_) {
        return;
    }
    // Dropping a file costs about what staging it did; a stopped transaction drops what a
    // quarter of a second allows and leaves the rest to the next start.
    const bool stopping = stop && !journal_path_.empty() && stop();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    bool kept = false;
    {
        folder_entries names;
        for (std::size_t i = 0; i < entries_.size(); i++) {
            if (stopping && i % stop_interval == stop_interval - 1 && std::chrono::steady_clock::now() > until) {
                leave_to_recover();
                return;
            }
            const entry &e = entries_[i];
            if (!e.has_new) {
                continue;
            }
            if (!e.source_renamed) {
                names.remove_file(temporary_of(i).string());
            } else if (!rename_entry(temporary_of(i), e.source)) {
                LOG_ERROR(common, "{} cannot be moved back to {}: {}", temporary_of(i).string(), e.source.string(),
                    std::strerror(errno));
                kept = true;
            }
        }
    }
    for (const host_path &path : scratch_) {
        common::remove(path);
    }
    for (const host_path &path : scratch_folders_) {
        delete_folder(path);
    }
    if (kept && journal_) {
        // The file stays under the transaction's name, and the journal with it, for recover().
        fail("a file moved in cannot be moved back");
        set_state(state_staging);
        leave_to_recover();
        return;
    }
    remove_empty_folders(folders_);
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        (*it)();
    }
    undo_.clear();
    close_journal();
    clear();
}

} // namespace ulmaro::common

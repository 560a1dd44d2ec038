#include "common/file_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>

#include <fmt/format.h>

#include "common/checked_join.h"
#include "common/host_fs.h"
#include "common/log.h"

namespace ulmaro::common {

namespace {

// The journal: a header (magic, the transaction's id, its state), then records appended as the
// transaction makes names: a tag, a number, flags, a length and a host path.
constexpr char journal_magic[4] = {'U', 'L', 'M', 'J'};
constexpr long state_offset = 8;
constexpr std::size_t header_size = 9;
constexpr std::size_t record_head = 10;
// Files are being staged: nothing in place has changed.
constexpr std::uint8_t state_staging = 0;
// Old files are being moved aside and new ones into place.
constexpr std::uint8_t state_moving = 1;
// Every move is done: what is left is deleting the old files.
constexpr std::uint8_t state_moved = 2;

// A target, its flags new bytes and, in the bits above, its pass.
constexpr char tag_entry = 'F';
// Where a target's new file came from (empty: nowhere), its flag whether it was renamed there.
constexpr char tag_source = 'M';
constexpr char tag_folder = 'D';
constexpr char tag_scratch = 'S';
constexpr std::uint8_t flag_new = 1;
constexpr std::uint8_t flag_renamed = 1;

// How many entries a commit moves, or an abandon drops, between asks of the stop hook.
constexpr std::size_t stop_interval = 256;

// The folder of a path as its text gives it, up to its last '/': a last name such as "c:" or
// one holding a backslash is a name in that folder.
std::string folder_text(const host_path &path) {
    const std::string &text = path.string();
    return text.substr(0, text.rfind('/') + 1);
}

// The name of the transaction's own file for an entry, beside the entry's file.
host_path side_name(const host_path &path, std::uint32_t id, std::size_t number, const char *suffix) {
    return host_path(folder_text(path) + fmt::format(".~ulm{:08x}-{}.{}", id, number, suffix));
}

void put_word(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

std::string record_of(char tag, std::size_t number, std::uint8_t flags, const host_path &path) {
    std::string out(1, tag);
    put_word(out, static_cast<std::uint32_t>(number));
    out.push_back(static_cast<char>(flags));
    put_word(out, static_cast<std::uint32_t>(path.string().size()));
    return out + path.string();
}

enum class entry_kind { missing, folder, plain };

// What a host entry is, itself: a link is a plain entry, moved as it is.
entry_kind kind_of(const host_path &path) {
    struct stat64 st;
    if (lstat64(path.c_str(), &st) != 0) {
        return entry_kind::missing;
    }
    return S_ISDIR(st.st_mode) ? entry_kind::folder : entry_kind::plain;
}

// Writes the journal's state in place, on the disk when asked; the file's position ends at its end.
bool write_state(std::FILE *journal, std::uint8_t state, bool durable) {
    const char byte = static_cast<char>(state);
    const bool written = std::fseek(journal, state_offset, SEEK_SET) == 0 && std::fwrite(&byte, 1, 1, journal) == 1
        && std::fflush(journal) == 0 && (!durable || ::fsync(::fileno(journal)) == 0);
    std::fseek(journal, 0, SEEK_END);
    return written;
}

bool is_plain_entry(const host_path &path) {
    return kind_of(path) == entry_kind::plain;
}

// Moves and deletes of the transaction's names within one folder at a time, through the folder's
// descriptor: each costs the look-up of the name alone, not of its whole path, and the entries
// come folder by folder. The folder cache is emptied before a batch of them, so that the folders
// are listed again when next looked in.
class folder_names {
public:
    folder_names() { flush_dir_cache(); }
    ~folder_names() { close(); }
    folder_names(const folder_names &) = delete;
    folder_names &operator=(const folder_names &) = delete;

    entry_kind kind(const host_path &file) {
        const std::string name = enter(file);
        struct stat64 st;
        if (folder_ < 0 || fstatat64(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return entry_kind::missing;
        }
        return S_ISDIR(st.st_mode) ? entry_kind::folder : entry_kind::plain;
    }
    // Both names lie in one folder.
    bool rename(const host_path &from, const host_path &to) {
        const std::string source = enter(from);
        return folder_ >= 0 && renameat(folder_, source.c_str(), folder_, enter(to).c_str()) == 0;
    }
    bool remove(const host_path &file) {
        const std::string name = enter(file);
        return folder_ >= 0 && unlinkat(folder_, name.c_str(), 0) == 0;
    }

private:
    // Opens the file's folder, when it is not the one open; answers the file's name.
    std::string enter(const host_path &file) {
        const std::string &text = file.string();
        const std::size_t slash = text.rfind('/');
        const std::string folder = text.substr(0, slash + 1);
        if (folder != folder_path_) {
            close();
            folder_path_ = folder;
            folder_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        return text.substr(slash + 1);
    }
    void close() {
        if (folder_ >= 0) {
            ::close(folder_);
        }
        folder_ = -1;
    }

    std::string folder_path_;
    int folder_ = -1;
};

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

// Whether the path lies below one of the roots, both taken from the current folder.
bool lies_within(const host_path &path, const std::vector<host_path> &roots, const host_path &current) {
    const std::string full = path.absolute(current).string();
    for (const host_path &root : roots) {
        std::string base = root.absolute(current).string();
        if (base.empty()) {
            continue;
        }
        if (base.back() != '/') {
            base.push_back('/');
        }
        if (full.size() > base.size() && full.compare(0, base.size(), base) == 0
            && is_contained_name(std::string_view(full).substr(base.size()))) {
            return true;
        }
    }
    return false;
}

} // namespace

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
                return fail(fmt::format("the journal {} of a transaction not yet undone is in the way",
                    journal_path_.string()));
            }
            return fail(fmt::format("the journal {} cannot be made", journal_path_.string()));
        }
        std::string header(journal_magic, sizeof(journal_magic));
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
    // Flushed before the name it records is made: a process that ends leaves the name known.
    if (std::fwrite(record.data(), 1, record.size(), journal_) != record.size() || std::fflush(journal_) != 0) {
        return fail(fmt::format("the journal {} cannot be written", journal_path_.string()));
    }
    return true;
}

bool file_transaction::journal_entry(std::size_t number, bool with_source) {
    const entry &e = entries_[number];
    const auto flags = static_cast<std::uint8_t>((e.has_new ? flag_new : 0) | (e.pass << 1));
    return journal(record_of(tag_entry, number, flags, e.path))
        && (!with_source || journal(record_of(tag_source, number, e.source_renamed ? flag_renamed : 0, e.source)));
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
        if (!journal(record_of(tag_folder, 0, 0, missing))) {
            return false;
        }
        create_directory(missing);
        if (!is_dir(missing)) {
            return fail(fmt::format("the folder {} cannot be made", missing.string()));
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
    const std::size_t number = static_cast<std::size_t>(e - entries_.data());
    const auto drop = [&]() -> std::optional<host_path> {
        if (added) {
            by_target_.erase(target.string());
            entries_.pop_back();
        }
        return std::nullopt;
    };
    if (kind_of(e->path) == entry_kind::folder) {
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

std::optional<host_path> file_transaction::scratch(const host_path &folder) {
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') {
        text.push_back('/');
    }
    if (!make_folders(host_path(text))) {
        return std::nullopt;
    }
    const host_path path(text + fmt::format(".~ulm{:08x}-s{}.tmp", id_, scratch_.size()));
    if (!journal(record_of(tag_scratch, scratch_.size(), 0, path))) {
        return std::nullopt;
    }
    scratch_.push_back(path);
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
    if (kind_of(target) == entry_kind::folder) {
        broken_ = true;
        return fail(fmt::format("{}: a folder of that name is in the way", target.string()));
    }
    bool added = false;
    entry *e = find_or_add(target, 0, added);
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
    folder_names names;
    bool whole = true;
    for (std::size_t i = entries_.size(); i-- > 0;) {
        entry &e = entries_[i];
        if (e.new_moved) {
            if (!names.rename(e.path, temporary_of(i))) {
                // The old file is not put back over a new one that cannot leave its place.
                LOG_ERROR(common, "{} cannot be moved back: {}", e.path.string(), std::strerror(errno));
                whole = false;
                continue;
            }
            e.new_moved = false;
        }
        if (e.old_moved) {
            if (!names.rename(backup_of(i), e.path)) {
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
    if (!set_state(state_moving)) {
        return abandon_staged(failure_);
    }
    std::uint8_t last_pass = 0;
    for (const entry &e : entries_) {
        last_pass = std::max(last_pass, e.pass);
    }
    folder_names names;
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
            const entry_kind found = names.kind(e.path);
            if (found == entry_kind::folder && !e.has_new) {
                // A folder where a file to delete was is no file of the transaction: it stays.
                continue;
            }
            bool moved = found != entry_kind::folder;
            if (!moved) {
                fail(fmt::format("{}: a folder of that name is in the way", e.path.string()));
            }
            if (moved && found == entry_kind::plain) {
                moved = names.rename(e.path, backup_of(i));
                e.old_moved = moved;
                if (!moved) {
                    fail(fmt::format("{} cannot be replaced: {}", e.path.string(), std::strerror(errno)));
                }
            }
            if (moved && e.has_new) {
                moved = names.rename(temporary_of(i), e.path);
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
        folder_names names;
        for (std::size_t i = 0; i < entries_.size(); i++) {
            if (entries_[i].old_moved) {
                names.remove(backup_of(i));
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
    close_journal();
    undo_.clear();
    clear();
}

void file_transaction::clear() {
    entries_.clear();
    by_target_.clear();
    folders_.clear();
    scratch_.clear();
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
        folder_names names;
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
                names.remove(temporary_of(i));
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

file_transaction::recovery file_transaction::recover(const host_path &journal, const std::vector<host_path> &roots) {
    if (!exists(journal)) {
        return recovery::none;
    }
    // A journal the system writes holds a record of a few hundred bytes a name; one past the bound
    // (or not a regular file) is no journal of its own, and is dropped rather than read.
    file_refusal why = file_refusal::none;
    const std::optional<std::string> bytes = read_whole_file(journal, max_journal_bytes, &why);
    if (!bytes) {
        if (why == file_refusal::unreadable) {
            return recovery::none;
        }
        common::remove(journal);
        return recovery::damaged;
    }
    const std::string &b = *bytes;
    const auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; i++) {
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
        }
        return value;
    };
    if (b.size() < header_size || std::memcmp(b.data(), journal_magic, sizeof(journal_magic)) != 0) {
        common::remove(journal);
        return recovery::damaged;
    }
    const std::uint32_t id = word(4);
    const auto state = static_cast<std::uint8_t>(b[state_offset]);
    struct recorded {
        host_path path;
        bool has_new = false;
        host_path source;
        bool source_renamed = false;
    };
    // By number; a later record of a number takes the place of an earlier one.
    std::map<std::size_t, recorded> entries;
    std::vector<host_path> folders;
    std::vector<host_path> scratch;
    host_path current;
    get_current_directory(current);
    // A record cut short by the end of the process is the last, and is not read.
    for (std::size_t at = header_size; at + record_head <= b.size();) {
        const char tag = b[at];
        const std::size_t number = word(at + 1);
        const auto flags = static_cast<std::uint8_t>(b[at + 5]);
        const std::size_t length = word(at + 6);
        if (length > b.size() - at - record_head) {
            break;
        }
        const std::string text = b.substr(at + record_head, length);
        at += record_head + length;
        if (text.find('\0') != std::string::npos || (text.empty() && tag != tag_source)) {
            common::remove(journal);
            return recovery::damaged;
        }
        if (!text.empty() && !lies_within(host_path(text), roots, current)) {
            common::remove(journal);
            return recovery::foreign;
        }
        const host_path path(text);
        if (tag == tag_entry) {
            recorded &e = entries[number];
            e.path = path;
            e.has_new = (flags & flag_new) != 0;
        } else if (tag == tag_source) {
            recorded &e = entries[number];
            e.source = path;
            e.source_renamed = (flags & flag_renamed) != 0;
        } else if (tag == tag_folder) {
            folders.push_back(path);
        } else if (tag == tag_scratch) {
            scratch.push_back(path);
        }
    }
    // Nothing is deleted that could not be put back: a step that fails leaves its files as they
    // are and the journal with them, for a later start to try again; every step can be taken
    // again from where any earlier try stopped.
    bool kept = false;
    const auto cannot = [&](const host_path &from, const host_path &to) {
        LOG_ERROR(common, "Undoing the changes of {}: {} cannot be moved back to {}: {}", journal.string(),
            from.string(), to.string(), std::strerror(errno));
        kept = true;
    };
    if (state == state_moved) {
        for (const auto &[number, e] : entries) {
            if (e.path.empty()) {
                continue;
            }
            const host_path backup = side_name(e.path, id, number, "old");
            if (!common::remove(backup) && exists(backup)) {
                kept = true;
            }
            if (e.has_new && !e.source.empty() && !e.source_renamed && !common::remove(e.source)
                && exists(e.source)) {
                kept = true;
            }
        }
    }
    if (state == state_moving) {
        // First every new file goes back to its own name and every old one into its place, so
        // that the tree is as it was while the files were staged; the journal then says so.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const recorded &e = it->second;
            if (e.path.empty()) {
                continue;
            }
            const host_path temporary = side_name(e.path, id, it->first, "new");
            const host_path backup = side_name(e.path, id, it->first, "old");
            if (is_plain_entry(backup)) {
                // The old file was moved aside: what stands in its place is the new one.
                if (is_plain_entry(e.path) && !rename_entry(e.path, temporary)) {
                    cannot(e.path, temporary);
                } else if (!rename_entry(backup, e.path)) {
                    cannot(backup, e.path);
                }
            } else if (e.has_new && !exists(temporary) && is_plain_entry(e.path) && !rename_entry(e.path, temporary)) {
                // Every new file was whole before the moves began, and keeps its own name until
                // the journal says the moves are undone: one that is gone was moved into a place
                // where nothing was.
                cannot(e.path, temporary);
            }
        }
        std::FILE *file = kept ? nullptr : open_c_file(journal, "r+b");
        const bool written = file && write_state(file, state_staging, true);
        if (file) {
            std::fclose(file);
        }
        if (!written) {
            if (!kept) {
                LOG_ERROR(common, "The journal {} cannot be written", journal.string());
            }
            return recovery::kept;
        }
    }
    if (state != state_moved) {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const recorded &e = it->second;
            const host_path temporary = side_name(e.path, id, it->first, "new");
            if (e.path.empty() || !is_plain_entry(temporary)) {
                continue;
            }
            // A new file that is not to stay: one renamed from elsewhere goes back there.
            if (e.has_new && !e.source.empty() && e.source_renamed && !exists(e.source)) {
                if (!move_file(temporary, e.source)) {
                    cannot(temporary, e.source);
                }
            } else {
                common::remove(temporary);
            }
        }
    }
    for (const host_path &path : scratch) {
        common::remove(path);
    }
    if (kept) {
        return recovery::kept;
    }
    if (state != state_moved) {
        remove_empty_folders(folders);
    }
    common::remove(journal);
    return state == state_moved ? recovery::finished : recovery::undone;
}

} // namespace ulmaro::common

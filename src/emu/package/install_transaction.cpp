#include "package/install_transaction.h"

#include "common/host_fs.h"
#include "common/log.h"
#include "vfs/io_system.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>

namespace ulmaro::manager {

namespace {

// The journal: a header (magic, the transaction's id, its state), then records appended as the
// transaction makes names: a tag, a number, flags, a length and a host path.
constexpr char journal_magic[4] = {'U', 'L', 'M', 'J'};
constexpr long state_offset = 8;
constexpr std::size_t header_size = 9;
// Files are being staged: nothing in place has changed.
constexpr std::uint8_t state_staging = 0;
// Old files are being moved aside and new ones into place.
constexpr std::uint8_t state_moving = 1;
// Every move is done: what is left is deleting the old files.
constexpr std::uint8_t state_moved = 2;

constexpr char tag_entry = 'F';
constexpr char tag_folder = 'D';
constexpr char tag_scratch = 'S';
constexpr std::uint8_t flag_new = 1;
constexpr std::uint8_t flag_registry = 2;

// How many entries a commit moves, or an abandon drops, between asks of the stop hook.
constexpr std::size_t stop_interval = 256;

// The name of the transaction's own file for an entry, beside the entry's file.
common::host_path side_name(const common::host_path &path, std::uint32_t id, std::size_t number, const char *suffix) {
    return path.file_directory() / common::host_path(fmt::format(".~ulm{:08x}-{}.{}", id, number, suffix));
}

void put_word(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

std::string record_of(char tag, std::size_t number, std::uint8_t flags, const common::host_path &path) {
    std::string out(1, tag);
    put_word(out, static_cast<std::uint32_t>(number));
    out.push_back(static_cast<char>(flags));
    put_word(out, static_cast<std::uint32_t>(path.string().size()));
    return out + path.string();
}

enum class entry_kind { missing, folder, plain };

// What a host entry is, itself: a link is a plain entry, moved as it is.
entry_kind kind_of(const common::host_path &path) {
    struct stat64 st;
    if (lstat64(path.c_str(), &st) != 0) {
        return entry_kind::missing;
    }
    return S_ISDIR(st.st_mode) ? entry_kind::folder : entry_kind::plain;
}

bool is_plain_entry(const common::host_path &path) {
    return kind_of(path) == entry_kind::plain;
}

// Moves and deletes of the transaction's names within one folder at a time, through the folder's
// descriptor: each costs the look-up of the name alone, not of its whole path, and the entries
// come folder by folder. The folder cache is emptied before a batch of them, so that the folders
// are listed again when next looked in.
class folder_names {
public:
    folder_names() { common::flush_dir_cache(); }
    ~folder_names() { close(); }
    folder_names(const folder_names &) = delete;
    folder_names &operator=(const folder_names &) = delete;

    entry_kind kind(const common::host_path &file) {
        const std::string name = enter(file);
        struct stat64 st;
        if (folder_ < 0 || fstatat64(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return entry_kind::missing;
        }
        return S_ISDIR(st.st_mode) ? entry_kind::folder : entry_kind::plain;
    }
    // Both names lie in one folder.
    bool rename(const common::host_path &from, const common::host_path &to) {
        const std::string source = enter(from);
        return folder_ >= 0 && renameat(folder_, source.c_str(), folder_, enter(to).c_str()) == 0;
    }
    bool remove(const common::host_path &file) {
        const std::string name = enter(file);
        return folder_ >= 0 && unlinkat(folder_, name.c_str(), 0) == 0;
    }

private:
    // Opens the file's folder, when it is not the one open; answers the file's name.
    std::string enter(const common::host_path &file) {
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
void remove_empty_folders(const std::vector<common::host_path> &folders) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::string text = it->string();
        if (text.empty() || text.back() != '/') {
            text.push_back('/');
        }
        common::remove(common::host_path(text));
    }
}

// The folders of the path that do not exist, outermost first.
std::vector<common::host_path> missing_folders(const common::host_path &folder) {
    std::vector<common::host_path> missing;
    for (common::host_path at = folder; !at.empty() && !common::is_dir(at);) {
        missing.insert(missing.begin(), at);
        std::string text = at.string();
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        const common::host_path parent = common::host_path(text).file_directory();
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

install_transaction::install_transaction(io_system *io, common::host_path journal)
    : io_(io)
    , journal_path_(std::move(journal))
    , id_(new_id()) {}

install_transaction::~install_transaction() {
    if (open_) {
        abandon();
    }
}

bool install_transaction::journal(const std::string &record) {
    if (!journal_) {
        // The journal's folders are made for it, and go with it when they hold nothing else.
        journal_folders_ = missing_folders(journal_path_.file_directory());
        common::create_directories(journal_path_.file_directory());
        journal_ = common::open_c_file(journal_path_, "wb");
        if (!journal_) {
            LOG_ERROR(packages, "Unable to make the installation journal {}", journal_path_.string());
            return false;
        }
        std::string header(journal_magic, sizeof(journal_magic));
        put_word(header, id_);
        header.push_back(static_cast<char>(state_staging));
        if (std::fwrite(header.data(), 1, header.size(), journal_) != header.size()) {
            LOG_ERROR(packages, "Unable to write the installation journal {}", journal_path_.string());
            return false;
        }
    }
    // Flushed before the name it records is made: a process that ends leaves the name known.
    if (std::fwrite(record.data(), 1, record.size(), journal_) != record.size() || std::fflush(journal_) != 0) {
        LOG_ERROR(packages, "Unable to write the installation journal {}", journal_path_.string());
        return false;
    }
    return true;
}

bool install_transaction::set_state(std::uint8_t state, bool durable) {
    if (!journal_) {
        return true;
    }
    const char byte = static_cast<char>(state);
    // On the disk, when asked, before the first move and before the first old file is deleted.
    const bool written = std::fseek(journal_, state_offset, SEEK_SET) == 0 && std::fwrite(&byte, 1, 1, journal_) == 1
        && std::fflush(journal_) == 0 && (!durable || ::fsync(::fileno(journal_)) == 0);
    std::fseek(journal_, 0, SEEK_END);
    if (!written) {
        LOG_ERROR(packages, "Unable to write the installation journal {}", journal_path_.string());
    }
    return written;
}

void install_transaction::close_journal() {
    if (journal_) {
        std::fclose(journal_);
        journal_ = nullptr;
        common::remove(journal_path_);
        remove_empty_folders(journal_folders_);
        journal_folders_.clear();
    }
}

common::host_path install_transaction::temporary_of(std::size_t number) const {
    return side_name(entries_[number].path, id_, number, "new");
}

common::host_path install_transaction::backup_of(std::size_t number) const {
    return side_name(entries_[number].path, id_, number, "old");
}

bool install_transaction::make_folders(const common::host_path &folder) {
    for (const common::host_path &missing : missing_folders(folder)) {
        if (!journal(record_of(tag_folder, 0, 0, missing))) {
            return false;
        }
        common::create_directory(missing);
        if (!common::is_dir(missing)) {
            LOG_ERROR(packages, "Unable to make the folder {}", missing.string());
            return false;
        }
        folders_.push_back(missing);
    }
    return true;
}

install_transaction::entry *install_transaction::find_or_add(
    const common::guest_path &target, const common::host_path *host, kind of, bool &added) {
    added = false;
    if (const auto found = by_target_.find(target.key()); found != by_target_.end()) {
        return &entries_[found->second];
    }
    common::host_path path;
    if (host) {
        path = *host;
    } else if (const std::optional<std::string> mapped = io_->host_path_of(target)) {
        path = common::host_path(*mapped);
    } else {
        LOG_ERROR(packages, "Unable to resolve install target: {}", target.string());
        return nullptr;
    }
    by_target_.emplace(target.key(), entries_.size());
    entries_.push_back({std::move(path), of});
    added = true;
    return &entries_.back();
}

std::optional<common::host_path> install_transaction::stage(const common::guest_path &target, kind of) {
    bool added = false;
    entry *e = find_or_add(target, nullptr, of, added);
    if (!e) {
        return std::nullopt;
    }
    return stage(target, e->path, of);
}

std::optional<common::host_path> install_transaction::stage(
    const common::guest_path &target, const common::host_path &host, kind of) {
    bool added = false;
    entry *e = find_or_add(target, &host, of, added);
    if (!e) {
        return std::nullopt;
    }
    const std::size_t number = static_cast<std::size_t>(e - entries_.data());
    if (kind_of(e->path) == entry_kind::folder) {
        LOG_ERROR(packages, "Unable to install {}: a folder of that name is in the way", target.string());
        return std::nullopt;
    }
    // Targets come folder by folder: a folder made or found for one serves the next.
    const common::host_path folder = e->path.file_directory();
    if (folder.string() != last_folder_ && !make_folders(folder)) {
        return std::nullopt;
    }
    last_folder_ = folder.string();
    if (!e->has_new) {
        e->has_new = true;
        const std::uint8_t flags = flag_new | (of == kind::registry ? flag_registry : 0);
        if (!journal(record_of(tag_entry, number, flags, e->path))) {
            return std::nullopt;
        }
    }
    return temporary_of(number);
}

std::optional<common::host_path> install_transaction::staged(const common::guest_path &target) const {
    const auto found = by_target_.find(target.key());
    if (found == by_target_.end() || !entries_[found->second].has_new) {
        return std::nullopt;
    }
    return temporary_of(found->second);
}

void install_transaction::remove(const common::guest_path &target, kind of) {
    bool added = false;
    entry *e = find_or_add(target, nullptr, of, added);
    if (!e || (!added && !e->has_new)) {
        return;
    }
    const std::size_t number = static_cast<std::size_t>(e - entries_.data());
    const bool journaled = journal(record_of(tag_entry, number, of == kind::registry ? flag_registry : 0, e->path));
    if (e->has_new) {
        e->has_new = false;
        common::remove(temporary_of(number));
    } else if (!journaled) {
        // Without its record the deletion could not be undone after a crash: it is not made.
        by_target_.erase(target.key());
        entries_.pop_back();
    }
}

std::optional<common::host_path> install_transaction::scratch(const common::guest_path &folder) {
    const std::optional<std::string> host = io_->host_path_of(folder);
    if (!host) {
        LOG_ERROR(packages, "Unable to resolve install folder: {}", folder.string());
        return std::nullopt;
    }
    std::string text = *host;
    if (text.empty() || text.back() != '/') {
        text.push_back('/');
    }
    if (!make_folders(common::host_path(text))) {
        return std::nullopt;
    }
    const common::host_path path(text + fmt::format(".~ulm{:08x}-s{}.tmp", id_, scratch_.size()));
    if (!journal(record_of(tag_scratch, scratch_.size(), 0, path))) {
        return std::nullopt;
    }
    scratch_.push_back(path);
    return path;
}

std::vector<std::size_t> folder_order(const std::vector<const common::guest_path *> &targets) {
    const auto folder_of = [](const common::guest_path &target) {
        const std::u16string &key = target.key();
        const std::size_t last = key.rfind(u'\\');
        return std::u16string_view(key).substr(0, last == std::u16string::npos ? 0 : last);
    };
    std::vector<std::size_t> order(targets.size());
    for (std::size_t i = 0; i < order.size(); i++) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return folder_of(*targets[a]) < folder_of(*targets[b]); });
    return order;
}

void install_transaction::on_abandon(std::function<void()> undo) {
    undo_.push_back(std::move(undo));
}

void install_transaction::undo_moves() {
    folder_names names;
    for (std::size_t i = entries_.size(); i-- > 0;) {
        entry &e = entries_[i];
        if (e.new_moved && names.rename(e.path, temporary_of(i))) {
            e.new_moved = false;
        }
        if (e.old_moved && names.rename(backup_of(i), e.path)) {
            e.old_moved = false;
        }
    }
}

bool install_transaction::commit(const stop_hook &stop) {
    if (!open_) {
        return false;
    }
    if (!set_state(state_moving)) {
        abandon();
        return false;
    }
    // Installed files first, the registry last: a registration never lists a file that is not
    // in place yet.
    folder_names names;
    std::size_t done = 0;
    for (const kind pass : {kind::file, kind::registry}) {
        for (std::size_t i = 0; i < entries_.size(); i++) {
            entry &e = entries_[i];
            if (e.of != pass) {
                continue;
            }
            if (++done % stop_interval == 0 && stop && stop()) {
                LOG_WARN(packages, "Stopped while moving an installation's files into place; the next start undoes it");
                leave_to_recover();
                return false;
            }
            const entry_kind found = names.kind(e.path);
            if (found == entry_kind::folder && !e.has_new) {
                // Folders are no package's files: a folder where a file was is left alone.
                continue;
            }
            bool moved = found != entry_kind::folder;
            if (moved && found == entry_kind::plain) {
                moved = names.rename(e.path, backup_of(i));
                e.old_moved = moved;
            }
            if (moved && e.has_new) {
                moved = names.rename(temporary_of(i), e.path);
                e.new_moved = moved;
            }
            if (!moved) {
                LOG_ERROR(packages, "Unable to move {} into place; the installation is undone", e.path.string());
                undo_moves();
                set_state(state_staging);
                abandon();
                return false;
            }
        }
    }
    // Without old files to delete, a state lost with the host's disk only has the next start
    // undo a whole installation: it need not wait for the disk.
    const bool backups = std::any_of(entries_.begin(), entries_.end(), [](const entry &e) { return e.old_moved; });
    set_state(state_moved, backups);
    finish();
    return true;
}

void install_transaction::finish() {
    {
        folder_names names;
        for (std::size_t i = 0; i < entries_.size(); i++) {
            if (entries_[i].old_moved) {
                names.remove(backup_of(i));
            }
        }
    }
    for (const common::host_path &path : scratch_) {
        common::remove(path);
    }
    close_journal();
    undo_.clear();
    clear();
}

void install_transaction::clear() {
    entries_.clear();
    by_target_.clear();
    folders_.clear();
    scratch_.clear();
    open_ = false;
}

void install_transaction::leave_to_recover() {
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

void install_transaction::abandon(const stop_hook &stop) {
    if (!open_) {
        return;
    }
    // Dropping a file costs about what staging it did; a stopped installation drops what a
    // quarter of a second allows and leaves the rest to the next start.
    const bool stopping = stop && stop();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    {
        folder_names names;
        for (std::size_t i = 0; i < entries_.size(); i++) {
            if (stopping && i % stop_interval == stop_interval - 1 && std::chrono::steady_clock::now() > until) {
                LOG_WARN(packages, "An installation was stopped; the next start removes the rest of its files");
                leave_to_recover();
                return;
            }
            if (entries_[i].has_new) {
                names.remove(temporary_of(i));
            }
        }
    }
    for (const common::host_path &path : scratch_) {
        common::remove(path);
    }
    remove_empty_folders(folders_);
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        (*it)();
    }
    undo_.clear();
    close_journal();
    clear();
}

void install_transaction::recover(const common::host_path &journal) {
    const std::optional<std::string> bytes = common::read_whole_file(journal, std::uint64_t{1} << 32);
    if (!bytes) {
        return;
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
        LOG_ERROR(packages, "The installation journal {} is damaged; it is deleted", journal.string());
        common::remove(journal);
        return;
    }
    const std::uint32_t id = word(4);
    const auto state = static_cast<std::uint8_t>(b[state_offset]);
    struct recorded {
        common::host_path path;
        bool has_new = false;
    };
    // By number; a later record of a number takes the place of an earlier one.
    std::map<std::size_t, recorded> entries;
    std::vector<common::host_path> folders;
    std::vector<common::host_path> scratch;
    // A record cut short by the end of the process is the last, and is not read.
    for (std::size_t at = header_size; at + 10 <= b.size();) {
        const char tag = b[at];
        const std::size_t number = word(at + 1);
        const auto flags = static_cast<std::uint8_t>(b[at + 5]);
        const std::size_t length = word(at + 6);
        if (at + 10 + length > b.size()) {
            break;
        }
        const common::host_path path(b.substr(at + 10, length));
        at += 10 + length;
        if (tag == tag_entry) {
            entries[number] = {path, (flags & flag_new) != 0};
        } else if (tag == tag_folder) {
            folders.push_back(path);
        } else if (tag == tag_scratch) {
            scratch.push_back(path);
        }
    }
    LOG_WARN(packages, "An installation was cut short: {} it", state == state_moved ? "finishing" : "undoing");
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const recorded &e = it->second;
        const common::host_path temporary = side_name(e.path, id, it->first, "new");
        const common::host_path backup = side_name(e.path, id, it->first, "old");
        if (state == state_moved) {
            common::remove(backup);
            continue;
        }
        if (state == state_moving) {
            if (is_plain_entry(backup)) {
                // The old file was moved aside: what stands in its place is the new one.
                if (is_plain_entry(e.path)) {
                    common::remove(e.path);
                }
                common::move_file(backup, e.path);
            } else if (e.has_new && !common::exists(temporary) && is_plain_entry(e.path)) {
                // Every new file was whole before the moves began: one that is gone was moved
                // into a place where nothing was.
                common::remove(e.path);
            }
        }
        common::remove(temporary);
    }
    for (const common::host_path &path : scratch) {
        common::remove(path);
    }
    if (state != state_moved) {
        remove_empty_folders(folders);
    }
    common::remove(journal);
    // The journal's own folders, when it was all they held ("\sys\install\" and "\sys\").
    const common::host_path install = journal.file_directory();
    std::string text = install.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    remove_empty_folders({common::host_path(text).file_directory(), install});
}

} // namespace ulmaro::manager

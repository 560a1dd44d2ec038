// The next start's side of a file transaction: its journal read back as a stream, judged whole,
// then the transaction finished or undone by the names it made alone.

#include "common/file_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/host_fs.h"
#include "common/journal_format.h"
#include "common/log.h"

namespace ulmaro::common {

namespace {

using namespace journal;

struct record {
    char tag = 0;
    std::uint32_t number = 0;
    std::uint8_t flags = 0;
    std::string path;
    // Of a source's record: the target its file came to.
    std::string target;
    // Of a folder's and a target's record.
    identity of;
};

std::uint32_t word_at(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
        | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Reads a journal's records one at a time through a buffer of its own, so that what recovery
// holds does not grow with the journal: a record is at most two paths of max_path bytes.
class journal_reader {
public:
    enum class step { record, end, damaged, failed };

    journal_reader(int fd, bool current)
        : fd_(fd)
        , current_(current)
        , buffer_(buffer_bytes) {}

    bool seek(std::uint64_t offset) {
        begin_ = end_ = 0;
        at_ = offset;
        return ::lseek64(fd_, static_cast<off64_t>(offset), SEEK_SET) >= 0;
    }
    // Where the next record begins.
    std::uint64_t offset() const { return at_; }

    // A record cut short by the end of the file is the last one the transaction wrote before its
    // process ended: it is not read, and the journal ends before it.
    step next(record &out) {
        unsigned char head[record_head];
        if (!take(head, record_head)) {
            return ended();
        }
        out.tag = static_cast<char>(head[0]);
        out.number = word_at(head + 1);
        out.flags = head[5];
        out.target.clear();
        out.of = {};
        if (!known(out.tag)) {
            return step::damaged;
        }
        if (const step read = text(word_at(head + 6), out.path); read != step::record) {
            return read;
        }
        if (current_ && out.tag == tag_source) {
            unsigned char length[4];
            if (!take(length, 4)) {
                return ended();
            }
            if (const step read = text(word_at(length), out.target); read != step::record) {
                return read;
            }
            if (out.target.empty()) {
                return step::damaged;
            }
        }
        if (current_ && (out.tag == tag_folder || out.tag == tag_target)) {
            unsigned char bytes[identity_size];
            if (!take(bytes, identity_size)) {
                return ended();
            }
            out.of.device = word_at(bytes) | std::uint64_t{word_at(bytes + 4)} << 32;
            out.of.inode = word_at(bytes + 8) | std::uint64_t{word_at(bytes + 12)} << 32;
        }
        if (out.path.empty() && out.tag != tag_source) {
            return step::damaged;
        }
        return step::record;
    }

private:
    static constexpr std::size_t buffer_bytes = 1 << 20;

    bool known(char tag) const {
        switch (tag) {
        case tag_entry:
        case tag_source:
        case tag_folder:
        case tag_scratch:
            return true;
        case tag_scratch_folder:
        case tag_target:
            return current_;
        default:
            return false;
        }
    }
    step ended() const { return error_ ? step::failed : step::end; }
    step text(std::uint32_t length, std::string &out) {
        if (length > max_path) {
            return step::damaged;
        }
        out.resize(length);
        if (!take(out.data(), length)) {
            return ended();
        }
        return out.find('\0') == std::string::npos ? step::record : step::damaged;
    }
    // False at the end of the file, or when it cannot be read (error_ says which).
    bool take(void *to, std::size_t size) {
        auto *out = static_cast<unsigned char *>(to);
        while (size > 0) {
            if (begin_ == end_) {
                const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    error_ = got < 0;
                    return false;
                }
                begin_ = 0;
                end_ = static_cast<std::size_t>(got);
            }
            const std::size_t n = std::min(size, end_ - begin_);
            std::memcpy(out, buffer_.data() + begin_, n);
            begin_ += n;
            at_ += n;
            out += n;
            size -= n;
        }
        return true;
    }

    int fd_;
    bool current_;
    bool error_ = false;
    std::vector<unsigned char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t at_ = 0;
};

// Where a recorded path lies once the links of its folder are resolved: its last name is taken
// as it stands, so that a link there is the entry moved or removed, never what it points at.
class resolver {
public:
    enum class place { inside, outside, absent };

    explicit resolver(const std::vector<host_path> &roots) {
        for (const host_path &root : roots) {
            char resolved[PATH_MAX];
            if (!root.empty() && ::realpath(root.c_str(), resolved)) {
                std::string text(resolved);
                if (text.back() != '/') {
                    text.push_back('/');
                }
                roots_.push_back(std::move(text));
            }
        }
    }

    // Absent when the path's folder does not exist (nothing is there to touch). A folder the
    // transaction made may be a root itself.
    place resolve(const std::string &path, std::string &out, bool may_be_root = false) {
        std::string text = path;
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        const std::size_t slash = text.rfind('/');
        const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") {
            return place::outside;
        }
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
        const folder_entry &found = folder_of(folder);
        if (!found.exists) {
            return place::absent;
        }
        out = found.resolved + (found.resolved == "/" ? "" : "/") + name;
        for (const std::string &root : roots_) {
            if ((out.size() > root.size() && out.compare(0, root.size(), root) == 0)
                || (may_be_root && out.size() + 1 == root.size() && root.compare(0, out.size(), out) == 0)) {
                return place::inside;
            }
        }
        return place::outside;
    }

private:
    struct folder_entry {
        std::string text;
        bool exists = false;
        std::string resolved;
    };

    // Records come folder by folder, a source's now and then between them: a few folders resolved
    // last are kept.
    const folder_entry &folder_of(const std::string &folder) {
        for (const folder_entry &e : cache_) {
            if (!e.text.empty() && e.text == folder) {
                return e;
            }
        }
        folder_entry &e = cache_[next_];
        next_ = (next_ + 1) % cache_.size();
        e.text = folder;
        char resolved[PATH_MAX];
        e.exists = ::realpath(folder.c_str(), resolved) != nullptr;
        e.resolved = e.exists ? std::string(resolved) : std::string();
        return e;
    }

    std::vector<std::string> roots_;
    std::array<folder_entry, 4> cache_;
    std::size_t next_ = 0;
};

std::string folder_of(const std::string &resolved) {
    return resolved.substr(0, resolved.rfind('/') + 1);
}

std::string last_name(const std::string &path) {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text.substr(text.rfind('/') + 1);
}

// Removes what stands at the journal's name; the result given when it goes, blocked when not.
file_transaction::recovery dropped(const host_path &journal, file_transaction::recovery why) {
    if (common::remove(journal) || look(journal.string()).what == kind::missing) {
        return why;
    }
    LOG_ERROR(common, "{} cannot be removed: {}", journal.string(), std::strerror(errno));
    return file_transaction::recovery::blocked;
}

// The most scratch folders one journal names: a transaction makes one for each archive it unpacks.
constexpr std::size_t max_scratch_folders = 64;
// How many folders' records the removal of empty folders reads back at a time, deepest first.
constexpr std::size_t folder_batch = std::size_t{1} << 18;

// One recovery: the journal's records, read as many times as its steps need, and the steps.
class recovery_run {
public:
    using recovery = file_transaction::recovery;

    recovery_run(const host_path &journal, int fd, bool current, std::uint32_t id, std::uint8_t state,
        const std::vector<host_path> &roots)
        : journal_(journal)
        , current_(current)
        , id_(id)
        , state_(state)
        , where_(roots)
        , in_(fd, current) {}

    recovery run() {
        if (const std::optional<recovery> judged = judge()) {
            return *judged;
        }
        if (state_ == state_moving) {
            first_of_number_.assign(entries_, true);
            if (!each([&](const record &r) { return move_back(r); })) {
                return failed_read();
            }
            if (kept_) {
                return recovery::kept;
            }
            if (!write_state(state_staging)) {
                LOG_ERROR(common, "The journal {} cannot be written", journal_.string());
                return recovery::kept;
            }
        }
        if (state_ != state_moved && current_) {
            // Files renamed in go back before any file of the transaction is dropped: one that
            // cannot go back keeps its bytes, and the journal, for a later start.
            if (!each([&](const record &r) { return return_source(r); })) {
                return failed_read();
            }
            if (kept_) {
                return recovery::kept;
            }
        }
        first_of_number_.assign(entries_, true);
        if (!each([&](const record &r) { return drop_own(r); })) {
            return failed_read();
        }
        if (kept_) {
            return recovery::kept;
        }
        if (state_ != state_moved && current_ && !remove_folders()) {
            return failed_read();
        }
        return dropped(journal_, state_ == state_moved ? recovery::finished : recovery::undone);
    }

private:
    // Reads the whole journal once before anything is touched: none when recovery may go on,
    // else what it is (the journal then dropped, nothing else touched).
    std::optional<recovery> judge() {
        std::size_t records = 0;
        const auto refuse = [&](const std::string &path, const char *why) {
            LOG_ERROR(common, "The journal {} names {}, {}: it is not followed", journal_.string(), path, why);
            return dropped(journal_, recovery::foreign);
        };
        if (!in_.seek(header_size)) {
            return failed_read();
        }
        for (record r;;) {
            const journal_reader::step step = in_.next(r);
            if (step == journal_reader::step::end) {
                return std::nullopt;
            }
            if (step == journal_reader::step::failed) {
                return failed_read();
            }
            if (step == journal_reader::step::damaged || ++records > file_transaction::max_records) {
                return dropped(journal_, recovery::damaged);
            }
            // Targets are numbered in the order the transaction first meets them.
            if (r.tag == tag_entry && r.number == entries_) {
                if (++entries_ > file_transaction::max_entries) {
                    return dropped(journal_, recovery::damaged);
                }
            } else if ((r.tag == tag_entry || r.tag == tag_source || r.tag == tag_target) && r.number >= entries_) {
                return dropped(journal_, recovery::damaged);
            }
            std::string resolved;
            for (const std::string *path : {&r.path, &r.target}) {
                if (!path->empty() && where_.resolve(*path, resolved, r.tag == tag_folder) == resolver::place::outside) {
                    return refuse(*path, "which lies outside the folders it may change, its links resolved");
                }
            }
            if (r.tag == tag_scratch) {
                // Numbered in the order made, as targets are.
                if (r.number != scratches_ || ++scratches_ > file_transaction::max_entries) {
                    return dropped(journal_, recovery::damaged);
                }
                if (last_name(r.path) != scratch_name(id_, r.number)) {
                    return refuse(r.path, "which is not a scratch file of its own");
                }
            }
            if (r.tag == tag_scratch_folder) {
                if (last_name(r.path) != scratch_folder_name(id_, r.number)) {
                    return refuse(r.path, "which is not a scratch folder of its own");
                }
                if (scratch_folders_.size() == max_scratch_folders) {
                    return dropped(journal_, recovery::damaged);
                }
                if (where_.resolve(r.path, resolved) == resolver::place::inside) {
                    scratch_folders_.push_back(resolved + "/");
                }
            }
            if (r.tag == tag_folder && ++folders_ > file_transaction::max_entries) {
                return dropped(journal_, recovery::damaged);
            }
            if (state_ == state_moving && r.tag == (current_ ? tag_target : tag_entry)) {
                if (const char *why = cannot_move_back(r)) {
                    return refuse(r.path, why);
                }
            }
        }
    }

    // Runs the step on every record of the journal, in order; false when it cannot be read.
    template <typename Step>
    bool each(Step step) {
        if (!in_.seek(header_size)) {
            return false;
        }
        for (record r;;) {
            const journal_reader::step read = in_.next(r);
            if (read == journal_reader::step::end) {
                return true;
            }
            if (read != journal_reader::step::record) {
                return false;
            }
            step(r);
        }
    }

    recovery failed_read() {
        LOG_ERROR(common, "The journal {} cannot be read: {}", journal_.string(), std::strerror(errno));
        return recovery::kept;
    }

    // Whether this is the first record of its target's number the step meets: a target's names
    // are the same in all of them, and each is looked at once however often the journal names it.
    bool first_of(std::uint32_t number) {
        if (!first_of_number_[number]) {
            return false;
        }
        first_of_number_[number] = false;
        return true;
    }

    // The target's path, resolved, and its two names of the transaction's own; false when the
    // target is not there to touch.
    bool names_of(const record &r, std::string &target, std::string &fresh, std::string &backup) {
        if (where_.resolve(r.path, target) != resolver::place::inside) {
            return false;
        }
        const std::string folder = folder_of(target);
        fresh = folder + own_name(id_, r.number, "new");
        backup = folder + own_name(id_, r.number, "old");
        return true;
    }

    // Whether the target holds the very file the transaction put there: only a journal of this
    // version records that.
    static bool is_new_file(const record &r, const found &at) {
        return r.tag == tag_target && (r.flags & flag_new) != 0 && at.regular && at.of == r.of
            && r.of != identity{};
    }

    // Why putting the old file back would take away what the transaction did not put in its
    // place; none when it may.
    const char *cannot_move_back(const record &r) {
        std::string target;
        std::string fresh;
        std::string backup;
        if (!names_of(r, target, fresh, backup) || entries_at_.look(backup).what != kind::plain) {
            return nullptr;
        }
        const found at = entries_at_.look(target);
        if (at.what == kind::missing || (is_new_file(r, at) && entries_at_.look(fresh).what == kind::missing)) {
            return nullptr;
        }
        return "whose place holds a file its transaction cannot show it put there";
    }

    void cannot(const std::string &from, const std::string &to) {
        LOG_ERROR(common, "Undoing the changes of {}: {} cannot be moved back to {}: {}", journal_.string(), from, to,
            std::strerror(errno));
        kept_ = true;
    }

    // First every new file goes back to its own name and every old one into its place, so that
    // the tree is as it was while the files were staged; the journal then says so.
    void move_back(const record &r) {
        if (r.tag != (current_ ? tag_target : tag_entry) || !first_of(r.number)) {
            return;
        }
        std::string target;
        std::string fresh;
        std::string backup;
        if (!names_of(r, target, fresh, backup)) {
            return;
        }
        const found at = entries_at_.look(target);
        if (entries_at_.look(backup).what == kind::plain) {
            // The old file was moved aside: what stands in its place is the new one.
            if (at.what != kind::missing) {
                if (!is_new_file(r, at) || entries_at_.look(fresh).what != kind::missing) {
                    return;
                }
                if (!rename_entry(host_path(target), host_path(fresh))) {
                    cannot(target, fresh);
                    return;
                }
            }
            if (!rename_entry(host_path(backup), host_path(target))) {
                cannot(backup, target);
            }
        } else if (is_new_file(r, at) && entries_at_.look(fresh).what == kind::missing
            && !rename_entry(host_path(target), host_path(fresh))) {
            // Moved into a place where nothing was.
            cannot(target, fresh);
        }
    }

    // A new file that is not to stay, renamed from elsewhere, goes back there, unless it came
    // out of a scratch folder of the transaction's, which goes whole.
    void return_source(const record &r) {
        if (r.tag != tag_source || !(r.flags & flag_renamed) || r.path.empty()) {
            return;
        }
        std::string source;
        std::string target;
        std::string fresh;
        std::string backup;
        record entry = r;
        entry.path = r.target;
        if (where_.resolve(r.path, source) != resolver::place::inside || !names_of(entry, target, fresh, backup)) {
            return;
        }
        for (const std::string &folder : scratch_folders_) {
            if (source.compare(0, folder.size(), folder) == 0) {
                return;
            }
        }
        if (entries_at_.look(fresh).what == kind::plain && entries_at_.look(source).what == kind::missing
            && !rename_entry(host_path(fresh), host_path(source))) {
            cannot(fresh, source);
        }
    }

    // Deletes what the transaction made under names of its own that is not to stay: its new
    // files, or once every move was done its backups; its scratch files and folders.
    void drop_own(const record &r) {
        std::string path;
        if (r.tag == tag_entry && first_of(r.number)) {
            std::string fresh;
            std::string backup;
            if (names_of(r, path, fresh, backup) && !entries_at_.remove_file(state_ == state_moved ? backup : fresh)
                && state_ == state_moved) {
                // A backup that stays is an old file under a hidden name; the next start tries again.
                kept_ = true;
            }
        } else if (r.tag == tag_scratch && where_.resolve(r.path, path) == resolver::place::inside) {
            if (entries_at_.look(path).what == kind::plain) {
                common::remove(host_path(path));
            }
        } else if (r.tag == tag_scratch_folder && where_.resolve(r.path, path) == resolver::place::inside) {
            if (entries_at_.look(path).what == kind::folder && !delete_folder(host_path(path + "/"))) {
                LOG_WARN(common, "The scratch folder {} of {} cannot be removed whole", path, journal_.string());
            }
        }
    }

    // Removes the folders the transaction made, deepest first, when they are the very folders
    // made and hold nothing: a batch of records at a time, read back from the last.
    bool remove_folders() {
        for (std::size_t high = folders_; high > 0;) {
            const std::size_t low = high > folder_batch ? high - folder_batch : 0;
            std::vector<std::uint64_t> offsets;
            offsets.reserve(high - low);
            std::size_t index = 0;
            if (!in_.seek(header_size)) {
                return false;
            }
            for (record r; index < high;) {
                const std::uint64_t at = in_.offset();
                const journal_reader::step read = in_.next(r);
                if (read == journal_reader::step::end) {
                    break;
                }
                if (read != journal_reader::step::record) {
                    return false;
                }
                if (r.tag == tag_folder && index++ >= low) {
                    offsets.push_back(at);
                }
            }
            for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
                record r;
                if (!in_.seek(*it) || in_.next(r) != journal_reader::step::record) {
                    return false;
                }
                std::string folder;
                if (where_.resolve(r.path, folder, true) == resolver::place::inside) {
                    const found at = entries_at_.look(folder);
                    if (at.what == kind::folder && at.of == r.of) {
                        ::rmdir(folder.c_str());
                    }
                }
            }
            high = low;
        }
        flush_dir_cache();
        return true;
    }

    bool write_state(std::uint8_t state) {
        const int fd = ::open(journal_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const char byte = static_cast<char>(state);
        const bool written = ::pwrite(fd, &byte, 1, state_offset) == 1 && ::fsync(fd) == 0;
        ::close(fd);
        return written;
    }

    const host_path &journal_;
    bool current_;
    std::uint32_t id_;
    std::uint8_t state_;
    resolver where_;
    journal_reader in_;
    std::size_t entries_ = 0;
    std::size_t scratches_ = 0;
    std::size_t folders_ = 0;
    // Of each target's number, whether the step under way has yet to meet it: a bit each.
    std::vector<bool> first_of_number_;
    std::vector<std::string> scratch_folders_;
    folder_entries entries_at_;
    bool kept_ = false;
};

} // namespace

file_transaction::recovery file_transaction::recover(const host_path &journal, const std::vector<host_path> &roots,
    bool guest_writable) {
    struct stat64 st;
    if (lstat64(journal.c_str(), &st) != 0) {
        return recovery::none;
    }
    if (!S_ISREG(st.st_mode)) {
        // A guest's own folder at the name an earlier version used is the guest's: nothing of ours.
        if (guest_writable) {
            return recovery::none;
        }
        LOG_ERROR(common, "{} stands where a journal goes and is none", journal.string());
        return dropped(journal, recovery::damaged);
    }
    // A journal the system writes holds a record of a few hundred bytes a name; one past the bound
    // is no journal of its own, and is dropped rather than read.
    if (static_cast<std::uint64_t>(st.st_size) > max_journal_bytes) {
        return dropped(journal, recovery::damaged);
    }
    const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return recovery::none;
    }
    unsigned char header[header_size];
    const bool whole = ::pread(fd, header, header_size, 0) == static_cast<ssize_t>(header_size);
    const bool current = whole && std::memcmp(header, magic, sizeof(magic)) == 0;
    const bool earlier = whole && std::memcmp(header, earlier_magic, sizeof(earlier_magic)) == 0;
    // This version writes no journal where a guest could write one.
    if ((!current && !earlier) || (current && guest_writable) || header[state_offset] > state_moved) {
        ::close(fd);
        return dropped(journal, recovery::damaged);
    }
    recovery_run run(journal, fd, current, word_at(header + 4), header[state_offset], roots);
    const recovery result = run.run();
    ::close(fd);
    return result;
}

std::optional<std::string> file_transaction::in_the_way(const host_path &journal) {
    struct stat64 st;
    if (lstat64(journal.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (S_ISREG(st.st_mode)) {
        return fmt::format("the journal {} of an earlier change that could not be undone yet is in the way (the log "
                           "says which file could not be put back); the next start tries again",
            journal.string());
    }
    return fmt::format("{} stands where the journal of this change goes and is no journal: remove it",
        journal.string());
}

} // namespace ulmaro::common

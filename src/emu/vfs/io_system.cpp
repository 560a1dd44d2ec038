/*
 * Passes each storage request to the registered file systems in id order and returns the first
 * answer that counts. Calls that open, move, remove or resize files also correct the per-drive
 * usage figures, with sizes taken before the host file changes. init() comes before any file
 * system is added and before the journal is used, since it empties the table first. One
 * non-recursive mutex guards the table and the callback list, so it is let go before code that may
 * call back in: drive-change callbacks, the release of a file system, and unwatching.
 */
#include "vfs/io_system.h"

#include "vfs/journal.h"

#include "common/host_fs.h"
#include "common/names.h"

namespace ulmaro {

// Reads at a position and puts the file's own position back afterwards. The position does move in
// between, so another user of the same file object must not run at the same time. The answer of
// read() is returned unchanged.
std::uint64_t file::read_at(std::uint64_t position, void *buf, std::uint32_t size, std::uint32_t count) {
    const std::uint64_t back = tell();
    seek(static_cast<std::int64_t>(position), file_seek_mode::beg);
    const std::uint64_t got = read(buf, size, static_cast<std::int32_t>(count));
    seek(static_cast<std::int64_t>(back), file_seek_mode::beg);
    return got;
}

io_system::io_system() = default;

io_system::~io_system() {
    shutdown();
}

void io_system::init() {
    shutdown();
    std::lock_guard guard(access_lock_);
    // Numbering starts at 1 again, so file system ids and watch ids from before an init() must not
    // be used after it.
    last_id_ = 0;
    journal_ = std::make_unique<ulmaro::journal>(*this);
}

// Also run by init() and the destructor, so it has to work on a table that is already empty.
void io_system::shutdown() {
    std::map<std::uint64_t, std::shared_ptr<abstract_file_system>> released;
    {
        std::lock_guard guard(access_lock_);
        released.swap(file_systems_);
        drive_change_callbacks_.clear();
        journal_.reset();
    }
    // Released outside the lock: a file system's watch thread may be inside a callback
    // that asks io_system something, and is waited for while the file system goes.
    released.clear();
    usage_.stop();
}

std::uint64_t io_system::add_file_system(std::shared_ptr<abstract_file_system> fs) {
    std::lock_guard guard(access_lock_);
    // Ids grow and the map is ordered by id, so the file system added first is asked first and
    // wins where two could answer.
    const std::uint64_t id = ++last_id_;
    file_systems_.emplace(id, std::move(fs));
    return id;
}

bool io_system::remove_file_system(std::uint64_t id) {
    std::shared_ptr<abstract_file_system> released;
    {
        std::lock_guard guard(access_lock_);
        // Only an id that was not handed out yet is refused: after two additions, 3 answers false,
        // while removing 1 a second time still answers true.
        if (id > last_id_) {
            return false;
        }
        const auto found = file_systems_.find(id);
        if (found != file_systems_.end()) {
            released = std::move(found->second);
            file_systems_.erase(found);
        }
    }
    // Released outside the lock, as in shutdown.
    released.reset();
    return true;
}

// The lock is held while each file system is asked, so `ask` must not lead back into a call here
// that takes it. Methods that call this several times take the lock anew each time, and the table
// may change in between. `none` is returned when no answer is wanted, also for an empty table.
template <typename Result, typename Ask, typename Wanted>
Result io_system::first_answer(Result none, Ask ask, Wanted wanted) {
    std::lock_guard guard(access_lock_);
    for (auto &[id, fs] : file_systems_) {
        Result answer = ask(*fs);
        if (wanted(answer)) {
            return answer;
        }
    }
    return none;
}

namespace {

const auto is_true = [](bool answer) { return answer; };
// Works for pointers and optionals alike: an optional counts once it holds a value, whatever that
// value is.
const auto is_set = [](const auto &answer) { return static_cast<bool>(answer); };

} // namespace

bool io_system::path_exists(const common::guest_path &path) {
    return first_answer(false, [&](abstract_file_system &fs) { return fs.exists(path); }, is_true);
}

std::unique_ptr<file> io_system::open_path(const common::guest_path &path, std::uint32_t mode) {
    std::unique_ptr<file> opened = first_answer(std::unique_ptr<file>{},
        [&](abstract_file_system &fs) { return fs.open_file(path, mode); }, is_set);
    // What a file held that the open emptied leaves its drive's figure.
    if (opened && opened->bytes_emptied()) {
        // Looked up only now, with first_answer's lock released, because writable_drive_of() takes
        // it again. A file that held 8192 bytes lowers the drive's figure by 8192.
        if (const auto found = writable_drive_of(path)) {
            usage_.changed(found->first, found->second.real_path, -static_cast<std::int64_t>(opened->bytes_emptied()));
        }
    }
    return opened;
}

std::unique_ptr<directory> io_system::open_directory(const common::guest_path &path, uid_triple uids,
    std::uint32_t attrib) {
    return first_answer(std::unique_ptr<directory>{},
        [&](abstract_file_system &fs) { return fs.open_directory(path, uids, attrib); }, is_set);
}

std::optional<common::guest_path> io_system::first_entry_matching(const common::guest_path &pattern) {
    std::unique_ptr<directory> listing = open_directory(pattern);
    std::optional<ulmaro::entry_info> entry = listing ? listing->get_next_entry() : std::nullopt;
    // A listing that could not be opened and one without entries both end as nothing.
    if (!entry) {
        return std::nullopt;
    }
    return entry->full_path;
}

// Sizes are measured before the move, since afterwards the source path is gone and the replaced
// file's bytes can't be asked for. For 12288 bytes moved from one drive to another over a file of
// 4096, the source's figure falls by 12288 and the target's rises by 12288, then falls by 4096. A
// failed move changes no figure.
bool io_system::move_entry(const common::guest_path &from, const common::guest_path &to) {
    // A file moved to another drive takes what it holds along; one moved over another file
    // frees what that held.
    const std::optional<std::pair<drive_number, drive>> source = writable_drive_of(from);
    const std::optional<std::pair<drive_number, drive>> target = writable_drive_of(to);
    const std::optional<std::string> host_from = source ? host_path_of(from) : std::nullopt;
    const std::optional<std::string> host_to = target ? host_path_of(to) : std::nullopt;
    const auto held_at = [](const std::optional<std::string> &host) {
        return host ? common::allocated_bytes(common::host_path(*host)) : 0;
    };
    // Nonzero only when both drives were found, which is what lets the code below dereference
    // them; a move within one drive leaves its total alone.
    const std::uint64_t moving = source && target && source->first != target->first ? held_at(host_from) : 0;
    // A file renamed onto its own name in another case replaces nothing.
    const std::uint64_t replaced = host_to != host_from ? held_at(host_to) : 0;
    const bool moved = first_answer(false, [&](abstract_file_system &fs) { return fs.move(from, to); }, is_true);
    if (moved && moving) {
        usage_.changed(source->first, source->second.real_path, -static_cast<std::int64_t>(moving));
        usage_.changed(target->first, target->second.real_path, static_cast<std::int64_t>(moving));
    }
    if (moved && replaced) {
        usage_.changed(target->first, target->second.real_path, -static_cast<std::int64_t>(replaced));
    }
    return moved;
}

std::optional<entry_info> io_system::entry_info(const common::guest_path &path) {
    // The type is written with its namespace because the method of the same name hides it inside
    // the class.
    return first_answer(std::optional<ulmaro::entry_info>{},
        [&](abstract_file_system &fs) { return fs.entry_info(path); }, is_set);
}

bool io_system::is_dir(const common::guest_path &path) {
    const auto info = entry_info(path);
    return info && info->type == io_component_type::dir;
}

std::optional<common::guest_path> io_system::rom_entry_name_by_address(const common::guest_path &dir,
    std::uint32_t address) {
    return first_answer(std::optional<common::guest_path>{},
        [&](abstract_file_system &fs) { return fs.rom_entry_name_by_address(dir, address); }, is_set);
}

bool io_system::is_entry_in_rom(const common::guest_path &path) {
    // Only an answer of exactly 3 counts; with any other the next file system is asked.
    return first_answer(false, [&](abstract_file_system &fs) { return fs.is_entry_in_rom(path) == 3; }, is_true);
}

bool io_system::remove_entry(const common::guest_path &path, bool *in_use) {
    // What a removed file held leaves its drive's figure.
    const std::optional<std::pair<drive_number, drive>> found = writable_drive_of(path);
    const std::optional<std::string> host = found ? host_path_of(path) : std::nullopt;
    // Measured before the removal, while the host file can still be found by its path.
    const std::uint64_t taken = host ? common::allocated_bytes(common::host_path(*host)) : 0;
    // One flag goes to each file system asked. The caller's in_use is written on success too, as
    // false, so it need not be set beforehand.
    bool held = false;
    const bool removed =
        first_answer(false, [&](abstract_file_system &fs) { return fs.remove_entry(path, held); }, is_true);
    if (in_use) {
        *in_use = !removed && held;
    }
    if (removed && taken) {
        usage_.changed(found->first, found->second.real_path, -static_cast<std::int64_t>(taken));
    }
    return removed;
}

bool io_system::make_dir(const common::guest_path &path) {
    return first_answer(false, [&](abstract_file_system &fs) { return fs.make_dir(path); }, is_true);
}

bool io_system::make_dirs(const common::guest_path &path) {
    return first_answer(false, [&](abstract_file_system &fs) { return fs.make_dirs(path); }, is_true);
}

std::optional<drive> io_system::drive_info(drive_number drv) {
    return first_answer(std::optional<drive>{}, [&](abstract_file_system &fs) { return fs.drive_info(drv); },
        is_set);
}

std::vector<common::host_path> io_system::drive_folders(bool writable_only) {
    std::vector<common::host_path> folders;
    for (std::int32_t drive = drive_a; drive < drive_count; drive++) {
        // Each drive is a separate question with its own lock, so the list is not a snapshot if
        // drives are mounted meanwhile.
        if (const std::optional<ulmaro::drive> info = drive_info(static_cast<drive_number>(drive))) {
            const bool writable = info->media != drive_media::rom && !(info->attribute & write_protected);
            if (!info->real_path.empty() && (writable || !writable_only)) {
                folders.emplace_back(info->real_path);
            }
        }
    }
    return folders;
}

std::optional<drive_space> io_system::space_of(drive_number drv, bool fresh) {
    const std::optional<drive> info = drive_info(drv);
    if (!info) {
        return std::nullopt;
    }
    // Used and total are set to the same amount, so the drive shows a size but no room. A drive
    // without a host folder is treated the same way.
    if (info->media == drive_media::rom || (info->attribute & write_protected) || info->real_path.empty()) {
        drive_space full;
        full.used = nominal_free_room;
        full.set_size = nominal_free_room;
        return full;
    }
    return usage_.space(drv, info->real_path, (info->attribute & removable) != 0, memory_card_size_.load(), fresh);
}

// Takes the drive from a leading letter and colon; a path without them gives -1 and no drive. The
// range is checked before the number is cast to a drive. The drive is returned by value, so the
// caller's copy outlives an unmount.
std::optional<std::pair<drive_number, drive>> io_system::writable_drive_of(const common::guest_path &path) {
    const std::u16string &text = path.text();
    const std::int32_t number = text.size() >= 2 && text[1] == u':' ? char16_to_drive(text[0]) : -1;
    if (number < drive_a || number >= drive_count) {
        return std::nullopt;
    }
    const auto drv = static_cast<drive_number>(number);
    std::optional<drive> info = drive_info(drv);
    if (!info || info->media == drive_media::rom || (info->attribute & write_protected) || info->real_path.empty()) {
        return std::nullopt;
    }
    return std::pair{drv, std::move(*info)};
}

std::optional<room_refusal> io_system::resize_room(const common::guest_path &path, std::uint64_t from,
    std::uint64_t to) {
    // A drive met before is not looked up again: a write that grows a file, most often within
    // its last block, costs a lock and a sum.
    const std::u16string &text = path.text();
    const std::int32_t number = text.size() >= 2 && text[1] == u':' ? char16_to_drive(text[0]) : -1;
    if (number < drive_a || number >= drive_count) {
        return std::nullopt;
    }
    // Two optionals are nested here. The outer one is empty when the drive is not known yet, and
    // the slower path below runs; when it is set, the inner one is the answer, and nothing there
    // means the room was found.
    if (auto known = usage_.resize_known(static_cast<drive_number>(number), memory_card_size_.load(), from, to)) {
        return *known;
    }
    const auto found = writable_drive_of(path);
    if (!found) {
        return std::nullopt;
    }
    const auto &[drv, info] = *found;
    return usage_.resize(drv, info.real_path, (info.attribute & removable) != 0, memory_card_size_.load(), from, to);
}

void io_system::set_memory_card_size(std::uint64_t bytes) {
    // Atomic, so resize_room() and space_of() read it without access_lock_; the next question
    // about room uses the new size.
    memory_card_size_ = bytes;
}

std::optional<std::string> io_system::host_path_of(const common::guest_path &path) {
    return first_answer(std::optional<std::string>{},
        [&](abstract_file_system &fs) { return fs.host_path_of(path); }, is_set);
}

bool io_system::mount_host_dir(drive_number drv, drive_media media, std::uint32_t attrib,
    const std::string &host_folder) {
    std::unique_lock lock(access_lock_);
    for (auto &[id, fs] : file_systems_) {
        if (fs->mount_volume(drv, media, attrib, host_folder)) {
            // Forgotten before the callbacks run, so that one asking for room does not get figures
            // kept for what the letter stood for before.
            usage_.forget(drv);
            notify_drive_change(lock, drv, drive_action::mount);
            // The loop must end here: notify_drive_change() released the lock, and the table being
            // walked may have changed.
            return true;
        }
    }
    return false;
}

bool io_system::unmount(drive_number drv) {
    std::unique_lock lock(access_lock_);
    for (auto &[id, fs] : file_systems_) {
        if (fs->unmount(drv)) {
            usage_.forget(drv);
            // The drive is already gone from its file system when the callbacks hear of it.
            notify_drive_change(lock, drv, drive_action::unmount);
            return true;
        }
    }
    return false;
}

std::int64_t io_system::watch_directory(const common::guest_path &path, common::directory_watch_callback callback,
    void *userdata, std::uint32_t events) {
    std::lock_guard guard(access_lock_);
    for (auto &[id, fs] : file_systems_) {
        // The callback is passed as a copy and not moved, because a file system that answers -1
        // leaves it needed for the next one.
        const std::int64_t watch = fs->watch_directory(path, callback, userdata, events);
        if (watch != -1) {
            // Watch 5 of file system 2 becomes 0x200000005; unwatch_directory() splits it again.
            // The mask keeps the watch's upper bits out of the file system's half.
            return static_cast<std::int64_t>((id << 32) | (static_cast<std::uint64_t>(watch) & 0xFFFFFFFFu));
        }
    }
    return -1;
}

bool io_system::unwatch_directory(std::int64_t id) {
    std::shared_ptr<abstract_file_system> fs;
    {
        std::lock_guard guard(access_lock_);
        const auto found = file_systems_.find(static_cast<std::uint64_t>(id) >> 32);
        if (found == file_systems_.end()) {
            return false;
        }
        // This reference keeps the file system alive through the unwatch below, even if another
        // thread removes it from the table meanwhile.
        fs = found->second;
    }
    // Asked without the lock: unwatch waits for a running change callback of the watch, and
    // that callback may be waiting for the lock itself.
    return fs->unwatch(static_cast<std::int64_t>(static_cast<std::uint64_t>(id) & 0xFFFFFFFFu));
}

// Reaches only the file systems present now; one added later is not told the code.
void io_system::set_firmware_code(const std::string &code) {
    std::lock_guard guard(access_lock_);
    for (auto &[id, fs] : file_systems_) {
        fs->set_firmware_code(code);
    }
}

void io_system::set_epoc_version(epocver version) {
    std::lock_guard guard(access_lock_);
    for (auto &[id, fs] : file_systems_) {
        fs->set_epoc_version(version);
    }
}

bool io_system::set_memory_system(loader::guest_memory *memory) {
    std::lock_guard guard(access_lock_);
    bool kept = false;
    for (auto &[id, fs] : file_systems_) {
        // The call stands left of the || so that each file system is given the memory, even after
        // an earlier one kept it.
        kept = fs->set_memory_system(memory) || kept;
    }
    return kept;
}

void io_system::run_reserved_hooks() {
    std::lock_guard guard(access_lock_);
    for (auto &[id, fs] : file_systems_) {
        fs->reserved_hook();
    }
}

// Takes the first freed place before growing the list: with three registered and 2 unregistered,
// the next gets 2. An empty function marks a free place, so the callback passed in must not be
// empty.
std::uint64_t io_system::register_drive_change_callback(drive_change_callback callback, void *userdata) {
    std::lock_guard guard(access_lock_);
    for (std::size_t i = 0; i < drive_change_callbacks_.size(); i++) {
        if (!drive_change_callbacks_[i].first) {
            drive_change_callbacks_[i] = {std::move(callback), userdata};
            return i + 1;
        }
    }
    drive_change_callbacks_.emplace_back(std::move(callback), userdata);
    return drive_change_callbacks_.size();
}

bool io_system::unregister_drive_change_callback(std::uint64_t id) {
    std::lock_guard guard(access_lock_);
    if (id == 0 || id > drive_change_callbacks_.size()) {
        return false;
    }
    // Emptied and not erased, since erasing would shift the later entries and change their ids.
    drive_change_callbacks_[id - 1].first = nullptr;
    return true;
}

// The lock must be held on entry and is held again on return, but what it guards may have changed.
// Because the callback is copied before the unlock, one unregistered by another thread at that
// moment can still run once.
void io_system::notify_drive_change(std::unique_lock<std::mutex> &lock, drive_number drv, drive_action action) {
    // Callbacks that lengthen the list during the round are not called in it; the second bound in
    // the loop covers a list that was cleared by shutdown() while the lock was released.
    const std::size_t count = drive_change_callbacks_.size();
    for (std::size_t i = 0; i < count && i < drive_change_callbacks_.size(); i++) {
        if (!drive_change_callbacks_[i].first) {
            continue;
        }
        // A copy, so that the callback may unregister itself or grow the list while it runs.
        auto [callback, userdata] = drive_change_callbacks_[i];
        lock.unlock();
        callback(userdata, drv, action);
        lock.lock();
    }
}

} // namespace ulmaro

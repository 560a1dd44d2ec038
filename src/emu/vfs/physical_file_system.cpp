/*
 * Serves guest file, folder, mount and watch requests from host folders. Requests that name a
 * guest path turn it into a host path through resolve_host_path, which needs the drive to be
 * mounted first, and then act on the host. Opens with the pooled mode, moves and removals also
 * involve the descriptor pool, because a pooled file may have to open its host file again by name.
 * The spellings found on the host are cached; mounting, unmounting and a change of firmware code
 * or OS version drop that cache, since each can change where a guest path leads. Watches are
 * listed by drive so that unmounting can end them.
 */
#include "vfs/physical_file_system.h"

#include <algorithm>

#include "common/checked_join.h"
#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/strings.h"
#include "vfs/physical_file.h"

namespace ulmaro {

namespace {

const std::u16string eka1_libs = u"\\system\\libs";
const std::u16string eka1_programs = u"\\system\\programs";
const std::u16string eka2_bin = u"\\sys\\bin";

// The names are folded already: the path's key, folded unit for unit, is compared with them.
bool leading_units_equal(const common::guest_path &path, std::size_t at, const std::u16string &wanted) {
    const std::u16string &key = path.key();
    // The size test has to come first: compare throws std::out_of_range when `at` lies past the
    // end of the key, as it would for an empty path.
    return key.size() >= at + wanted.size() && key.compare(at, wanted.size(), wanted) == 0;
}

// Gives 0 for A up to 25 for Z in either case, so "C:" gives 2, and -1 for an empty root or one
// that does not begin with a letter. Callers must rule out -1 before using it as an index.
int drive_of(const common::guest_path &root_name) {
    if (root_name.empty()) {
        return -1;
    }
    const char16_t letter = root_name.text()[0];
    if (letter >= u'A' && letter <= u'Z') {
        return letter - u'A';
    }
    if (letter >= u'a' && letter <= u'z') {
        return letter - u'a';
    }
    return -1;
}

bool ends_with_separator(const std::string &text) {
    // back() on an empty string is undefined, so emptiness is tested first.
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

} // namespace

bool names_eka1_folder(const common::guest_path &path) {
    // Offset 2 steps over the drive letter and its colon.
    return leading_units_equal(path, 2, eka1_libs) || leading_units_equal(path, 2, eka1_programs);
}

common::guest_path alias_eka1_folders(const common::guest_path &path) {
    const std::u16string *folder = leading_units_equal(path, 2, eka1_libs) ? &eka1_libs
        : leading_units_equal(path, 2, eka1_programs)                      ? &eka1_programs
                                                                           : nullptr;
    if (!folder) {
        return path;
    }
    // The match was made on the folded key but the replacement is made in the original text. That
    // works because folding keeps every unit in its place. For "c:\System\Libs\a.dll", the 12
    // units from offset 2 are replaced, giving "c:\sys\bin\a.dll"; the rest keeps its case.
    std::u16string text = path.text();
    text.replace(2, folder->size(), eka2_bin);
    return common::guest_path(std::move(text));
}

// An empty firmware code is accepted here, but paths on ROM drives then resolve to nothing until
// set_firmware_code supplies one.
physical_file_system::physical_file_system(epocver version, const std::string &firmware_code,
    std::shared_ptr<host_descriptor_pool> descriptors)
    : firmware_code_(firmware_code)
    , epoc_version_(version)
    , descriptors_(std::move(descriptors)) {}

std::shared_ptr<abstract_file_system> create_physical_file_system(epocver version, const std::string &firmware_code) {
    return std::make_shared<physical_file_system>(version, firmware_code);
}

// The result points into drive_slots_, so it must not outlive this file system. A slot that was
// unmounted keeps its old record, which is why the mounted flag is tested and not the record.
physical_file_system::drive_slot *physical_file_system::slot_of(const common::guest_path &path) {
    const int drv = drive_of(path.root_name());
    if (drv < 0 || drv >= drive_count || !drive_slots_[drv].mounted) {
        return nullptr;
    }
    return &drive_slots_[drv];
}

// Tries the cheapest answer first: the guest's own spelling, then a cached one, then a walk of the
// host tree. The host path returned need not exist, and make_dir, make_dirs and the target of a
// move depend on that, so callers that need an existing entry must check for themselves.
std::optional<std::string> physical_file_system::resolve_host_path(const common::guest_path &path, bool *is_root) {
    const common::guest_path root_name = path.root_name();
    int depth = 0;
    const auto relative = common::drive_relative_text(path.text(), root_name.text().size(), &depth);
    if (!relative) {
        return std::nullopt;
    }
    // Written only once the path has a valid relative text; an earlier return leaves the caller's
    // flag alone, so callers set it to false beforehand.
    if (is_root) {
        *is_root = depth == 0;
    }
    drive_slot *slot = slot_of(path);
    if (!slot) {
        return std::nullopt;
    }

    common::host_path base(slot->record.real_path);
    // A ROM drive has one subfolder per firmware code, named in lower case: with the folder
    // "roms/" and the code "ABC", files are looked up under "roms/abc".
    if (slot->record.media == drive_media::rom) {
        if (firmware_code_.empty()) {
            LOG_ERROR(vfs, "IO error: No device has been set for the emulator.");
            return std::nullopt;
        }
        auto device = common::checked_join(base, common::lowercase_string(firmware_code_));
        if (!device) {
            return std::nullopt;
        }
        base = *device;
    }

    // The "x:" is a placeholder for the drive, there because alias_eka1_folders expects the folder
    // names to start at offset 2. It is cut off again before anything is joined to the host
    // folder.
    common::guest_path guest_relative(u"x:" + *relative);
    if (epoc_version_ > epoc81a) {
        guest_relative = alias_eka1_folders(guest_relative);
    }
    const std::u16string &rel_text = guest_relative.text();
    std::u16string_view inside(rel_text);
    inside.remove_prefix(2);
    // What is joined to the base must be relative, so "\sys\bin" becomes "sys\bin".
    while (!inside.empty() && common::is_separator_u16(inside.front())) {
        inside.remove_prefix(1);
    }

    const auto candidate = common::checked_join(base, inside);
    if (!candidate) {
        return std::nullopt;
    }
    if (common::exists(*candidate)) {
        return candidate->string();
    }
    std::u16string key = guest_relative.key();
    // The real drive letter replaces the placeholder, taken from the slot's index: slot 2 gives
    // 'c'. Without it, the same relative path on two drives would share one cache entry.
    key[0] = static_cast<char16_t>(u'a' + (slot - drive_slots_.data()));
    if (auto cached = cached_mapping(key)) {
        return cached;
    }
    const auto mapped = common::checked_map_guest_path_to_host(base, common::guest_path(rel_text.substr(2)));
    if (!mapped) {
        return std::nullopt;
    }
    // A path that does not exist yet is returned but not remembered, since cached_mapping would
    // turn it down anyway until something is created there.
    if (common::exists(*mapped)) {
        remember_mapping(std::move(key), mapped->string());
    }
    return mapped->string();
}

// Mapping walks the host tree folder by folder; a found spelling is kept so that
// the next request for the same file costs one status query.
constexpr std::size_t max_mappings = 4096;

std::optional<std::string> physical_file_system::cached_mapping(const std::u16string &key) {
    // The text is copied out under the lock and the host is asked after it is released, so a slow
    // disk does not hold up other lookups. A stale entry stays in the map; the caller then maps
    // the path afresh and remember_mapping overwrites it.
    std::string host;
    {
        std::lock_guard guard(mapping_lock_);
        const auto found = mappings_.find(key);
        if (found == mappings_.end()) {
            return std::nullopt;
        }
        host = found->second;
    }
    if (!common::exists(common::host_path(host))) {
        return std::nullopt;
    }
    return host;
}

void physical_file_system::remember_mapping(std::u16string key, std::string host) {
    std::lock_guard guard(mapping_lock_);
    // No order of use is kept, so a full cache is emptied as a whole. That costs only repeated
    // walks, as each entry can be found again.
    if (mappings_.size() >= max_mappings) {
        mappings_.clear();
    }
    mappings_.insert_or_assign(std::move(key), std::move(host));
}

// The keys hold just the drive letter and folded path, not the host folder, firmware code or OS
// version. Whatever changes one of those must call this, or old entries would lead to the wrong
// host file.
void physical_file_system::forget_mappings() {
    std::lock_guard guard(mapping_lock_);
    mappings_.clear();
}

bool physical_file_system::exists(const common::guest_path &path) {
    const auto host = resolve_host_path(path);
    return host && common::exists(common::host_path(*host));
}

bool physical_file_system::move(const common::guest_path &from, const common::guest_path &to) {
    bool from_root = false;
    bool to_root = false;
    const auto host_from = resolve_host_path(from, &from_root);
    const auto host_to = resolve_host_path(to, &to_root);
    if (!host_from || !host_to) {
        return false;
    }
    // A drive's root is its mounted host folder: moving it, or onto it, would move or
    // replace that folder.
    if (from_root || to_root) {
        LOG_ERROR(vfs, "Access denied: a drive's root folder can't be moved or replaced");
        return false;
    }
    // A file the move replaces keeps reading for those who hold it open.
    const bool replaces = *host_to != *host_from && common::exists(common::host_path(*host_to));
    // The rename is passed as a callback so that the pool runs it together with its own handling
    // of files open under either name. Any outcome but done, a refusal included, is reported as
    // false.
    return descriptors_->move_path(*host_from, *host_to, replaces, [&] {
        return common::move_file(common::host_path(*host_from), common::host_path(*host_to));
    }) == host_descriptor_pool::path_change::done;
}

// Accepts ROM media, which mount_volume turns down. A drive that is already mounted is left as it
// is, so it must be unmounted before its folder can change.
bool physical_file_system::mount_slot(drive_number drv, drive_media media, std::uint32_t attrib,
    const std::string &host_folder) {
    if (drv < 0 || drv >= drive_count) {
        return false;
    }
    std::lock_guard guard(mount_lock_);
    drive_slot &slot = drive_slots_[drv];
    if (slot.mounted) {
        return false;
    }
    slot.record.attribute = attrib;
    slot.record.type = io_component_type::drive;
    // Drive 2 gets the root "c:", the reverse of what drive_of computes.
    slot.record.root = common::guest_path(std::u16string{static_cast<char16_t>(u'a' + drv), u':'});
    slot.record.media = media;
    slot.record.real_path = ends_with_separator(host_folder) ? host_folder : host_folder + '/';
    slot.mounted = true;
    forget_mappings();
    return true;
}

bool physical_file_system::mount_volume(drive_number drv, drive_media media, std::uint32_t attrib,
    const std::string &host_folder) {
    if (media == drive_media::rom) {
        return false;
    }
    return mount_slot(drv, media, attrib, host_folder);
}

bool physical_file_system::unmount(drive_number drv) {
    if (drv < 0 || drv >= drive_count || !drive_slots_[drv].mounted) {
        return false;
    }
    // Only the flag changes: slot_of and drive_info stop answering for the drive, while files
    // already open are not touched.
    drive_slots_[drv].mounted = false;
    forget_mappings();
    std::lock_guard guard(watch_lock_);
    if (watcher_) {
        // Dropped without waiting: this runs under io_system's lock, which a running change
        // callback may be waiting for. The owner's own unwatch later waits for that call.
        for (const std::int64_t id : drive_watches_[drv]) {
            // The cast loses nothing, because watch_directory stored ids that came from the
            // watcher as 32-bit values.
            watcher_->drop(static_cast<std::int32_t>(id));
        }
    }
    drive_watches_[drv].clear();
    return true;
}

std::unique_ptr<file> physical_file_system::open_file(const common::guest_path &path, std::uint32_t mode) {
    // A path without a drive skips this block and still fails below, as resolve_host_path finds no
    // slot for it.
    if (!path.root_name().empty()) {
        drive_slot *slot = slot_of(path);
        if (!slot) {
            return nullptr;
        }
        // Checked before the host file is opened, since opening for writing can already create or
        // empty it.
        if ((mode & (write_mode | append_mode)) && (slot->record.attribute & write_protected)) {
            // The path has not been checked yet, so it may not convert to UTF-8.
            std::string shown;
            try {
                shown = path.string();
            } catch (const std::exception &) {
                shown = "a path that is not valid UTF-16";
            }
            LOG_ERROR(vfs, "Request to open {} with write mode, but the drive is write-protected!", shown);
            return nullptr;
        }
    }
    const auto host = resolve_host_path(path);
    if (!host) {
        return nullptr;
    }
    auto opened = std::make_unique<physical_file>();
    // init returns nothing, so its success is read from is_open afterwards. Without the pooled
    // flag the file gets no pool and keeps a descriptor of its own.
    opened->init(path, *host, static_cast<std::int32_t>(mode), (mode & pooled_descriptor_mode) ? descriptors_ : nullptr);
    // A folder opens for reading on this host, but is no file.
    if (!opened->is_open() || opened->is_directory()) {
        return nullptr;
    }
    return opened;
}

std::unique_ptr<directory> physical_file_system::open_directory(const common::guest_path &path, uid_triple uids,
    std::uint32_t attrib) {
    const std::u16string &text = path.text();
    std::string pattern = "*";
    common::guest_path folder = path;
    // Whatever follows the last separator is the name pattern. "c:\data\*.txt" lists "c:\data\"
    // with "*.txt", and "c:\data\" lists everything in it, but "c:\data" lists the drive's root
    // with the pattern "data".
    const std::size_t last = text.find_last_of(u"\\/");
    if (last != std::u16string::npos && last + 1 < text.size()) {
        // A pattern cut short of a unit would match names it does not.
        std::optional<std::string> converted =
            common::utf16_to_utf8_lossless(std::u16string_view(text).substr(last + 1));
        if (!converted) {
            return nullptr;
        }
        pattern = std::move(*converted);
        folder = common::guest_path(text.substr(0, last + 1));
    }
    bool is_root = false;
    const auto host = resolve_host_path(folder, &is_root);
    if (!host) {
        return nullptr;
    }
    if (is_root) {
        folder = folder.root_path();
    }
    if (!common::exists(common::host_path(*host))) {
        return nullptr;
    }
    // The listing keeps a reference to this file system and must not outlive it.
    return std::make_unique<physical_directory>(*this, *host, folder, pattern, attrib, uids);
}

std::optional<common::guest_path> physical_file_system::rom_entry_name_by_address(const common::guest_path &,
    std::uint32_t) {
    return std::nullopt;
}

std::optional<entry_info> physical_file_system::entry_info(const common::guest_path &path) {
    const auto host = resolve_host_path(path);
    if (!host) {
        return std::nullopt;
    }
    return entry_info_at(path, *host);
}

std::optional<entry_info> physical_file_system::entry_info_at(const common::guest_path &path, const std::string &host) {
    // One status query answers for type, size and time: listings ask this of every entry.
    const std::optional<common::entry_status> status = common::get_entry_status(common::host_path(host));
    if (!status) {
        return std::nullopt;
    }
    ulmaro::entry_info info;
    if (status->type == common::file_type::directory) {
        info.type = io_component_type::dir;
        info.size = 0;
    } else {
        info.type = io_component_type::file;
        // A negative size would turn into a huge number when cast to unsigned, -1 becoming 2^64 -
        // 1, so it is reported as 0. The time below is treated the same way.
        info.size = status->size < 0 ? 0 : static_cast<std::uint64_t>(status->size);
    }
    info.last_write = status->modified < 0 ? 0 : static_cast<std::uint64_t>(status->modified);
    // The attributes are those of the drive, not the host file's own permissions. Without a
    // mounted drive they keep their default.
    if (const drive_slot *slot = slot_of(path)) {
        info.attribute = slot->record.attribute;
    }
    // The name comes from the guest path as it was asked for, so its case may differ from the
    // host's spelling.
    info.name = path.filename();
    info.full_path = path;
    info.host_path = host;
    return info;
}

// Answers 0 for every path, also on drives mounted with ROM media.
std::int32_t physical_file_system::is_entry_in_rom(const common::guest_path &) {
    return 0;
}

bool physical_file_system::remove_entry(const common::guest_path &path, bool &in_use) {
    bool is_root = false;
    const auto host = resolve_host_path(path, &is_root);
    if (!host) {
        return false;
    }
    if (is_root) {
        LOG_ERROR(vfs, "Access denied: a drive's root folder can't be removed");
        return false;
    }
    // Whoever holds the file open reads on after its name is gone.
    const host_descriptor_pool::path_change removed =
        descriptors_->remove_path(*host, [&] { return common::remove(common::host_path(*host)); });
    // Tells a refusal by the pool from any other failure. The returns above leave in_use unset, so
    // the caller has to initialise it.
    in_use = removed == host_descriptor_pool::path_change::refused;
    return removed == host_descriptor_pool::path_change::done;
}

bool physical_file_system::make_dir(const common::guest_path &path) {
    const auto host = resolve_host_path(path);
    if (!host) {
        return false;
    }
    // Made only when it was not there before and is a directory now.
    const common::host_path folder(*host);
    if (common::exists(folder)) {
        return false;
    }
    common::create_directory(folder);
    // The host is asked for the result, so a folder that could not be created shows up here as
    // false.
    return common::is_dir(folder);
}

bool physical_file_system::make_dirs(const common::guest_path &path) {
    const auto host = resolve_host_path(path);
    if (!host) {
        return false;
    }
    const common::host_path folder(*host);
    common::create_directories(folder);
    // Unlike make_dir, a folder that was there already counts as success; a plain file of that
    // name does not.
    return common::is_dir(folder);
}

std::optional<drive> physical_file_system::drive_info(drive_number drv) {
    if (drv < 0 || drv >= drive_count || !drive_slots_[drv].mounted) {
        return std::nullopt;
    }
    return drive_slots_[drv].record;
}

void physical_file_system::set_firmware_code(const std::string &code) {
    // Takes effect with the next path resolved on a ROM drive; files already open stay on the old
    // device's folder.
    firmware_code_ = code;
    forget_mappings();
}

void physical_file_system::set_epoc_version(epocver version) {
    epoc_version_ = version;
    forget_mappings();
}

std::optional<std::string> physical_file_system::host_path_of(const common::guest_path &path) {
    return resolve_host_path(path);
}

std::int64_t physical_file_system::watch_directory(const common::guest_path &path,
    common::directory_watch_callback callback, void *userdata, std::uint32_t events) {
    const auto host = host_path_of(path);
    if (!host) {
        return -1;
    }
    // Resolving succeeded, so the path has a mounted drive and this is a valid drive number, not
    // -1.
    const int drv = drive_of(path.root_name());
    std::lock_guard guard(watch_lock_);
    if (!watcher_) {
        watcher_ = std::make_unique<common::directory_watcher>();
    }
    // The watcher answers 0 when the host refuses the watch: that is a failure, not an id.
    const std::int32_t id = watcher_->watch(common::host_path(*host), std::move(callback), userdata, events);
    if (id <= 0) {
        return -1;
    }
    // Kept by drive so that unmount can drop the watch without its owner.
    drive_watches_[drv].push_back(id);
    return id;
}

bool physical_file_system::unwatch(std::int64_t id) {
    common::directory_watcher *watcher = nullptr;
    {
        std::lock_guard guard(watch_lock_);
        watcher = watcher_.get();
    }
    // The watcher, once made, lives as long as this file system; its unwatch may wait for a
    // running callback, which may itself be watching or unwatching here.
    if (!watcher || !watcher->unwatch(static_cast<std::int32_t>(id))) {
        return false;
    }
    std::lock_guard guard(watch_lock_);
    // An id does not tell its drive, so every list is searched. Finding nothing is no failure:
    // unmount may have cleared the list already.
    for (auto &[drv, ids] : drive_watches_) {
        const auto found = std::find(ids.begin(), ids.end(), id);
        if (found != ids.end()) {
            ids.erase(found);
        }
    }
    return true;
}

bool physical_file_system::set_memory_system(loader::guest_memory *) {
    // The memory is not used or kept, and false tells the caller so.
    return false;
}

} // namespace ulmaro

/*
 * Keeps the registry of installed applications and fills it from the registration files on the
 * guest's drives. The first query runs load_on_first_use, which finds the bitmap and file servers
 * and calls rescan_registries; this gathers candidate files per drive, and load_candidates reads
 * them on the worker pool. Each worker parses one file and hands its record to add_registration,
 * which settles duplicates. Later drive changes load or remove one drive. The registry_lock guards
 * the list, which must be sorted by UID again after a load because lookups search it by halves.
 */
#include "services/applist/applist_server.h"

#include <algorithm>
#include <exception>

#include "common/cvt.h"
#include "common/log.h"
#include "common/names.h"
#include "kernel/kernel.h"
#include "loader/rsc.h"
#include "services/applist/fbs_icon_bitmaps.h"
#include "services/applist/icon_bitmaps.h"
#include "services/applist/registration_readers.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/fbs/fbs_server.h"
#include "services/fs/fs_server.h"
#include "services/window/fbs_bitmap_port.h"
#include "utils/lang_file.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t open_read_binary = 0x900;
constexpr std::uint32_t list_files_only = 1;
constexpr std::uint32_t list_directories_only = 2;

std::u16string drive_root(std::int32_t drive) {
    return std::u16string(1, drive_to_char16(drive)) + u":\\";
}

} // namespace

// The tests run from the newest version down, so each one only needs its lower bound: 7 and above
// give 0, 6 gives -1, 5 and 4 give -2, and anything lower gives -3.
std::int32_t applist_legacy_level(std::int32_t version) {
    if (version >= 7) {
        return 0;
    }
    if (version == 6) {
        return -1;
    }
    if (version >= 4) {
        return -2;
    }
    return -3;
}

applist_server::applist_server(kernel_system *kern, system *sys, std::size_t workers)
    : typical_server(kern, sys, get_app_list_server_name_by_epocver(kern->get_epoc_version()))
    , loader_pool_(workers) {}

applist_server::~applist_server() {
    // The callback captures this server, so it must be gone before the server is. The pointer is
    // null when no scan ever registered one. Waiting for the pool then keeps running jobs from
    // using members that are being destroyed.
    if (callback_io_) {
        callback_io_->unregister_drive_change_callback(drive_change_callback_id);
    }
    loader_pool_.wait();
}

std::int32_t applist_server::legacy_level() const {
    return applist_legacy_level(get_kernel()->get_epoc_version());
}

void applist_server::connect(ipc_context &ctx) {
    // Without a client version no session is made, and the request is completed here.
    if (get_client_version(ctx)) {
        create_session<applist_session>(&ctx);
        return;
    }
    ctx.complete(0);
}

void applist_server::do_state(kernel::state_archive &archive) {
    typical_server::do_state(archive);
    archive.value(registrations);
    archive.value(host_launch_map);
    // The flags travel with the records because bit 0 decides whether the next query scans the
    // drives first.
    archive.raw(loaded_flags);
}

void applist_server::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    typical_server::collect_snapshot_values(values);
    for (const apa_app_registry &reg : registrations) {
        values.push_back(reg.info.uid);
        values.push_back(reg.last_modified);
    }
}

apa_app_registry *applist_server::get_registration(std::uint32_t uid) {
    std::unique_lock guard(registry_lock);
    if (!(loaded_flags & 1)) {
        // The lock is released for the load: its worker threads take registry_lock while this
        // thread waits for them, so holding it here would block both sides for good.
        guard.unlock();
        load_on_first_use();
        guard.lock();
    }
    // This search relies on the order made by sort_registrations. The pointer returned below leads
    // into the vector, so it is good only until the list next changes.
    const auto found = std::lower_bound(registrations.begin(), registrations.end(), uid,
        [](const apa_app_registry &reg, std::uint32_t wanted) { return reg.info.uid < wanted; });
    if (found == registrations.end() || found->info.uid != uid) {
        return nullptr;
    }
    return &*found;
}

std::vector<apa_app_registry> &applist_server::get_registrations() {
    // Loads before locking, for the same reason as get_registration.
    if (!(loaded_flags & 1)) {
        load_on_first_use();
    }
    std::lock_guard guard(registry_lock);
    return registrations;
}

// Needs registry_lock held. The bitmaps are released first because the record holds their handles.
// Erasing keeps the order of the other records, so no new sort is needed, but it invalidates
// iterators: search again after a call.
void applist_server::erase_record(std::vector<apa_app_registry>::iterator at) {
    epoc::apa::free_icon_bitmaps(fbs, at->icons);
    registrations.erase(at);
}

// Needs registry_lock held, which also guards added_files_ among the workers. False means that the
// record was not taken, and the caller still has to release any bitmaps it made for it.
bool applist_server::add_registration(const apa_app_registry &reg) {
    // Within a load a record of the same file exists only when the file was registered before
    // the load or was added by it (two candidates resolving to one language variant): the walk
    // is skipped for the others.
    bool may_exist = true;
    if (known_files_) {
        // A file unknown before the load is entered in added_files_ at its first arrival, so the
        // walk is skipped; at its second arrival the insertion fails and the walk finds the first
        // record.
        may_exist = known_files_->contains(reg.rsc_path.key()) || !added_files_.insert(reg.rsc_path.key()).second;
    }
    const auto same_file = !may_exist ? registrations.end()
                                      : std::find_if(registrations.begin(), registrations.end(),
                                            [&](const apa_app_registry &r) { return r.rsc_path == reg.rsc_path; });
    if (same_file != registrations.end()) {
        // The same file with the same time is already registered. With another time the new record
        // takes its place.
        if (same_file->last_modified == reg.last_modified) {
            return false;
        }
        erase_record(same_file);
    }
    // Records with UID 0 are not compared with each other, so several can stand side by side.
    if (reg.info.uid != 0) {
        const auto same_uid = std::find_if(registrations.begin(), registrations.end(),
            [&](const apa_app_registry &r) { return r.info.uid == reg.info.uid; });
        if (same_uid != registrations.end()) {
            const std::int32_t d = same_uid->drive;
            const std::int32_t e = reg.drive;
            // When just one of the two lies on Z, the other one wins, so an installed copy
            // replaces the one on Z. Otherwise the lower drive number wins, and on equal drives
            // the record already there: an existing 2 stays against a new 4, while an existing 4
            // gives way to a new 2.
            const bool keep_existing = ((d == drive_z) != (e == drive_z)) ? d != drive_z : e >= d;
            if (keep_existing) {
                return false;
            }
            erase_record(same_uid);
        }
    }
    // Appending breaks the UID order. The callers of load_candidates sort once after the whole
    // load instead of after each record.
    registrations.push_back(reg);
    return true;
}

// Needs registry_lock held, and has to run before the next lookup by UID once records were
// appended.
void applist_server::sort_registrations() {
    std::sort(registrations.begin(), registrations.end(),
        [](const apa_app_registry &a, const apa_app_registry &b) { return a.info.uid < b.info.uid; });
}

void applist_server::remove_registrations_on_drive(std::int32_t drive) {
    // The bitmaps are released in a pass of their own, while the records with their handles still
    // exist. The caller holds registry_lock.
    for (const apa_app_registry &reg : registrations) {
        if (reg.drive == drive) {
            epoc::apa::free_icon_bitmaps(fbs, reg.icons);
        }
    }
    std::erase_if(registrations, [drive](const apa_app_registry &reg) { return reg.drive == drive; });
}

bool applist_server::remove_registration(const common::guest_path &path) {
    std::lock_guard guard(registry_lock);
    // Compares with the path as resolved to its language, which is what the records of resource
    // files keep.
    const auto found = std::find_if(registrations.begin(), registrations.end(),
        [&](const apa_app_registry &reg) { return reg.rsc_path == path; });
    if (found == registrations.end()) {
        return false;
    }
    erase_record(found);
    return true;
}

void applist_server::add_host_launch_mapping(std::uint32_t uid, const std::u16string &command) {
    // The first command given for a UID stays; emplace leaves an existing entry alone.
    host_launch_map.emplace(uid, command);
}

const std::u16string *applist_server::host_launch_name(std::uint32_t uid) const {
    const auto found = host_launch_map.find(uid);
    return found == host_launch_map.end() ? nullptr : &found->second;
}

void applist_server::load_on_first_use() {
    kernel_system *kern = get_kernel();
    const std::int32_t version = kern->get_epoc_version();
    server *found_fbs = find_server_by_name(*kern, epoc::get_fbs_server_name_by_epocver(static_cast<epocver>(version)));
    // The server found may offer the bitmap interface itself or be the real one, which then gets
    // an adapter owned by this object. This has to come before the scan, since reading .aif icons
    // makes bitmaps through it.
    if (auto *bitmaps = dynamic_cast<icon_bitmaps *>(found_fbs)) {
        fbs = bitmaps;
    } else if (auto *real = dynamic_cast<fbs_server *>(found_fbs)) {
        fbs_adapter = std::make_unique<fbs_icon_bitmaps>(*real);
        fbs = fbs_adapter.get();
    }
    fs = find_server_by_name(*kern, epoc::get_fs_server_name_by_epocver(version));
    rescan_registries(kern->get_io_system());
    // Set even when the scan found no application, so that an empty registry is not scanned again
    // at each query.
    loaded_flags |= 1;
}

// Reads the candidates in parallel and returns whether any of them was loaded. A negative drive
// means that each file's drive is taken from the first letter of its path. The list is left
// unsorted.
bool applist_server::load_candidates(io_system *io, const std::vector<common::guest_path> &candidates,
    std::int32_t language, std::int32_t drive) {
    if (candidates.empty()) {
        return false;
    }
    std::atomic<bool> changed = false;
    const bool eka1 = get_kernel()->get_epoc_version() < 7;
    std::unordered_map<std::u16string, std::uint64_t> known;
    {
        // A copy of path keys and times is taken under the lock. Workers then only read it, so
        // most of their checks need no lock.
        std::lock_guard guard(registry_lock);
        known.reserve(registrations.size());
        for (const apa_app_registry &reg : registrations) {
            known.emplace(reg.rsc_path.key(), reg.last_modified);
        }
    }
    known_files_ = &known;
    added_files_.clear();
    const auto body = [&](std::size_t i) {
        const common::guest_path &path = candidates[i];
        const std::int32_t on = drive >= 0 ? drive : char16_to_drive(path.text().empty() ? u'a' : path.text()[0]);
        // One bad file must not end the files after it in the block.
        try {
            const bool loaded = eka1 ? load_aif_registration(io, path, on, language)
                                     : load_rsc_registration(io, path, on, language);
            if (loaded) {
                changed = true;
            }
        } catch (const std::exception &e) {
            LOG_ERROR(service_applist, "Registration {} could not be read: {}", path.string(), e.what());
        }
    };
    // Every block must have ended before this function goes on, as the workers use its local
    // variables by reference and known_files_ points at one of them. That pointer is cleared
    // before the map goes out of scope.
    for (std::future<void> &block : loader_pool_.submit_loop(candidates.size(), body)) {
        block.wait();
    }
    known_files_ = nullptr;
    added_files_.clear();
    localisable_reads_.clear();
    localisable_read_bytes_ = 0;
    return changed;
}

bool applist_server::rescan_registries(io_system *io) {
    LOG_INFO(service_applist, "Loading app registries");
    // The drives are probed only while none is known; afterwards the mount and unmount calls keep
    // the mask. Bit n stands for drive n, so drive 2 sets the value 4.
    if (drives_present == 0) {
        for (std::int32_t drv = drive_z; drv >= 0; drv--) {
            if (io->drive_info(static_cast<drive_number>(drv))) {
                drives_present |= 1u << drv;
            }
        }
    }
    bool changed = false;
    {
        std::lock_guard guard(registry_lock);
        const std::size_t before = registrations.size();
        // Records whose registration file has disappeared go first, with their bitmaps. The erase
        // gives the next position, so the iterator is advanced only when a record stays.
        for (auto at = registrations.begin(); at != registrations.end();) {
            if (!io->path_exists(at->rsc_path)) {
                epoc::apa::free_icon_bitmaps(fbs, at->icons);
                at = registrations.erase(at);
            } else {
                ++at;
            }
        }
        changed = registrations.size() != before;
    }
    // Gathering takes no lock and only collects paths. Workers may finish in another order than
    // the drives are listed here, so precedence between drives is left to add_registration.
    std::vector<common::guest_path> candidates;
    const bool eka1 = get_kernel()->get_epoc_version() < 7;
    for (std::int32_t drv = 0; drv <= drive_z; drv++) {
        if (drives_present & (1u << drv)) {
            if (eka1) {
                scan_aif_registrations(io, drv, candidates);
            } else {
                scan_rsc_registrations(io, drv, candidates);
            }
        }
    }
    if (load_candidates(io, candidates, get_kernel()->get_system_language())) {
        changed = true;
    }
    if (changed) {
        std::lock_guard guard(registry_lock);
        sort_registrations();
    }
    // An id of 0 means not yet registered. The test keeps a repeated scan from registering a
    // second callback.
    if (drive_change_callback_id == 0) {
        callback_io_ = io;
        drive_change_callback_id = io->register_drive_change_callback(
            [this](void *userdata, drive_number drv, drive_action action) {
                on_drive_change(static_cast<io_system *>(userdata), drv, action);
            },
            io);
    }
    LOG_INFO(service_applist, "Done loading!");
    return changed;
}

void applist_server::on_drive_change(io_system *io, drive_number drv, drive_action action) {
    // Also keeps the shifts below within the bits of the drive mask.
    if (drv < 0 || drv > drive_z) {
        return;
    }
    bool changed = false;
    if (action == drive_action::mount) {
        drives_present |= 1u << drv;
        std::vector<common::guest_path> candidates;
        if (get_kernel()->get_epoc_version() < 7) {
            scan_aif_registrations(io, drv, candidates);
        } else {
            scan_rsc_registrations(io, drv, candidates);
        }
        // Passes the drive itself, so the records carry the mounted drive without a look at their
        // paths.
        changed = load_candidates(io, candidates, 1, drv);
    } else if (action == drive_action::unmount) {
        drives_present &= ~(1u << drv);
        // This guard ends with the branch, before the lock is taken again for the sort.
        std::lock_guard guard(registry_lock);
        remove_registrations_on_drive(drv);
        changed = true;
    }
    if (changed) {
        std::lock_guard guard(registry_lock);
        sort_registrations();
    }
}

void applist_server::scan_aif_registrations(io_system *io, std::int32_t drive, std::vector<common::guest_path> &out) {
    const common::guest_path folder(drive_root(drive) + u"System\\Apps\\");
    std::unique_ptr<directory> listing = io->open_directory(folder, {}, list_directories_only);
    if (!listing) {
        return;
    }
    static const common::guest_path dot(u".");
    static const common::guest_path dot_dot(u"..");
    while (std::optional<entry_info> entry = listing->get_next_entry()) {
        if (entry->type != io_component_type::dir || entry->name == dot || entry->name == dot_dot) {
            continue;
        }
        out.push_back(entry->full_path / common::guest_path(entry->name.text() + u".aif"));
    }
}

// The wildcard matches the plain .rsc as well as language variants such as .r01. Several
// candidates can therefore lead to one resolved file, which needs_loading and add_registration
// then sort out.
void applist_server::scan_rsc_registrations(io_system *io, std::int32_t drive, std::vector<common::guest_path> &out) {
    const std::u16string root = drive_root(drive);
    collect_matching_files(io, common::guest_path(root + u"Private\\10003a3f\\apps\\*.r??"), out);
    collect_matching_files(io, common::guest_path(root + u"Private\\10003a3f\\import\\apps\\*.r??"), out);
}

void applist_server::collect_matching_files(io_system *io, const common::guest_path &pattern,
    std::vector<common::guest_path> &out) {
    std::unique_ptr<directory> listing = io->open_directory(pattern, {}, list_files_only);
    if (!listing) {
        return;
    }
    while (std::optional<entry_info> entry = listing->get_next_entry()) {
        if (entry->type == io_component_type::file) {
            out.push_back(entry->full_path);
        }
    }
}

// Tells whether a file has to be read, and removes its record when the time differs. If the
// reading then fails, the application is no longer registered.
bool applist_server::needs_loading(const common::guest_path &path, std::uint64_t modified) {
    // Within a load the files already registered are known by key, so that the common answers
    // (a new file, an unchanged one) take neither the lock nor a walk of the registry.
    if (known_files_) {
        const auto found = known_files_->find(path.key());
        if (found == known_files_->end()) {
            return true;
        }
        // A file known with another time goes on to the locked search, because another worker may
        // have removed or replaced its record since the copy was made.
        if (found->second == modified) {
            return false;
        }
    }
    std::lock_guard guard(registry_lock);
    const auto found = std::find_if(registrations.begin(), registrations.end(),
        [&](const apa_app_registry &reg) { return reg.rsc_path == path; });
    if (found == registrations.end()) {
        return true;
    }
    if (found->last_modified == modified) {
        return false;
    }
    erase_record(found);
    return true;
}

bool applist_server::load_aif_registration(io_system *io, const common::guest_path &path, std::int32_t drive,
    std::int32_t language) {
    std::unique_ptr<file> aif = io->open_path(path, open_read_binary);
    if (!aif) {
        return false;
    }
    const std::uint64_t modified = aif->last_modified();
    // Checked before any parsing, so an unchanged file costs only its opening and its time.
    if (!needs_loading(path, modified)) {
        return false;
    }
    ro_file_stream stream(*aif);
    if (!stream.valid()) {
        LOG_ERROR(service_applist, "Registry file {} is invalid!", path.string());
        return false;
    }
    apa_app_registry reg;
    reg.drive = drive;
    reg.rsc_path = path;
    reg.last_modified = modified;
    reg.info.app_path.assign(path.replace_extension(u".app").text());
    if (!epoc::apa::read_app_registration(stream, reg, drive, static_cast<std::uint32_t>(language))) {
        return false;
    }
    // Without a caption in the file its name stands in: Calc.aif is shown as Calc.
    if (reg.info.short_caption.length() == 0) {
        const std::u16string name = path.filename().replace_extension(u"").text();
        reg.info.short_caption.assign(name);
        reg.info.long_caption.assign(name);
    }
    // Asks where the file lies in memory; -1 means that it has no such address and is passed on as
    // 0. The position is then set back to the start, since the stream reads through the same file.
    std::int64_t rom_address = aif->seek(0, file_seek_mode::address);
    if (rom_address == -1) {
        rom_address = 0;
    }
    aif->seek(0, file_seek_mode::beg);
    {
        // Workers take turns here, as the icons are made through the shared bitmap server. The
        // lock is released again before the caption file is searched for.
        std::lock_guard guard(registry_lock);
        if (!epoc::apa::read_aif_icons(stream, fbs, reg.icons, static_cast<std::uint32_t>(rom_address))) {
            return false;
        }
    }
    // For Calc.aif this looks for the nearest language variant of Calc_caption.rsc. The file is
    // optional: when it is missing or unreadable, the application is still registered.
    const common::guest_path caption_path =
        utils::get_nearest_lang_file(*io, common::guest_path(path.replace_extension(u"").text() + u"_caption.rsc"),
            language, drive);
    if (!caption_path.empty()) {
        if (std::unique_ptr<file> caption = io->open_path(caption_path, open_read_binary)) {
            ro_file_stream caption_stream(*caption);
            if (!caption_stream.valid()) {
                LOG_INFO(service_applist, "Caption file for {} is corrupted!",
                    common::utf16_to_utf8_replacing(reg.info.short_caption.text()));
            } else if (!epoc::apa::read_caption_file(caption_stream, reg)) {
                LOG_INFO(service_applist, "Failed to read caption file for {}",
                    common::utf16_to_utf8_replacing(reg.info.short_caption.text()));
            }
        }
    }
    // Tested after the caption file has had its turn, so that only an application still without a
    // caption is hidden.
    if (reg.info.short_caption.length() == 0) {
        reg.caps.is_hidden = 1;
    }
    std::lock_guard guard(registry_lock);
    const bool added = add_registration(reg);
    if (!added) {
        // The registry keeps another record for the UID: this one's bitmaps go back.
        epoc::apa::free_icon_bitmaps(fbs, reg.icons);
    }
    return added;
}

namespace {

// The most the reads of localisable resources a load shares may hold: real ones are a few
// hundred bytes each.
constexpr std::uint64_t localisable_memo_bytes = std::uint64_t{16} << 20;

std::vector<std::uint8_t> read_resource(io_system *io, const common::guest_path &path, std::uint32_t id) {
    std::vector<std::uint8_t> data;
    if (std::unique_ptr<file> localised = io->open_path(path, open_read_binary)) {
        ro_file_stream stream(*localised);
        if (stream.valid()) {
            loader::rsc_file resources(stream);
            resources.confirm_signature();
            data = resources.read(id);
        }
    }
    return data;
}

}  // namespace

// Lets registrations that name the same resource share one read during a load. The key joins path
// and id, and each entry is read once, outside localisable_lock_, while others wanting it wait.
// The result is a copy, so callers do not share the stored bytes.
std::vector<std::uint8_t> applist_server::read_localisable(io_system *io, const common::guest_path &path,
    std::uint32_t id) {
    std::shared_ptr<localisable_read> shared;
    {
        std::lock_guard guard(localisable_lock_);
        // Once the reads counted so far exceed the limit of 16777216 bytes, further calls read for
        // themselves, even for a resource already stored. Reads under way are not yet counted, so
        // the total can pass the limit.
        if (localisable_read_bytes_ <= localisable_memo_bytes) {
            std::shared_ptr<localisable_read> &slot = localisable_reads_[path.key() + u'#' + common::utf8_to_ucs2(std::to_string(id))];
            if (!slot) {
                slot = std::make_shared<localisable_read>();
            }
            shared = slot;
        }
    }
    if (!shared) {
        return read_resource(io, path, id);
    }
    // If the read throws, call_once stays open and the next caller tries again. Taking the lock
    // inside is possible because no thread holds it while waiting here.
    std::call_once(shared->once, [&] {
        shared->data = read_resource(io, path, id);
        std::lock_guard guard(localisable_lock_);
        localisable_read_bytes_ += shared->data.size();
    });
    return shared->data;
}

bool applist_server::load_rsc_registration(io_system *io, const common::guest_path &path, std::int32_t drive,
    std::int32_t language) {
    // The nearest language variant is chosen first, because records are kept, compared and timed
    // by the resolved path and not by the candidate's.
    const common::guest_path resolved = utils::get_nearest_lang_file(*io, path, language, drive);
    if (resolved.empty()) {
        return false;
    }
    std::unique_ptr<file> registration = io->open_path(resolved, open_read_binary);
    if (!registration) {
        return false;
    }
    const std::uint64_t modified = registration->last_modified();
    if (!needs_loading(resolved, modified)) {
        return false;
    }
    apa_app_registry reg;
    {
        ro_file_stream stream(*registration);
        if (!stream.valid()) {
            return false;
        }
        reg.drive = drive;
        reg.rsc_path = resolved;
        reg.last_modified = modified;
        loader::rsc_file resources(stream);
        reg.info.uid = resources.get_uid(3);
        // Resource 1 holds the registration itself, so without it there is nothing to register.
        const std::vector<std::uint8_t> info = resources.read(1);
        if (info.empty()) {
            return false;
        }
        common::ro_buf_stream info_stream(info.data(), info.size());
        if (!epoc::apa::read_registration_info(info_stream, reg, drive, get_kernel()->get_epoc_version() < 13)) {
            return false;
        }
    }
    // The file is closed before the localisable one is looked for; everything needed from it is in
    // reg by now.
    registration.reset();
    if (reg.localisable_resource_path.empty()) {
        std::lock_guard guard(registry_lock);
        return add_registration(reg);
    }
    // A name without a drive is completed from the root of the registration file.
    reg.localisable_resource_path = reg.localisable_resource_path.absolute(path.root_directory());
    const common::guest_path localisable =
        utils::get_nearest_lang_file(*io, reg.localisable_resource_path, language, drive);
    if (localisable.empty()) {
        return true;
    }
    const std::vector<std::uint8_t> data = read_localisable(io, localisable, reg.localisable_resource_id);
    // An empty result only skips the localised details; the application is still registered.
    if (!data.empty()) {
        common::ro_buf_stream localisable_stream(data.data(), data.size());
        epoc::apa::read_localisable_info(localisable_stream, reg, drive);
    }
    LOG_INFO(service_applist, "Found app: {}, uid: 0x{:X}", common::utf16_to_utf8_replacing(reg.info.long_caption.text()),
        reg.info.uid);

    // An application without an icon file keeps none: made absolute, the empty name would
    // become the drive's root folder, which always exists.
    static const common::guest_path c_root(u"c:\\");
    const common::guest_path on_c = reg.icon_file_path.absolute(c_root);
    if (!reg.icon_file_path.empty() && !(on_c == reg.icon_file_path)) {
        const common::guest_path on_own = reg.icon_file_path.absolute(common::guest_path(drive_root(drive)));
        if (io->path_exists(on_own)) {
            reg.icon_file_path = on_own;
        } else {
            std::u16string other = on_own.text();
            if (!other.empty() && !localisable.text().empty()) {
                // The second try keeps the path and swaps the drive letter for that of the
                // localisable file: with the application on E and that file on Z, E:\x.mif becomes
                // Z:\x.mif. If neither exists, the icon path is emptied.
                other[0] = localisable.text()[0];
            }
            const common::guest_path on_other(other);
            reg.icon_file_path = io->path_exists(on_other) ? on_other : common::guest_path();
        }
    }
    // Taken only now, so that the file reads above do not hold up other workers.
    std::lock_guard guard(registry_lock);
    return add_registration(reg);
}

} // namespace ulmaro::service

/*
 * Serves skin requests and prepares the shared memory that guest code reads skins from. The first
 * connect creates the kernel objects and the chunk maintainer, picks a skin and imports it; later
 * connects only add sessions. A session decodes the IPC arguments and hands graphics and icon
 * questions to the server, but keeps its own notification queue and a single waiting request.
 * Bitmaps placed in the chunk are tied to reference counts in the font and bitmap server, so
 * storing and replacing them must keep both sides in step.
 */
#include "services/ui/skin/server.h"

#include <algorithm>
#include <array>

#include "common/cvt.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/time.h"
#include "kernel/chunk.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/legacy/sync_object.h"
#include "kernel/mutex.h"
#include "kernel/semaphore.h"
#include "kernel/thread.h"
#include "loader/e32img.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/centralrepo/central_repo_server.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/bitmap.h"
#include "services/window/fbs_bitmap_port.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr std::uint64_t skin_block_size = 4096;
constexpr std::uint32_t list_files_only = include_file;
constexpr std::uint32_t list_directories_only = include_dir;
constexpr std::uint32_t open_read_binary = read_mode | bin_mode;
constexpr std::uint32_t open_read_binary_prefer_host = read_mode | bin_mode | prefer_host_mode;

// Indexed directly by opcode, so the order is fixed: entry 10 must be the name of opcode 10. The
// array has 29 slots; a surplus name fails to compile, but a forgotten one would leave a null
// pointer in the last slot and shift the names after the gap.
constexpr std::array<const char *, akn_skin_last_opcode + 1> opcode_names = {
    "akn_server::enable_notify_skin_change",
    "akn_server::disable_notify_skin_change",
    "akn_server::set_all_item_def_sets",
    "akn_server::set_item_def_set",
    "akn_server::client_error",
    "akn_server::set_notify_handler",
    "akn_server::next_event",
    "akn_server::cancel",
    "akn_server::set_idle_wallpaper",
    "akn_server::set_pinboard_wallpaper",
    "akn_server::store_scalable_gfx",
    "akn_server::clear_storeable_gfx",
    "akn_server::acknowledge_notification",
    "akn_server::open_bitmap_file",
    "akn_server::delete_skin",
    "akn_server::copy_skin",
    "akn_server::open_ini_file",
    "akn_server::copy_sound_file",
    "akn_server::enumerate_packages",
    "akn_server::receive_packages",
    "akn_server::store_morphing_scaleable_gfx",
    "akn_server::decode_wallpaper_image",
    "akn_server::free_decoded_wallpaper",
    "akn_server::free_layout_bitmaps",
    "akn_server::open_image_ini_file",
    "akn_server::set_slide_set_wp",
    "akn_server::check_icon_config",
    "akn_server::stop_ssini_file_observer",
    "akn_server::cache_wallpaper_image",
};

// Turns a drive number into its letter and a colon: 2 gives "C:".
std::u16string drive_text(std::int32_t drive) {
    return std::u16string(1, static_cast<char16_t>(u'A' + drive)) + u":";
}

std::u16string import_folder(std::int32_t drive) {
    return drive_text(drive) + u"\\private\\10207114\\import\\";
}

bool drive_reported(io_system *io, std::int32_t drive) {
    return io->drive_info(static_cast<drive_number>(drive)).has_value();
}

bool is_hex_digit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Accepts the two lengths a package folder can have: 8 digits for a UID alone, or 16 for a UID
// followed by a timestamp.
bool is_package_folder_name(const std::u16string &name) {
    if (name.size() != 8 && name.size() != 16) {
        return false;
    }
    for (const char16_t c : name) {
        if (!is_hex_digit(c)) {
            return false;
        }
    }
    return true;
}

// Returns the first match in the listing's own order, without sorting. A folder that cannot be
// opened gives the same empty result as one without a match.
std::optional<common::guest_path> first_file(io_system *io, const common::guest_path &pattern) {
    std::unique_ptr<directory> listing = io->open_directory(pattern, {}, list_files_only);
    if (!listing) {
        return std::nullopt;
    }
    while (std::optional<entry_info> entry = listing->get_next_entry()) {
        if (entry->type == io_component_type::file) {
            return entry->full_path;
        }
    }
    return std::nullopt;
}

std::uint64_t host_clock() {
    return common::get_current_utc_time_in_microseconds_since_0ad();
}

} // namespace

// Both bounds are tested because the number comes straight from the client's message and would
// otherwise index outside the table. On null, fetch() logs the bare number instead.
const char *akn_skin_server_opcode_name(std::int32_t opcode) {
    if (opcode < 0 || opcode > akn_skin_last_opcode) {
        return nullptr;
    }
    return opcode_names[static_cast<std::size_t>(opcode)];
}

std::optional<epoc::pid> find_first_imported_skin(io_system *io) {
    for (std::int32_t drive = drive_a; drive <= drive_z; drive++) {
        if (!drive_reported(io, drive)) {
            continue;
        }
        std::unique_ptr<directory> listing =
            io->open_directory(common::guest_path(import_folder(drive)), {}, list_directories_only);
        if (!listing) {
            continue;
        }
        // A folder must pass both tests, the name and the presence of a .skn file, so an empty
        // package folder does not hide a usable one further on.
        while (std::optional<entry_info> entry = listing->get_next_entry()) {
            const std::u16string &name = entry->name.text();
            if (entry->type != io_component_type::dir || !is_package_folder_name(name)) {
                continue;
            }
            if (!first_file(io, entry->full_path / common::guest_path(u"*.skn"))) {
                continue;
            }
            const std::string digits = common::utf16_to_utf8(name);
            // The name is split by position: "1000ABCD00000012" gives UID 0x1000ABCD and timestamp
            // 0x12. With 8 digits the timestamp keeps its default.
            epoc::pid found;
            found.uid = static_cast<std::uint32_t>(common::parse_int(digits.substr(0, 8), 0, 16));
            if (digits.size() == 16) {
                found.timestamp = static_cast<std::uint32_t>(common::parse_int(digits.substr(8), 0, 16));
            }
            return found;
        }
    }
    return std::nullopt;
}

std::optional<common::guest_path> find_skin_file(io_system *io, const epoc::pid &id) {
    const std::u16string folder = epoc::pid_to_folder_name(id);
    for (std::int32_t drive = drive_a; drive <= drive_z; drive++) {
        if (!drive_reported(io, drive)) {
            continue;
        }
        const common::guest_path pattern(import_folder(drive) + folder + u"\\*.skn");
        if (std::optional<common::guest_path> found = first_file(io, pattern)) {
            return found;
        }
    }
    return std::nullopt;
}

// Searches from Z down to A, the reverse of the .skn search, so a resource folder on Z wins over
// one of the same name on C.
std::optional<std::u16string> find_skin_resource_folder(io_system *io, const epoc::pid &id) {
    const std::u16string folder = epoc::pid_to_folder_name(id);
    for (std::int32_t drive = drive_z; drive >= drive_a; drive--) {
        if (!drive_reported(io, drive)) {
            continue;
        }
        const std::u16string path = drive_text(drive) + u"\\resource\\skins\\" + folder + u"\\";
        if (io->entry_info(common::guest_path(path))) {
            return path;
        }
    }
    return std::nullopt;
}

akn_skin_server_session::akn_skin_server_session(typical_server *svr, std::uint64_t session_id,
    epoc::version client_version)
    : typical_session(svr, session_id, client_version) {}

// Gives up the hold on a waiting request's thread; the request itself is not completed here.
akn_skin_server_session::~akn_skin_server_session() {
    pending.drop_held();
}

// The cast holds because akn_skin_server::connect creates these sessions and passes itself as
// their server.
akn_skin_server *akn_skin_server_session::skin_server() const {
    return static_cast<akn_skin_server *>(server);
}

void akn_skin_server_session::fetch(ipc_context *ctx) {
    const std::int32_t opcode = ctx->msg->function;
    switch (opcode) {
    case akn_skin_set_notify_handler:
        set_notify_handler(ctx);
        break;
    case akn_skin_next_event:
        next_event(ctx);
        break;
    case akn_skin_cancel:
        cancel(ctx);
        break;
    case akn_skin_store_scalable_gfx:
        store_scalable_gfx(ctx);
        break;
    case akn_skin_check_icon_config:
        check_icon_config(ctx);
        break;
    default: {
        // Answered at once, as the framework answers numbers it does not know: a client waiting
        // for one is not blocked for ever.
        const char *name = akn_skin_server_opcode_name(opcode);
        if (name) {
            LOG_ERROR(service_ui, "Unimplemented opcode: {}", name);
        } else {
            LOG_ERROR(service_ui, "Unimplemented opcode: {}", opcode);
        }
        ctx->complete(epoc::error_not_supported);
        break;
    }
    }
}

// The value is kept as given, and a missing argument counts as 0. Within the session it matters
// only whether it is zero: cancel() leaves a waiting request alone while no handler is set.
void akn_skin_server_session::set_notify_handler(ipc_context *ctx) {
    handler = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    ctx->complete(0);
}

// Queued codes are handed out one per call, oldest first, and only an empty queue makes the client
// wait. With two codes queued, two calls complete at once and the third is stored as pending.
void akn_skin_server_session::next_event(ipc_context *ctx) {
    if (!notifications.empty()) {
        const std::int32_t code = notifications.front().code;
        notifications.pop_front();
        ctx->complete(code);
        return;
    }
    // A request stored before is replaced without being completed.
    pending.drop_held();
    // The old hold has to be dropped before this assignment, which overwrites the requester it
    // belongs to; the new hold can only be taken afterwards.
    pending = epoc::notify_info(ctx->msg->request_status_addr, ctx->msg->sender);
    pending.hold();
}

// Completes the waiting request with the cancel error only if a handler is set and nothing is
// queued. The cancel call itself succeeds either way, also when no request was waiting.
void akn_skin_server_session::cancel(ipc_context *ctx) {
    if (handler != 0 && notifications.empty()) {
        pending.complete_held(epoc::error_cancel);
    }
    ctx->complete(0);
}

void akn_skin_server_session::store_scalable_gfx(ipc_context *ctx) {
    const std::optional<epoc::skn_item_id> id = ctx->get_argument_data_from_descriptor<epoc::skn_item_id>(0);
    const std::optional<std::array<std::uint32_t, 3>> layout =
        ctx->get_argument_data_from_descriptor<std::array<std::uint32_t, 3>>(1);
    // Both descriptors are required, while the two handles default to 0. A mask handle of 0 is
    // valid and means no mask.
    if (!id || !layout) {
        ctx->complete(epoc::error_argument);
        return;
    }
    const std::int32_t bitmap = ctx->get_argument_value<std::int32_t>(2).value_or(0);
    const std::int32_t mask = ctx->get_argument_value<std::int32_t>(3).value_or(0);
    ctx->complete(skin_server()->store_scalable_gfx(*id, layout->data(), bitmap, mask));
}

void akn_skin_server_session::check_icon_config(ipc_context *ctx) {
    const std::optional<std::uint32_t> uid = ctx->get_argument_data_from_descriptor<std::uint32_t>(0);
    if (!uid) {
        ctx->complete(epoc::error_argument);
        return;
    }
    ctx->complete(skin_server()->check_icon_config(*uid));
}

// The same calls save and load, so their order is the format: handler, status address, requester
// id, flags, notifications, reserved word. Any change to the order or to a width makes existing
// states unreadable.
void akn_skin_server_session::do_state(kernel::state_archive &archive) {
    typical_session::do_state(archive);
    archive.raw(handler);
    // The pending request holds its requester open: a restored one takes that hold over from
    // the request it replaces. The requester is saved by its unique id and found again by it,
    // so that a restore never reaches a thread that has gone meanwhile.
    epoc::notify_info stored = pending;
    std::uint64_t requester_id = stored.requester ? stored.requester->unique_id() : 0;
    archive.raw(stored.sts);
    archive.raw(requester_id);
    archive.raw(stored.flags);
    if (archive.loading) {
        pending.drop_held();
        stored.requester = requester_id ? server->get_kernel()->get_by_uid<kernel::thread>(requester_id) : nullptr;
        // If the thread is not found, the whole request is cleared, so no status address remains
        // without a requester.
        pending = stored.requester ? stored : epoc::notify_info();
        pending.hold();
    }
    archive.value(notifications);
    // Written as zero and ignored on loading, but it must still be read so that whatever follows
    // in the archive starts at the right place.
    std::uint32_t reserved = 0;
    archive.raw(reserved);
}

// Inside the initialiser the name means the parameter, which hides the member. An empty function
// tests false and is replaced by the host clock.
akn_skin_server::akn_skin_server(kernel_system *kern, system *sys, clock_source clock)
    : typical_server(kern, sys, akn_skin_server_name)
    , clock(clock ? std::move(clock) : clock_source(host_clock)) {}

// Sessions go first because they point back to this server. Left to the base class, they would be
// destroyed only after the members declared here were gone.
akn_skin_server::~akn_skin_server() {
    clear_sessions();
    maintainer.reset();
    icon_config.reset();
    settings.reset();
}

void akn_skin_server::connect(ipc_context &ctx) {
    // The settings object doubles as the mark of initialisation. It is set at the start of
    // do_initialisation(), so a run that fails later, for instance on the chunk, is not repeated
    // by the next connect.
    if (!settings) {
        do_initialisation();
    }
    if (const std::optional<epoc::version> version = get_client_version(ctx)) {
        const std::uint64_t key = ctx.msg->session->unique_id();
        add_session(key, std::make_unique<akn_skin_server_session>(this, key, *version));
    }
    ctx.complete(0);
}

std::uint32_t akn_skin_server::maintainer_flags() {
    const epocver version = kern->get_epoc_version();
    if (version >= epoc95) {
        return epoc::akn_skin_flag_hashed;
    }
    if (version != epoc94) {
        return 0;
    }
    io_system *io = kern->get_io_system();
    std::unique_ptr<file> library =
        io ? io->open_path(common::guest_path(u"z:\\sys\\bin\\aknskinsrv.dll"), open_read_binary_prefer_host) : nullptr;
    if (!library) {
        return 0;
    }
    ro_file_stream stream(*library);
    const bool stand_alone = loader::is_e32img(stream);
    library->close();
    return stand_alone ? epoc::akn_skin_flag_hashed : 0;
}

// The order matters: the settings and the maintainer must both exist before load_active_skin(),
// which reads the one and imports into the other. Either server looked up here may be absent,
// which leaves a null pointer that the code below and store_scalable_gfx() allow for.
void akn_skin_server::do_initialisation() {
    io_system *io = kern->get_io_system();
    auto *repository = dynamic_cast<central_repo_server *>(find_server_by_name(*kern, "!CentralRepository"));
    settings = std::make_unique<epoc::akn_skin_settings>(io, repository);
    icon_config = std::make_unique<epoc::akn_skin_icon_config_list>(repository,
        repository ? repository->get_devices() : nullptr, io, kern->get_system_language());
    fbs = dynamic_cast<fbs_server *>(
        find_server_by_name(*kern, epoc::get_fbs_server_name_by_epocver(kern->get_epoc_version())));

    shared_chunk = kern->create<kernel::chunk>(kern->get_memory_system(), nullptr, akn_skin_chunk_name, 0,
        akn_skin_chunk_size, akn_skin_chunk_size, 3, kernel::chunk_type::normal, kernel::chunk_access::global,
        kernel::chunk_named);
    // A chunk without a host address cannot be written by the maintainer, so it is destroyed and
    // handled like one that was never created.
    if (shared_chunk && !shared_chunk->host_base()) {
        kern->destroy(shared_chunk);
        shared_chunk = nullptr;
    }
    // The two kernel generations need different object classes, but the names and the initial
    // count are the same, so guest code can open them by name on either.
    if (kern->is_eka1()) {
        wait_semaphore = kern->create<kernel::legacy::semaphore>(akn_skin_semaphore_name, akn_skin_semaphore_count,
            kernel::global_access);
        render_mutex = kern->create<kernel::legacy::mutex>(akn_skin_mutex_name, kernel::global_access);
    } else {
        wait_semaphore = kern->create<kernel::semaphore>(nullptr, akn_skin_semaphore_name, akn_skin_semaphore_count,
            kernel::global_access);
        render_mutex = kern->create<kernel::mutex>(kern->get_ntimer(), nullptr, akn_skin_mutex_name, false,
            kernel::global_access);
    }
    // Each object that was made gets a handle owned by the kernel, not by the client that happened
    // to connect first.
    for (kernel::kernel_obj *made : {static_cast<kernel::kernel_obj *>(shared_chunk), wait_semaphore, render_mutex}) {
        if (made) {
            kern->add_handle_current_thread(made, kernel::owner_kernel);
        }
    }
    // Returning here leaves the maintainer null. Storing graphics then answers "not found", while
    // icon questions still work because their list was created above.
    if (!shared_chunk) {
        LOG_ERROR(service_ui, "Unable to create the shared skin chunk; no skin is laid out");
        return;
    }
    kernel::chunk *chunk = shared_chunk;
    // The lambda captures the chunk rather than its address, so the base is asked for at each use.
    // Taking the smaller of the maximum and committed sizes keeps the layout inside memory that is
    // really backed.
    maintainer = std::make_unique<epoc::akn_skin_chunk_maintainer>([chunk] { return chunk->host_base(); },
        std::min<std::uint64_t>(chunk->max_size(), chunk->committed()), skin_block_size, maintainer_flags(), clock);
    load_active_skin(io);
}

// Tries the active skin from the settings, then the default one, then the first imported package,
// and writes a substitute back so that the next start finds it as the active skin. Only a package
// found by searching also becomes the default.
void akn_skin_server::load_active_skin(io_system *io) {
    if (!io) {
        return;
    }
    epoc::pid chosen = settings->active_skin_pid();
    if (!chosen.is_set()) {
        chosen = settings->default_skin_pid();
        if (chosen.is_set()) {
            settings->set_active_skin_pid(chosen);
        }
    }
    if (!chosen.is_set()) {
        const std::optional<epoc::pid> first = find_first_imported_skin(io);
        if (!first) {
            LOG_ERROR(service_ui, "Unable to pick a skin as default (no skin folder fits requirements)!");
            return;
        }
        chosen = *first;
        settings->set_active_skin_pid(chosen);
        settings->set_default_skin_pid(chosen);
    }
    const std::optional<common::guest_path> skin = find_skin_file(io, chosen);
    if (skin) {
        // The base skin is imported first and the chosen one after it, an order that has to stay.
        // When the chosen skin is the base skin, it is imported just once.
        if (chosen != epoc::base_skin_pid) {
            if (const std::optional<common::guest_path> base = find_skin_file(io, epoc::base_skin_pid)) {
                load_skin(io, epoc::base_skin_pid, *base);
            }
        }
        load_skin(io, chosen, *skin);
        return;
    }
    // Reached when the chosen PID has no .skn file on any reported drive. The base skin is shown
    // instead, but the settings keep the chosen PID, so it is looked for again at the next start.
    if (const std::optional<common::guest_path> base = find_skin_file(io, epoc::base_skin_pid)) {
        load_skin(io, epoc::base_skin_pid, *base);
        return;
    }
    LOG_ERROR(service_ui, "Unable to find active skin file!");
}

// Needs the maintainer, which do_initialisation() creates before any skin is loaded. A skin
// without a resource folder is still imported, with an empty path.
void akn_skin_server::load_skin(io_system *io, const epoc::pid &id, const common::guest_path &path) {
    const std::optional<std::u16string> resources = find_skin_resource_folder(io, id);
    std::unique_ptr<file> opened = io->open_path(path, open_read_binary);
    if (!opened) {
        LOG_ERROR(service_ui, "Unable to open skin file {}", path.string());
        return;
    }
    {
        // The inner block ends the life of the stream and of the parsed skin before the file under
        // them is closed.
        ro_file_stream stream(*opened);
        const epoc::skn_file skin(stream, epoc::skn_platform_2_8, epoc::skn_any_language);
        maintainer->import(skin, resources.value_or(std::u16string()));
    }
    opened->close();
}

// Resolves the client's handles to bitmap objects, lets the maintainer write their ids into the
// chunk, then adjusts the reference counts to match what the chunk now names.
std::int32_t akn_skin_server::store_scalable_gfx(const epoc::skn_item_id &id, const std::uint32_t layout[3],
    std::int32_t bitmap_handle, std::int32_t mask_handle) {
    if (!fbs || !maintainer) {
        return epoc::error_not_found;
    }
    // The container's lookup takes the server's object lock for one search each.
    epoc::ref_count_object *bitmap = fbscli::final_clean(fbs->find_object_by_id(static_cast<std::uint32_t>(bitmap_handle)));
    if (!bitmap) {
        LOG_WARN(service_ui, "Scalable graphics of item 0x{:X}/0x{:X}: no bitmap of handle 0x{:X}; nothing stored",
            static_cast<std::uint32_t>(id.major), static_cast<std::uint32_t>(id.minor),
            static_cast<std::uint32_t>(bitmap_handle));
        return epoc::error_not_found;
    }
    epoc::ref_count_object *mask = nullptr;
    // A handle of 0 skips the lookup. A non-zero handle that resolves to nothing also leaves the
    // mask null, and the bitmap is then stored with mask id 0.
    if (mask_handle != 0) {
        mask = fbscli::final_clean(fbs->find_object_by_id(static_cast<std::uint32_t>(mask_handle)));
    }
    epoc::akn_skin_gfx_handles displaced;
    // When the maintainer returns false, no reference count may change, since the chunk has taken
    // over nothing. The client still gets 0.
    if (!maintainer->store_scalable_gfx(id, layout, bitmap->id, mask ? mask->id : 0, displaced)) {
        return 0;
    }
    // The server holds what it stores, so that the bitmaps outlive their clients' handles, and
    // lets go of what the slot held before; both are named by their ids.
    bitmap->retain();
    if (mask) {
        mask->retain();
    }
    // Releasing comes after retaining because the same bitmap may be stored again: its count then
    // goes from 1 to 2 and back to 1, instead of touching zero and freeing an object the chunk
    // still names. An id of 0 marks an empty place, and an id that no longer resolves is passed
    // over.
    for (const std::uint32_t held : {displaced.bitmap, displaced.mask}) {
        if (held == 0) {
            continue;
        }
        if (epoc::ref_count_object *object = fbs->find_object_by_id(held)) {
            object->release();
        }
    }
    return 0;
}

// Answers -1 before initialisation too, the same value the list gives when it is empty.
std::int32_t akn_skin_server::check_icon_config(std::uint32_t uid) {
    return icon_config ? icon_config->check(uid) : -1;
}

void akn_skin_server::do_state(kernel::state_archive &archive) {
    typical_server::do_state(archive);
    // The archive holds maintainer data only if a maintainer existed when it was saved, with no
    // marker in the stream. Loading therefore needs a server in the same state of initialisation.
    if (maintainer) {
        maintainer->do_state(archive);
    }
}

void akn_skin_server::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    typical_server::collect_snapshot_values(values);
    // Records whether do_state() has a maintainer to archive, the one fact on which the length of
    // this server's own part depends.
    values.push_back(maintainer ? 1 : 0);
}

} // namespace ulmaro::service

/*
 * Connects guest sessions to their window-server clients, builds the screens and their buffers,
 * and answers queries about screens and window groups. Connecting makes a client record, and later
 * command messages find it by session id and are handed to it. Start-up reads the configuration,
 * turns it into a chain of screens and then makes the guest chunks; several getters trigger it on
 * demand. Timer callbacks refresh guest-drawn buffers and deliver delayed visibility reports under
 * the kernel lock. On destruction the buffer refresh and the redraws stop first, then clients,
 * screens and cached textures go in that order.
 */
#include "services/window/window_server.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/host_fs.h"
#include "common/log.h"
#include "config/state.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/session.h"
#include "loader/rom.h"
#include "mem/ntimer.h"
#include "services/framework/chunk_allocator.h"
#include "services/framework/ipc_context.h"
#include "services/window/tree/canvas.h"
#include "services/window/display_mode.h"
#include "services/window/fbs_bitmap_port.h"
#include "services/window/fbs_link.h"
#include "services/window/screen/screen_redraw.h"
#include "services/window/screen/user_call_stub.h"
#include "services/window/tree/window_group.h"
#include "vfs/io_system.h"
#include "kernel/error_codes.h"

namespace ulmaro {

namespace {

// Compared with the device's machine UID; a match together with the uiq3 fact gives the screens a
// minimum framebuffer width of 256.
constexpr std::uint32_t uiq3_wide_machine_uid = 0x20002E69;
constexpr std::uint32_t global_chunk_size = 8192;
// The refresh of screen buffers the guest draws into: one 60 Hz frame.
constexpr std::uint64_t direct_framebuffer_period_us = 16666;
// Marks a function number that asks for a notification; the remaining bits are one of the codes
// below, so 0x10009 asks for redraws.
constexpr std::uint32_t async_service_bit = 0x10000;
constexpr std::uint32_t async_event_ready = 5;
constexpr std::uint32_t async_redraw_ready = 9;
constexpr std::uint32_t async_priority_key_ready = 12;
constexpr std::uint32_t rom_header_bpp_offset = 0xC0;

// Counts, or lists, the window groups with a client that a walk meets.
class window_group_tree_moonwalker : public epoc::window_tree_walker {
public:
    // Null ids select counting, where capacity is not read. Capacity counts groups, so with pairs
    // the array must hold twice as many entries. Priority -1 accepts any priority.
    window_group_tree_moonwalker(std::uint32_t *ids, std::uint32_t capacity, std::int32_t priority, bool pairs)
        : ids(ids)
        , capacity(capacity)
        , priority(priority)
        , pairs(pairs) {}

    bool do_it(epoc::window *win) override {
        if (win->kind != epoc::window_kind::group || !win->client || (priority != -1 && win->priority != priority)) {
            return false;
        }
        if (!ids) {
            count++;
            return false;
        }
        if (pairs) {
            // The third group found fills ids[4] and ids[5]. A parent that is no group, or no
            // parent at all, is written as 0.
            ids[count * 2] = win->id;
            ids[count * 2 + 1] = win->parent && win->parent->kind == epoc::window_kind::group ? win->parent->id : 0;
        } else {
            ids[count] = win->id;
        }
        count++;
        // Compared after the write, so a capacity of 0 has to be ruled out beforehand, as
        // walk_window_groups does.
        return count >= capacity;
    }

    std::uint32_t *ids;
    std::uint32_t capacity;
    std::int32_t priority;
    bool pairs;
    std::uint32_t count = 0;
};

// The largest screen buffer any usable mode of the screen needs: 4 bytes per pixel over a
// scan line 100 pixels wider than the mode.
std::uint64_t screen_buffer_size(const epoc::screen_config &config) {
    // Stays 0 when no mode qualifies, which create_screen_buffer takes as nothing to allocate.
    std::uint64_t size = 0;
    for (const epoc::screen_mode &mode : config.modes) {
        if (mode.usable && mode.size.x > 0 && mode.size.y > 0) {
            // A 240 by 320 mode gives 4 * 340 * 320 = 435200 bytes. The operands are widened
            // first, so the product is computed in 64 bits.
            const std::uint64_t bytes = 4ull * (static_cast<std::uint64_t>(mode.size.x) + 100) *
                                        static_cast<std::uint64_t>(mode.size.y);
            size = std::max(size, bytes);
        }
    }
    return size;
}

}  // namespace

// Functions 0 and 4 go to the same handler, so both are parsed as command buffers. No screen or
// guest chunk is made here; that waits for do_initialisation.
window_server::window_server(kernel_system *kern, system *sys, window_device_source device)
    : server(kern, sys, nullptr, epoc::get_window_server_name(kern->get_epoc_version()), true, true,
          service::share_global)
    , device_source(std::move(device)) {
    register_ipc_func(0, {[this](service::ipc_context &ctx) { handle_command_buffer(ctx); }, "Ws::CommandBuffer"});
    register_ipc_func(2, {[this](service::ipc_context &ctx) { handle_init(ctx); }, "Ws::Init"});
    register_ipc_func(4, {[this](service::ipc_context &ctx) { handle_command_buffer(ctx); }, "Ws::MessSyncBuf"});
    build_key_bind_maps();
    // Without a timer there is no animation scheduler and redraw_scheduler stays null, so its
    // users must test it.
    if (mem::ntimer *timing = kern->get_ntimer()) {
        anim_scheduler = std::make_unique<epoc::animation_scheduler>(kern, timing, 1);
        redraw_scheduler = anim_scheduler.get();
    }
    mode_hooks = std::make_unique<epoc::screen_redraw_hooks>(this);
}

window_server::~window_server() {
    // Goes first because the refresh callback uses this object and its screens. Cancelling repeats
    // until no queued event is left, and then the event type is dropped.
    if (framebuffer_refresh_type >= 0) {
        mem::ntimer *timing = kern->get_ntimer();
        while (timing->cancel_event(framebuffer_refresh_type, 0)) {
        }
        timing->drop_event_type(framebuffer_refresh_type);
    }
    // No redraw fires while the clients and screens go; requests made meanwhile are only noted.
    if (anim_scheduler) {
        anim_scheduler->stop();
    }
    if (!clients.empty()) {
        LOG_WARN(service_window, "Kernel is having a leakage with window server!");
        // Out of the map first: a client's teardown hands the focus on and may look the
        // server's clients up.
        auto doomed = std::move(clients);
        clients.clear();
        doomed.clear();
    }
    // Driver objects are released while the screens still exist; the reset below then frees the
    // whole chain, since each screen owns the next.
    for (epoc::screen *scr = screens.get(); scr; scr = scr->next.get()) {
        scr->release_driver_objects(graphics_driver);
    }
    screens.reset();
    // After the windows, whose stored commands hold cached textures.
    if (bitmap_textures) {
        bitmap_textures->clean(graphics_driver);
    }
    if (input_state.repeat_event_type >= 0) {
        kern->get_ntimer()->drop_event_type(input_state.repeat_event_type);
    }
    // After the clients: their windows cancel the reports they wait for.
    if (visibility_report_event_type >= 0) {
        kern->get_ntimer()->drop_event_type(visibility_report_event_type);
    }
}

// Finds the sender's client by session id. When this returns null the request has already been
// completed with a bad-handle error, so callers must not complete it again.
epoc::window_server_client *window_server::client_of(service::ipc_context &ctx) {
    epoc::window_server_client *client = ctx.msg->session ? get_client(ctx.msg->session->unique_id()) : nullptr;
    if (!client) {
        LOG_WARN(service_window, "A session that never connected sent function {}", ctx.msg->function);
        ctx.complete(epoc::error_bad_handle);
    }
    return client;
}

void window_server::handle_command_buffer(service::ipc_context &ctx) {
    if (epoc::window_server_client *client = client_of(ctx)) {
        client->parse_command_buffer(ctx);
    }
}

// The reply is the low 32 bits of the session id: 0x100000005 is answered as 5. A message without
// a session gets 0.
void window_server::handle_init(service::ipc_context &ctx) {
    if (!initialised.load()) {
        do_initialisation();
    }
    const std::uint64_t id = ctx.msg->session ? ctx.msg->session->unique_id() : 0;
    ctx.complete(static_cast<std::int32_t>(static_cast<std::uint32_t>(id)));
}

// A plain function number is completed with 0. With the service bit set, the remaining code picks
// a notification queue: 0x10005 becomes 5, the events queue. A known code is passed to the
// client's request_notification and not completed here, unless the session has no client.
void window_server::on_unhandled_opcode(service::ipc_context &ctx) {
    const auto function = static_cast<std::uint32_t>(ctx.msg->function);
    if (!(function & async_service_bit)) {
        ctx.complete(0);
        return;
    }
    const std::uint32_t service_code = function & ~async_service_bit;
    epoc::notify_queue queue;
    switch (service_code) {
    case async_event_ready:
        queue = epoc::notify_queue::events;
        break;
    case async_redraw_ready:
        queue = epoc::notify_queue::redraws;
        break;
    case async_priority_key_ready:
        queue = epoc::notify_queue::priority_keys;
        break;
    default:
        // Answered, as the framework answers numbers it does not know: a client waiting for it
        // is not left blocked.
        LOG_WARN(service_window, "Unhandled async code: {}", service_code);
        ctx.complete(epoc::error_not_supported);
        return;
    }
    if (epoc::window_server_client *client = client_of(ctx)) {
        client->request_notification(ctx, nullptr, queue);
    }
}

// Makes the client record before the base class handles the connection. The reported version is
// copied bytewise into 32 bits, or is 0 when none was given. A session id already in the map keeps
// its client.
void window_server::connect(service::ipc_context &ctx) {
    const std::optional<epoc::version> given = service::get_client_version(kern, ctx);
    std::uint32_t version = 0;
    if (given) {
        std::memcpy(&version, &*given, sizeof(version));
    }
    const std::uint64_t id = ctx.msg->session->unique_id();
    if (!clients.contains(id)) {
        clients.emplace(id, std::make_unique<epoc::window_server_client>(this, ctx.msg->session, ctx.msg->sender,
                                version));
    }
    server::connect(ctx);
}

void window_server::disconnect(service::ipc_context &ctx) {
    if (ctx.msg->session) {
        const auto found = clients.find(ctx.msg->session->unique_id());
        if (found != clients.end()) {
            // Out of the map first: the client's destruction may look the server's clients up.
            std::unique_ptr<epoc::window_server_client> doomed = std::move(found->second);
            clients.erase(found);
        }
    }
    // The inner block has ended by now, so the client is destroyed before the base class handles
    // the disconnect.
    server::disconnect(ctx);
}

epoc::window_server_client *window_server::get_client(std::uint64_t session_id) {
    const auto found = clients.find(session_id);
    return found == clients.end() ? nullptr : found->second.get();
}

// The map is unordered, so sorting gives callers a repeatable order; the ids are unique keys, so
// the pointers never decide it. The returned pointers own nothing and are valid while those
// clients live.
std::vector<epoc::window_server_client *> window_server::clients_by_session_id() const {
    std::vector<std::pair<std::uint64_t, epoc::window_server_client *>> pairs;
    pairs.reserve(clients.size());
    for (const auto &[id, client] : clients) {
        pairs.emplace_back(id, client.get());
    }
    std::sort(pairs.begin(), pairs.end());
    std::vector<epoc::window_server_client *> out;
    out.reserve(pairs.size());
    for (const auto &[id, client] : pairs) {
        out.push_back(client);
    }
    return out;
}

// The values pushed here are addresses and a presence flag, so they identify objects and not
// contents. Taking clients in id order keeps the list independent of the map's own order.
void window_server::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    values.push_back(reinterpret_cast<std::uintptr_t>(screens.get()));
    values.push_back(global_allocator ? 1 : 0);
    for (epoc::window_server_client *client : clients_by_session_id()) {
        values.push_back(reinterpret_cast<std::uintptr_t>(client));
        client->collect_snapshot_values(values);
    }
}

// Start-up

void window_server::do_initialisation() {
    // The flag is tested again under the lock because another thread may have finished start-up
    // while this one waited. The mutex is not recursive, so the steps below must not call
    // get_screens or other methods that start up on demand.
    std::lock_guard guard(init_lock);
    if (initialised.load()) {
        return;
    }
    // Order matters: parsing needs the loaded file, and the screens are built from the parsed
    // configurations.
    load_wsini();
    parse_wsini();
    init_screens();
    init_global_memory_chunk();
    init_repeatable();
    // Raised last, so a thread that reads true without taking the lock finds the screens and
    // chunks already made.
    initialised.exchange(true);
}

void window_server::load_wsini() {
    io_system *io = kern->get_io_system();
    if (!io) {
        LOG_ERROR(service_window, "No ROM drive is mounted, app using window server will broken");
        return;
    }
    // Searches from Z down to A and stops at the first ROM drive, even when its file does not
    // load. Index 25 gives the letter Z, hence Z:\system\data\wsini.ini.
    for (std::int32_t drv = drive_z; drv >= drive_a; drv--) {
        const std::optional<drive> info = io->drive_info(static_cast<drive_number>(drv));
        if (!info || info->media != drive_media::rom) {
            continue;
        }
        std::u16string guest_path(1, static_cast<char16_t>(u'A' + drv));
        guest_path += u":\\system\\data\\wsini.ini";
        const std::optional<std::string> host_path = io->host_path_of(common::guest_path(guest_path));
        if (!host_path) {
            LOG_ERROR(service_window, "Can't find the window config file, app using window server will broken");
            return;
        }
        const int result = ws_config.load(*host_path, true);
        if (result != 0 && !common::exists(common::host_path(*host_path))) {
            // Optional: without it every screen takes its defaults.
            LOG_INFO(service_window, "No window server configuration at {}; the defaults are used", *host_path);
        } else if (result != 0) {
            LOG_ERROR(service_window, "Loading wsini file broke with code {}", result);
        }
        return;
    }
    LOG_ERROR(service_window, "No ROM drive is mounted, app using window server will broken");
}

// Hands the parser the loaded file along with the kernel version, a default screen size and, when
// ROM information exists, a 32-bit value from its header. Without a device source the device facts
// keep their defaults. Screens are appended, so a second run would list them twice.
void window_server::parse_wsini() {
    const window_device_info facts = device_source ? device_source() : window_device_info{};
    epoc::wsini_device device;
    device.version = kern->get_epoc_version();
    device.default_size = epoc::default_screen_size(facts.listed_product, facts.machine_uid);
    if (const loader::rom *rom = kern->get_rom_info()) {
        std::uint32_t bpp = 0;
        std::memcpy(&bpp, reinterpret_cast<const std::uint8_t *>(&rom->header) + rom_header_bpp_offset, sizeof(bpp));
        device.rom_bpp = bpp;
    }
    epoc::wsini_settings settings = epoc::parse_wsini(ws_config, device);
    config_flags = settings.config_flags;
    screen_configs.insert(screen_configs.end(), settings.screens.begin(), settings.screens.end());
}

// An absent machine UID compares unequal to the constant, so a device without one does not count
// as wide.
bool window_server::is_wide_uiq3_device() {
    const window_device_info facts = device_source ? device_source() : window_device_info{};
    return facts.uiq3 && facts.machine_uid == uiq3_wide_machine_uid;
}

// Builds the screens in configuration order as a chain in which each owns the next. The focus
// starts on the first screen, or is null when there are no configurations.
void window_server::init_screens() {
    const std::uint32_t min_width = is_wide_uiq3_device() ? 256 : 0;
    const bool eka1 = kern->is_eka1();
    epoc::screen *last = nullptr;
    for (std::size_t i = 0; i < screen_configs.size(); i++) {
        auto scr = std::make_unique<epoc::screen>(static_cast<std::uint32_t>(i), screen_configs[i], eka1);
        if (kern->get_epoc_version() > epoc94) {
            scr->flags |= epoc::screen_flag_newer_layout;
        } else {
            scr->flags &= ~epoc::screen_flag_newer_layout;
        }
        scr->min_framebuffer_width = min_width;
        const vec2 size = scr->size();
        // Screen 0 is tried whatever its size; a later screen gets no buffer when either dimension
        // is -1.
        if (i == 0 || (size.x != -1 && size.y != -1)) {
            create_screen_buffer(*scr);
        }
        scr->hooks = mode_hooks.get();
        // Taken before the move below empties scr; the next round hangs its screen on this
        // pointer.
        epoc::screen *added = scr.get();
        if (last) {
            last->next = std::move(scr);
        } else {
            screens = std::move(scr);
        }
        last = added;
    }
    focus_screen = screens.get();
    if (const config::state *conf = kern->get_config()) {
        apply_screen_buffer_sync(conf->screen_buffer_sync_option);
    }
}

// Applies one setting to every screen. The preferred option resolves to on for an EKA1 kernel and
// off otherwise; an unknown value leaves the screens as they are.
void window_server::apply_screen_buffer_sync(std::int32_t option) {
    for (epoc::screen *scr = screens.get(); scr; scr = scr->next.get()) {
        switch (option) {
        case config::screen_buffer_sync_preferred:
            scr->sync_screen_buffer = kern->is_eka1();
            break;
        case config::screen_buffer_sync_off:
            scr->sync_screen_buffer = false;
            break;
        case config::screen_buffer_sync_on:
            scr->sync_screen_buffer = true;
            break;
        default:
            break;
        }
    }
}

// On failure this logs and returns without setting the screen's chunk pointer, so users of the
// buffer test for null first; get_screen reports address 0 in that case.
void window_server::create_screen_buffer(epoc::screen &scr) {
    const std::uint64_t size = screen_buffer_size(scr.scr_config);
    if (size == 0) {
        LOG_ERROR(service_window, "Screen {} has no usable mode to size its buffer by", scr.number);
        return;
    }
    auto *buffer = kern->create<kernel::chunk>(kern->get_memory_system(), nullptr,
        fmt::format("ScreenBuffer{}", scr.number), 0, static_cast<std::uint32_t>(size), size, 3,
        kernel::chunk_type::normal, kernel::chunk_access::io_mapping, kernel::chunk_named, 0xFF);
    if (!buffer || !buffer->host_base()) {
        LOG_ERROR(service_window, "The buffer of screen {} ({} bytes) could not be made", scr.number, size);
        return;
    }
    std::memset(buffer->host_base(), 0xFF, static_cast<std::size_t>(buffer->committed()));
    scr.screen_buffer_chunk = buffer;
    scr.framebuffer_observer_on = false;
    scr.reset_framebuffer_trackers();
}

// Start-up and both getters below call this, so whichever comes first makes the chunks and later
// calls return early. The allocator and the stub come last because they need the data chunk and
// the code chunk.
void window_server::init_global_memory_chunk() {
    if (global_chunk) {
        return;
    }
    mem::memory_system *mem = kern->get_memory_system();
    global_chunk = kern->create<kernel::chunk>(mem, nullptr, "WsGlobalMemChunk", 0, global_chunk_size,
        global_chunk_size, 3, kernel::chunk_type::normal, kernel::chunk_access::global, kernel::chunk_named);
    kern->add_handle_current_thread(global_chunk, kernel::owner_kernel);
    code_chunk = kern->create<kernel::chunk>(mem, nullptr, "WsCodeChunk", 0, global_chunk_size, global_chunk_size, 7,
        kernel::chunk_type::normal, kernel::chunk_access::global, kernel::chunk_named);
    kern->add_handle_current_thread(code_chunk, kernel::owner_kernel);
    global_allocator = std::make_unique<epoc::chunk_allocator>(global_chunk);
    emit_user_call_stub();
}

// The target stays empty when the library manager, euser.dll or its export is missing. The stub is
// written all the same, so the address handed out still leads to code.
void window_server::emit_user_call_stub() {
    user_call_stub_offset = 0;
    std::uint8_t *code = code_chunk ? code_chunk->host_base() : nullptr;
    if (!code) {
        LOG_ERROR(service_window, "The window server's code chunk has no memory; no call stub");
        return;
    }
    std::optional<std::uint32_t> target;
    if (hle::lib_manager *libs = kern->get_lib_manager()) {
        if (kernel::codeseg *euser = libs->load(common::guest_path(u"euser.dll"))) {
            target = euser->lookup(nullptr, epoc::user_call_export_ordinal(kern->is_eka1()));
        }
    }
    if (!target) {
        LOG_WARN(service_window, "euser.dll is not there; the window server's call stub only loops");
    }
    epoc::write_user_call_stub(code + user_call_stub_offset, target);
}

epoc::chunk_allocator *window_server::get_global_allocator() {
    init_global_memory_chunk();
    return global_allocator.get();
}

std::uint32_t window_server::get_user_call_stub_address() {
    init_global_memory_chunk();
    return code_chunk ? code_chunk->base(nullptr) + user_call_stub_offset : 0;
}

// Screens

epoc::screen *window_server::get_screens() {
    if (!initialised.load()) {
        do_initialisation();
    }
    return screens.get();
}

epoc::screen *window_server::get_screen_object(std::int32_t number) {
    // Goes through get_screens, so looking up a screen by number can itself trigger start-up.
    epoc::screen *head = get_screens();
    if (number == -1) {
        return head;
    }
    for (epoc::screen *scr = head; scr; scr = scr->next.get()) {
        if (static_cast<std::int32_t>(scr->number) == number) {
            return scr;
        }
    }
    return nullptr;
}

const epoc::screen_config *window_server::get_focus_screen_config() {
    if (!focus_screen) {
        if (!initialised.load()) {
            do_initialisation();
        }
        return nullptr;
    }
    return &focus_screen->scr_config;
}

// The facts are a copy taken from the current mode, so they go out of date when the mode changes.
std::optional<screen_facts> window_server::get_screen(std::int32_t number) {
    epoc::screen *scr = get_screen_object(number);
    if (!scr) {
        return std::nullopt;
    }
    const epoc::screen_mode &mode = scr->current_mode();
    screen_facts facts;
    facts.width = static_cast<std::uint32_t>(mode.size.x);
    facts.height = static_cast<std::uint32_t>(mode.size.y);
    facts.display_mode = scr->display_mode;
    facts.byte_width = scr->get_byte_width_for_mode();
    facts.buffer_address = scr->screen_buffer_chunk ? scr->screen_buffer_chunk->base(nullptr) : 0;
    return facts;
}

// Starts observing a buffer that the guest draws into. Screens with the newer layout or without a
// buffer are left alone. The periodic refresh is added for versions before epoc80 and for the wide
// UIQ3 device; other devices get the observer alone.
void window_server::map_direct_framebuffer(std::int32_t number) {
    epoc::screen *scr = get_screen_object(number);
    if (!scr || (scr->flags & epoc::screen_flag_newer_layout) || !scr->screen_buffer_chunk) {
        return;
    }
    scr->start_framebuffer_observer();
    if (kern->get_epoc_version() >= epoc80 && !is_wide_uiq3_device()) {
        return;
    }
    // One timer serves all screens, so its type is defined at the first mapping that needs it and
    // reused afterwards.
    if (framebuffer_refresh_type < 0) {
        mem::ntimer *timing = kern->get_ntimer();
        framebuffer_refresh_type = timing->define_event_type(
            "directFramebufferRefresh", [this](std::uint64_t, std::int32_t) { refresh_direct_framebuffers(); }, false);
        timing->add_event(direct_framebuffer_period_us, framebuffer_refresh_type, 0);
    }
}

// Each run queues the next one at its end, even with no driver, so drawing resumes once a driver
// is set. The inner block releases the kernel lock before the next event is added.
void window_server::refresh_direct_framebuffers() {
    {
        const std::lock_guard guard(kern->lock());
        drivers::graphics_driver *driver = get_graphics_driver();
        if (driver) {
            for (epoc::screen *scr = screens.get(); scr; scr = scr->next.get()) {
                if (scr->framebuffer_observer_on && scr->sync_direct_framebuffer(true)) {
                    scr->redraw_direct_framebuffer(driver, kern, nullptr, 0);
                }
            }
        }
    }
    kern->get_ntimer()->add_event(direct_framebuffer_period_us, framebuffer_refresh_type, 0);
}

// Window groups

std::pair<epoc::window *, epoc::screen *> window_server::find_window_group(std::uint32_t id) {
    const auto found = groups_by_id.find(id);
    if (found == groups_by_id.end()) {
        return {nullptr, nullptr};
    }
    epoc::window *group = found->second;
    epoc::screen *scr = group->scr;
    // A group held by a window, or cut off from the tree, is no top-level group.
    if (!group->client || !scr || group->parent != scr->root.get()) {
        return {nullptr, nullptr};
    }
    return {group, scr};
}

void window_server::add_group_id(epoc::window *group) {
    groups_by_id[group->id] = group;
}

// Erases the entry just when it still points to this group. If another group has since been added
// under the same id, that one stays findable.
void window_server::remove_group_id(const epoc::window *group) {
    const auto found = groups_by_id.find(group->id);
    if (found != groups_by_id.end() && found->second == group) {
        groups_by_id.erase(found);
    }
}

epoc::window *window_server::first_window_group() {
    for (epoc::screen *scr = screens.get(); scr; scr = scr->next.get()) {
        for (epoc::window *w = scr->root->child; w; w = w->sibling) {
            if (w->kind == epoc::window_kind::group && w->client) {
                return w;
            }
        }
    }
    return nullptr;
}

// Queues a copy, because the handle must be the receiving group's own and the same event may go to
// several groups. A null group, or one without a client, is skipped.
void window_server::send_event_to_window_group(epoc::window *group, const epoc::event &evt) {
    if (!group || !group->client) {
        return;
    }
    epoc::event copy = evt;
    copy.handle = group->client_handle;
    group->client->events.queue_event(copy);
}

void window_server::send_event_to_all_window_groups(const epoc::event &evt, bool once_per_client) {
    for (epoc::screen *scr = get_screens(); scr; scr = scr->next.get()) {
        // Made anew for each screen: with once_per_client, a client with two groups on screen 0
        // and one on screen 1 gets two events, one per screen.
        std::vector<epoc::window_server_client *> served;
        for (epoc::window *w = scr->root->child; w; w = w->sibling) {
            if (w->kind != epoc::window_kind::group || !w->client) {
                continue;
            }
            if (once_per_client) {
                if (std::find(served.begin(), served.end(), w->client) != served.end()) {
                    continue;
                }
                served.push_back(w->client);
            }
            send_event_to_window_group(w, evt);
        }
    }
}

void window_server::send_focus_group_change_events(epoc::screen *scr) {
    for (epoc::window_server_client *client : clients_by_session_id()) {
        client->send_focus_group_change_events(scr);
    }
}

std::uint32_t window_server::get_window_group_count(std::int32_t priority, std::int32_t screen_number) {
    return get_window_group_list(nullptr, 0, priority, screen_number);
}

std::uint32_t window_server::get_window_group_list(std::uint32_t *ids, std::uint32_t capacity,
    std::int32_t priority, std::int32_t screen_number) {
    return walk_window_groups(ids, capacity, priority, screen_number, false);
}

std::uint32_t window_server::get_window_group_list_and_chain(std::uint32_t *ids, std::uint32_t capacity,
    std::int32_t priority, std::int32_t screen_number) {
    return walk_window_groups(ids, capacity, priority, screen_number, true);
}

// Returns the number of groups counted or written, not of array entries used: three pairs return 3
// and fill six entries.
std::uint32_t window_server::walk_window_groups(std::uint32_t *ids, std::uint32_t capacity, std::int32_t priority,
    std::int32_t screen_number, bool pairs) {
    epoc::screen *scr = get_screen_object(screen_number);
    if (!scr) {
        LOG_TRACE(service_window, "Screen number {} doesnt exist", screen_number);
        return 0;
    }
    if (ids && capacity == 0) {
        return 0;
    }
    window_group_tree_moonwalker walker(ids, capacity, priority, pairs);
    scr->root->walk_tree(walker, epoc::window_tree_walk_style::walk_descendants);
    return walker.count;
}

// The font and bitmap server

epoc::bitmap_cache &window_server::get_bitmap_cache() {
    if (!bitmap_textures) {
        bitmap_textures = std::make_unique<epoc::bitmap_cache>(kern);
    }
    return *bitmap_textures;
}

// The flag goes up before the search, so a failed search is remembered and later calls keep
// answering null. The cast also gives null when the server of that name lacks the lookup
// interface.
epoc::fbs_object_lookup *window_server::get_fbs_server() {
    if (!fbs_looked_up) {
        fbs_looked_up = true;
        auto *found = kern->get_by_name<service::server>(epoc::get_fbs_server_name_by_epocver(kern->get_epoc_version()));
        fbs = dynamic_cast<epoc::fbs_object_lookup *>(found);
    }
    return fbs;
}

// Tries the handle as an object id first, so a value that fits both meanings is taken as the id.
epoc::ref_count_object *window_server::find_fbs_object(std::uint32_t handle) {
    epoc::fbs_object_lookup *server = get_fbs_server();
    if (!server) {
        return nullptr;
    }
    if (epoc::ref_count_object *exact = server->find_object_by_id(handle)) {
        return exact;
    }
    return server->get_bitmap_from_guest_address(handle);
}

// Delayed visibility reports

std::uint64_t window_server::schedule_visibility_report(epoc::canvas_base *canvas) {
    // The id ties the map entry to the timer event that carries it. The canvas is held by a raw
    // pointer, so its report must be cancelled before the canvas is destroyed.
    mem::ntimer *timing = kern->get_ntimer();
    if (visibility_report_event_type < 0) {
        visibility_report_event_type = timing->define_event_type("WsDeliverReportVisiblityEvent",
            [this](std::uint64_t id, std::int32_t) { deliver_visibility_report(id); }, false);
    }
    const std::uint64_t id = next_report_id++;
    visibility_reports[id] = canvas;
    timing->add_event(epoc::visibility_report_delay, visibility_report_event_type, id);
    return id;
}

// Erasing the entry matters as much as cancelling the event: a delivery that has not yet looked up
// its id then finds nothing and returns.
void window_server::cancel_visibility_report(std::uint64_t id) {
    visibility_reports.erase(id);
    if (visibility_report_event_type >= 0) {
        kern->get_ntimer()->cancel_event(visibility_report_event_type, id);
    }
}

// Takes the kernel lock first and the screen's mutex second; code that needs both must keep this
// order to avoid a deadlock.
void window_server::deliver_visibility_report(std::uint64_t id) {
    const std::lock_guard guard(kern->lock());
    const auto found = visibility_reports.find(id);
    if (found == visibility_reports.end()) {
        return;
    }
    epoc::canvas_base *canvas = found->second;
    visibility_reports.erase(found);
    epoc::screen *scr = canvas->scr;
    std::unique_lock<std::mutex> screen_guard;
    if (scr) {
        // Held to the end of the method, so the mutex covers both the region update and the report
        // that follows.
        screen_guard = std::unique_lock(scr->screen_mutex);
        scr->update_stale_visible_regions();
    }
    canvas->report_visibility_change(true);
}

// Key bindings

std::optional<std::uint32_t> window_server::lookup_key_bind(std::uint32_t host_key) const {
    // An unbound key gives an empty value, which callers can tell from a key bound to code 0.
    const auto found = key_binds.find(host_key);
    return found == key_binds.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
}

std::optional<std::uint32_t> window_server::lookup_button_bind(std::int32_t controller, std::int32_t button) const {
    // Keyed by the pair, so button 1 of two controllers can have different bindings.
    const auto found = button_binds.find({controller, button});
    return found == button_binds.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
}

}  // namespace ulmaro

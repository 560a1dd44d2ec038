#include "dispatch/dispatcher.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <optional>
#include <vector>

#include "common/fuzz_oracle.h"
#include "common/log.h"
#include "common/path.h"
#include "config/state.h"
#include "cpu/arm_interface.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/guest_call.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_snapshot.h"
#include "dispatch/libraries/gles1/gles1_context.h"
#include "dispatch/libraries/gles2/gles2_context.h"
#include "dispatch/screen.h"
#include "dispatch/trampoline.h"
#include "dispatch/video/video_player.h"
#include "drivers/audio/player.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/memory_system.h"
#include "services/window/client/guest_region.h"
#include "services/window/display_mode.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t protection_read_write_execute = 7;
constexpr std::uint32_t protection_read_write = 3;

constexpr std::uint8_t raw_event_redraw = 5;
constexpr std::uint8_t raw_event_switch_on = 6;
constexpr std::uint8_t raw_event_switch_off = 7;

// The guest-visible strings, stored in this order. The extension lists of OpenGL ES 1.1 and 2.0
// are made for the graphics driver (get_es1_extensions, get_es2_extensions).
struct static_string {
    std::uint32_t key;
    const char *text;
};
constexpr static_string static_string_table[] = {
    {0x1F00, "IMAGINATION TECHNOLOGIES Ulmaro"},
    {0x1F01, "POWERVR Ulmaro"},
    {0x1F03, ""},
    {0x1F02, "OpenGL ES-CM 1.1 POWERVR (Ulmaro IMPLEMENTATION)"},
    {0x1F04, "IMAGINATION TECHNOLOGIES Ulmaro"},
    {0x1F05, "POWERVR Ulmaro"},
    {0x1F07, ""},
    {0x1F06, "OpenGL ES 2.0 POWERVR (Ulmaro IMPLEMENTATION)"},
    {0x8B8C, "OpenGL ES GLSL ES 1.00"},
    {0x3053, "Ulmaro"},
    {0x3054, "1.4"},
    {0x3055, "EGL_KHR_create_context EGL_NOK_resource_profiling2"},
    {0x308D, "OpenGL_ES OpenVG"},
    {0x2300, "Quendravolith"},
    {0x2301, "gnuVG (modified for Ulmaro)"},
    {0x2302, "1.1"},
    {0x2303, ""},
};

kernel::chunk *make_chunk(kernel_system *kern, const char *name, std::uint32_t protection) {
    return kern->create<kernel::chunk>(kern->get_memory_system(), nullptr, name, 0, dispatcher::chunk_size,
        dispatcher::chunk_size, protection, kernel::chunk_type::normal, kernel::chunk_access::global,
        kernel::chunk_named);
}

window_server *find_window_server(kernel_system *kern) {
    const std::string name = epoc::get_window_server_name(kern->get_epoc_version());
    for (const std::unique_ptr<kernel::kernel_obj> &server : kern->objects_of(kernel::object_type::server)) {
        if (server->full_name() == name) {
            return dynamic_cast<window_server *>(server.get());
        }
    }
    return nullptr;
}

// Completes the request with 0 when it is pending and its thread lives; otherwise forgets it.
void deliver(kernel_system &kern, epoc::notify_info &request) {
    if (request.sts && request.live_requester(kern)) {
        request.complete(0);
    } else {
        request.sts = 0;
    }
}

// How many bytes of code the export at `address` (bit 0 cleared) owns: up to the next export
// in address order, or to the end of the code.
std::uint64_t export_room(const std::vector<std::uint32_t> &sorted_exports, std::uint32_t address,
    std::uint64_t code_end) {
    std::uint64_t limit = code_end;
    const auto next = std::upper_bound(sorted_exports.begin(), sorted_exports.end(), address);
    if (next != sorted_exports.end()) {
        limit = std::min<std::uint64_t>(limit, *next);
    }
    return limit > address ? limit - address : 0;
}

}  // namespace

dispatcher::dispatcher(system *sys, kernel_system *kern, mem::ntimer *timing)
    : kern(kern)
    , owner(sys)
    , timing(timing)
    , egl(std::make_unique<egl_controller>()) {
    trampoline_chunk = make_chunk(kern, "DispatcherTrampolines", protection_read_write_execute);
    static_data_chunk = make_chunk(kern, "DispatcherStaticData", protection_read_write);
    winserv = find_window_server(kern);
    libs = kern->get_lib_manager();
    memory = kern->get_memory_system();
    screen_posting.construct(timing, kern);
    process_kill_callback_id =
        kern->register_process_kill_callback([this](kernel::process *pr) { on_process_killed(pr); });
    thread_kill_callback_id = kern->register_thread_kill_callback(
        [this](kernel::thread *thr, const std::string &, int) { on_thread_killed(thr); });
    kern->set_hle_dispatch_callback([this](std::uint32_t number) { dispatch(owner, number); });
    raw_event_callback_id = kern->register_raw_event_callback(
        [this](kernel::process *pr, std::uint32_t event_address) { handle_raw_event(owner, pr, event_address); });
}

dispatcher::~dispatcher() {
    if (kern) {
        if (process_kill_callback_id) {
            kern->unregister_process_kill_callback(process_kill_callback_id);
        }
        if (thread_kill_callback_id) {
            kern->unregister_thread_kill_callback(thread_kill_callback_id);
        }
        kern->unregister_raw_event_callback(raw_event_callback_id);
        kern->set_hle_dispatch_callback({});
    }
}

void deferred_list::queue(std::uint32_t handle) {
    {
        const std::lock_guard guard(mutex);
        if (std::find(handles.begin(), handles.end(), handle) == handles.end()) {
            handles.push_back(handle);
        }
    }
    pending.exchange(true);
}

std::vector<std::uint32_t> deferred_list::take() {
    if (!pending.load() || !pending.exchange(false)) {
        return {};
    }
    const std::lock_guard guard(mutex);
    return std::exchange(handles, {});
}

void deferred_list::clear() {
    pending.exchange(false);
    const std::lock_guard guard(mutex);
    handles.clear();
}

void dispatcher::process_pending() {
    if (release_pending.exchange(false)) {
        std::vector<std::shared_ptr<dsp_medium>> released;
        {
            const std::lock_guard guard(pending_release_mutex);
            released.swap(pending_release);
        }
        // Stopped outside the kernel lock; what they gave up ends under it.
        ended_requests ended;
        for (const std::shared_ptr<dsp_medium> &medium : released) {
            medium->stop(ended);
        }
        if (!ended.empty()) {
            const std::lock_guard guard(kern->lock());
            end_requests(ended);
        }
    }
    if (player_list.pending.load() || stream_list.pending.load()) {
        const std::lock_guard guard(kern->lock());
        flush_deferred_notify_2();
        flush_deferred_notify();
    }
}

void dispatcher::apply_graphics_memory_limit() {
    if (const config::state *conf = owner ? owner->get_config() : nullptr) {
        egl->set_graphics_memory_limit(conf->graphics_memory_bytes());
    }
}

void dispatcher::init_static_strings(drivers::graphics_driver *driver) {
    graphics = driver;
    egl->set_graphics_driver(driver);
    apply_graphics_memory_limit();
    if (static_strings_made) {
        return;
    }
    for (const static_string &s : static_string_table) {
        if (s.key == 0x1F03) {
            set_static_string(s.key, get_es1_extensions(driver));
        } else if (s.key == 0x1F07) {
            set_static_string(s.key, get_es2_extensions(driver));
        } else {
            set_static_string(s.key, s.text);
        }
    }
    static_strings_made = true;
}

void dispatcher::shutdown(drivers::graphics_driver *driver) {
    screen_posting.shutdown(driver);
    // The new state is installed before the old one goes, so that nothing finds a half-torn one.
    std::unique_ptr<egl_controller> old = std::exchange(egl, std::make_unique<egl_controller>(egl->get_graphics_driver()));
    apply_graphics_memory_limit();
    old.reset();
    {
        const std::lock_guard guard(video_players_mutex);
        video_players.clear();
    }
    {
        const std::lock_guard guard(cameras_mutex);
        cameras.clear();
    }
    {
        const std::lock_guard guard(media.mutex);
        media.media.clear();
    }
    release_pending.exchange(false);
    {
        const std::lock_guard guard(pending_release_mutex);
        pending_release.clear();
    }
    player_list.clear();
    stream_list.clear();
}

void dispatcher::queue_deferred_notify(std::uint32_t handle) {
    stream_list.queue(handle);
}

void dispatcher::queue_deferred_notify_2(std::uint32_t handle) {
    player_list.queue(handle);
}

std::shared_ptr<dsp_medium> dispatcher::find_medium(std::uint32_t handle) {
    const std::lock_guard guard(media.mutex);
    return media.find(handle);
}

void dispatcher::flush_deferred_notify_2() {
    for (const std::uint32_t handle : player_list.take()) {
        const std::shared_ptr<dsp_medium> medium = find_medium(handle);
        if (!medium || medium->kind() != dsp_medium_kind::player || !medium->host_player) {
            continue;
        }
        drivers::player *host = medium->host_player;
        const std::lock_guard guard(host->lock);
        std::size_t size = 0;
        std::uint8_t *data = host->notify_data(&size);
        if (!data) {
            continue;
        }
        if (size >= sizeof(epoc::notify_info)) {
            epoc::notify_info request;
            std::memcpy(&request, data, sizeof(request));
            deliver(*kern, request);
        }
        host->clear_notify_done();
    }
}

void dispatcher::flush_deferred_notify() {
    for (const std::uint32_t handle : stream_list.take()) {
        const std::shared_ptr<dsp_medium> medium = find_medium(handle);
        if (!medium || medium->kind() != dsp_medium_kind::stream) {
            continue;
        }
        if (!medium->flush_host_buffers(*kern)) {
            continue;
        }
        const std::lock_guard guard(medium->mutex);
        deliver(*kern, medium->notification);
    }
}

void dispatcher::complete_if_alive(epoc::notify_info &request, std::int32_t code) {
    if (request.sts && request.live_requester(*kern)) {
        request.complete(code);
    } else {
        request.sts = 0;
    }
}

void dispatcher::end_requests(ended_requests &ended) {
    for (ended_request &gone : ended) {
        complete_if_alive(gone.request, gone.code);
    }
    ended.clear();
}

void dispatcher::on_process_killed(kernel::process *pr) {
    if (!pr) {
        return;
    }
    tls_sessions.close_all_of_process(pr->unique_id());
    if (egl) {
        egl->destroy_objects_of_process(pr->unique_id());
    }
    std::vector<std::shared_ptr<dsp_medium>> taken;
    {
        const std::lock_guard guard(media.mutex);
        for (std::shared_ptr<dsp_medium> &slot : media.media) {
            if (slot && slot->owner() == pr->unique_id()) {
                taken.push_back(std::move(slot));
                slot = nullptr;
            }
        }
    }
    if (taken.empty()) {
        return;
    }
    {
        const std::lock_guard guard(pending_release_mutex);
        for (std::shared_ptr<dsp_medium> &medium : taken) {
            pending_release.push_back(std::move(medium));
        }
    }
    release_pending.exchange(true);
}

void dispatcher::on_thread_killed(kernel::thread *thr) {
    // At shutdown the controller's own teardown frees everything.
    if (thr && egl && !kern->is_shutting_down()) {
        egl->end_thread(thr->unique_id());
    }
}

std::unique_ptr<dispatcher_snapshot> dispatcher::make_snapshot() {
    flush_deferred_notify_2();
    flush_deferred_notify();
    auto snap = std::make_unique<dispatch_snapshot>();
    snap->vsync_waiters = screen_posting.copy_waiters();
    {
        const std::lock_guard guard(media.mutex);
        snap->media = media.media;
    }
    snap->media_states.resize(snap->media.size());
    for (std::size_t i = 0; i < snap->media.size(); i++) {
        if (snap->media[i]) {
            snap->media[i]->save_state(snap->media_states[i]);
        }
    }
    const std::lock_guard guard(video_players_mutex);
    for (std::size_t i = 0; i < video_players.size(); i++) {
        if (video_players[i] && video_players[i]->done_notify.sts) {
            snap->video_notifications.emplace(static_cast<std::uint32_t>(i + 1), video_players[i]->done_notify);
        }
    }
    return snap;
}

void dispatcher::load_snapshot(const dispatcher_snapshot &base, drivers::audio_driver *audio) {
    const auto *snap = dynamic_cast<const dispatch_snapshot *>(&base);
    if (!snap) {
        LOG_ERROR(hle_dispatcher, "The saved state holds no dispatcher part of this dispatcher's kind");
        return;
    }
    // The waiters wait for the first screen's next frame again.
    std::uint64_t wait = 0;
    if (winserv) {
        if (epoc::screen *first = winserv->get_screens()) {
            wait = first->get_frame_wait_time();
        }
    }
    screen_posting.restore_waiters(snap->vsync_waiters, wait);

    std::vector<std::shared_ptr<dsp_medium>> current;
    {
        const std::lock_guard guard(media.mutex);
        current = media.media;
    }
    {
        const std::lock_guard guard(pending_release_mutex);
        for (std::shared_ptr<dsp_medium> &medium : pending_release) {
            current.push_back(std::move(medium));
        }
        pending_release.clear();
    }
    release_pending.exchange(false);
    {
        // The requests of media made after the save belong to the state left behind: forgotten,
        // as the restored threads never made them.
        ended_requests abandoned;
        for (const std::shared_ptr<dsp_medium> &medium : current) {
            if (medium && std::find(snap->media.begin(), snap->media.end(), medium) == snap->media.end()) {
                medium->stop(abandoned);
            }
        }
    }
    ended_requests ended;
    {
        const std::lock_guard guard(media.mutex);
        media.media = snap->media;
    }
    for (std::size_t i = 0; i < snap->media.size(); i++) {
        if (snap->media[i]) {
            snap->media[i]->restore_state(snap->media_states[i], audio, ended);
        }
    }
    end_requests(ended);

    std::map<std::uint32_t, epoc::notify_info> left = snap->video_notifications;
    {
        const std::lock_guard guard(video_players_mutex);
        for (std::size_t i = 0; i < video_players.size(); i++) {
            epoc_video_player *player = video_players[i].get();
            if (!player || !player->done_notify.sts) {
                continue;
            }
            const auto saved = left.find(static_cast<std::uint32_t>(i + 1));
            if (saved != left.end()) {
                player->done_notify = saved->second;
                left.erase(saved);
            } else {
                player->done_notify = epoc::notify_info();
            }
        }
    }
    for (auto &[handle, request] : left) {
        if (request.live_requester(*kern)) {
            request.complete(0);
        }
    }
}

std::shared_ptr<ulmaro::egl_snapshot> dispatcher::snapshot_egl() {
    return egl->make_snapshot();
}

bool dispatcher::egl_snapshot_matches(const ulmaro::egl_snapshot &snapshot) {
    const auto *ours = dynamic_cast<const dispatch::egl_snapshot *>(&snapshot);
    return ours && egl->snapshot_matches(*ours);
}

bool dispatcher::restore_egl_snapshot(const ulmaro::egl_snapshot &snapshot) {
    const auto *ours = dynamic_cast<const dispatch::egl_snapshot *>(&snapshot);
    return ours && egl->restore_snapshot(*ours);
}

void dispatcher::dispatch_from_svc(system *sys, std::uint32_t number) {
    if (auto *self = dynamic_cast<dispatcher *>(sys ? sys->get_dispatcher() : nullptr)) {
        self->dispatch(sys, number);
    }
}

void dispatcher::dispatch(system *sys, std::uint32_t number) {
    flush_deferred_notify_2();
    flush_deferred_notify();
    const import_func *entry = dispatch_table::get().find(number);
    if (!entry) {
        if (const common::log_turn turn = kern->undispatched_calls().note(number)) {
            LOG_ERROR(hle_dispatcher, "Can't find dispatch function {}{}", number, turn.end());
        }
        return;
    }
    run_entry(sys, number, *entry);
}

void dispatcher::run_entry(system *sys, std::uint32_t number, const import_func &entry) {
    try {
        entry.func(sys, kern->current_process(), kern->get_cpu());
    } catch (const std::exception &e) {
        end_failed_call(number, e.what());
    } catch (...) {
        end_failed_call(number, "an exception of no standard kind");
    }
}

void dispatcher::end_failed_call(std::uint32_t number, const char *what) {
    // Nothing the guest passes may make a row throw: the thread is panicked for a host fault.
    common::fuzz_oracle::expect(false, "an exception left a dispatch row");
    kernel::thread *caller = kern->current_thread();
    if (const common::log_turn turn = failed_row_log.note(number)) {
        LOG_ERROR(hle_dispatcher,
            "Dispatch function 0x{:X} failed on the host ({}); its calling thread {} is panicked{}", number, what,
            caller ? caller->object_name() : std::string("(none)"), turn.end());
    }
    if (caller) {
        caller->kill(kernel::entity_exit_type::panic, dispatch_panic_category, static_cast<std::int32_t>(number));
    }
}

std::uint32_t dispatcher::write_trampoline(std::uint32_t number) {
    if (trampoline_fill + trampoline_size > chunk_size) {
        LOG_ERROR(hle_dispatcher, "No room for the trampoline of dispatch function {}", number);
        return 0;
    }
    const std::array<std::uint8_t, trampoline_size> code = make_trampoline(number);
    std::memcpy(trampoline_chunk->host_base() + trampoline_fill, code.data(), code.size());
    const std::uint32_t address = trampoline_chunk->base(nullptr) + trampoline_fill;
    trampoline_fill += trampoline_size;
    return address;
}

std::uint32_t dispatcher::get_proc_address(const char *name) {
    if (!name) {
        return 0;
    }
    if (const auto known = trampolines_by_name.find(std::string_view(name)); known != trampolines_by_name.end()) {
        return known->second;
    }
    const std::optional<std::uint32_t> number = dispatch_table::get().find_by_name(name);
    if (!number) {
        return 0;
    }
    const std::uint32_t address = write_trampoline(*number);
    if (address) {
        trampolines_by_name.emplace(name, address);
    }
    return address;
}

bool dispatcher::patch_library_exports(const std::u16string &path, const export_patch *pairs, std::size_t count) {
    kernel::codeseg *seg = libs ? libs->load(common::guest_path(path)) : nullptr;
    if (!seg) {
        return false;
    }
    patch_codeseg_exports(seg, pairs, count);
    return true;
}

void dispatcher::patch_codeseg_exports(kernel::codeseg *seg, const export_patch *pairs, std::size_t count) {
    seg->set_patched();
    seg->set_entry_point_disabled();

    // Code that runs in place from the ROM is entered at its exports directly, so a jump goes
    // over each export's first instructions; RAM code hands importers the new export values.
    const std::uint32_t code_address = seg->get_code_load_addr();
    const std::uint64_t code_end = std::uint64_t{code_address} + seg->get_code_size();
    std::vector<std::uint32_t> sorted_exports;
    for (const std::uint32_t address : seg->get_export_table()) {
        sorted_exports.push_back(address & ~1u);
    }
    std::sort(sorted_exports.begin(), sorted_exports.end());

    for (std::size_t i = 0; i < count; i++) {
        const export_patch &pair = pairs[i];
        const std::uint32_t export_address = seg->get_export(pair.ordinal);
        if (!export_address) {
            continue;
        }
        const std::uint32_t target = write_trampoline(pair.number);
        if (!target) {
            return;
        }
        if (code_address) {
            const std::uint32_t code_at = export_address & ~1u;
            const std::vector<std::uint8_t> jump = make_export_jump(export_address, target);
            std::vector<mem::host_span> spans;
            if (export_room(sorted_exports, code_at, code_end) < jump.size()) {
                LOG_WARN(hle_dispatcher, "Export {} of {} at 0x{:X} is too short for a jump; its code stays",
                    pair.ordinal, seg->object_name(), code_at);
            } else if (!memory->memory(-1).resolve(code_at, static_cast<std::uint32_t>(jump.size()),
                           arm::permission_read, spans)) {
                LOG_WARN(hle_dispatcher, "Export {} of {} at 0x{:X} is not mapped; its code stays", pair.ordinal,
                    seg->object_name(), code_at);
            } else {
                std::size_t written = 0;
                for (const mem::host_span &span : spans) {
                    std::memcpy(span.data, jump.data() + written, span.size);
                    written += span.size;
                }
                kern->get_cpu()->clear_icache_range(code_at, static_cast<std::uint32_t>(jump.size()));
            }
        }
        seg->set_export(pair.ordinal, target);
        if (const char *name = dispatch_table::get().name_of(pair.number)) {
            trampolines_by_name.emplace(name, target);
        }
    }
}

std::uint32_t dispatcher::set_static_string(std::uint32_t key, const std::string &text) {
    if (static_strings.contains(key)) {
        return 0;
    }
    const std::uint64_t size = text.size() + 1;
    if (static_data_fill + size > chunk_size) {
        LOG_ERROR(hle_dispatcher, "No room for the static string 0x{:X}", key);
        return 0;
    }
    std::memcpy(static_data_chunk->host_base() + static_data_fill, text.c_str(), size);
    const std::uint32_t address = static_data_chunk->base(nullptr) + static_data_fill;
    static_strings.emplace(key, address);
    static_data_fill += static_cast<std::uint32_t>(size);
    return address;
}

std::uint32_t dispatcher::get_static_string(std::uint32_t key) const {
    const auto found = static_strings.find(key);
    return found == static_strings.end() ? 0 : found->second;
}

void dispatcher::handle_raw_event(system *sys, kernel::process *pr, std::uint32_t event_address) {
    const guest_call guest(pr);
    const std::optional<std::uint8_t> read = guest.read(guest.span<std::uint8_t>(event_address));
    const std::uint8_t type = read.value_or(0);
    if (!read) {
        LOG_WARN(hle_dispatcher, "Raw event at 0x{:X} cannot be read, ignored", event_address);
        return;
    }
    switch (type) {
    case raw_event_redraw:
        refresh_all_screens(sys);
        break;
    case raw_event_switch_on:
    case raw_event_switch_off:
        break;
    default:
        LOG_WARN(hle_dispatcher, "Unhandled raw event {}", type);
        break;
    }
}

void dispatcher::refresh_all_screens(system *sys) {
    if (!winserv) {
        return;
    }
    for (epoc::screen *scr = winserv->get_screens(); scr; scr = scr->next.get()) {
        const vec2 size = scr->size();
        const epoc::guest_rect whole{0, 0, size.x, size.y};
        redraw_screen(sys, scr->number, 1, &whole, true);
    }
}

std::unique_ptr<dispatcher_port> make_dispatcher(system *sys, kernel_system *kern, mem::ntimer *timing) {
    return std::make_unique<dispatcher>(sys, kern, timing);
}

dispatcher *dispatcher_of(system *sys) {
    return sys ? dynamic_cast<dispatcher *>(sys->get_dispatcher()) : nullptr;
}

}  // namespace ulmaro::dispatch

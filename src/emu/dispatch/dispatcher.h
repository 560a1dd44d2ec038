#pragma once

// The guest call dispatcher. The guest's graphics, media and utility libraries are replaced by
// host code, which guest programs reach through two supervisor calls carrying a dispatch
// number: 0xC10000 with the number in r0, and 0xC10001 with the number in the code stream (the
// third word of a trampoline). The dispatcher finds the number's row in the dispatch table and
// runs its bridged call. It is also the home of what those host functions share: the guest
// chunk of trampolines, which turn a function name or a library export into a dispatch call,
// and the guest chunk of the strings that glGetString, eglQueryString and vgGetString return.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_limit.h"
#include "dispatch/dsp_medium.h"
#include "dispatch/media_objects.h"
#include "dispatch/numbered_table.h"
#include "dispatch/screen.h"
#include "dispatch/text_input/text_input.h"
#include "dispatch/tls.h"
#include "system/components.h"

namespace ulmaro {
class egl_controller;
class kernel_system;
class system;
class window_server;
namespace kernel {
class chunk;
class codeseg;
class process;
}  // namespace kernel
namespace mem {
class memory_system;
class ntimer;
}  // namespace mem
namespace hle {
class lib_manager;
}
}  // namespace ulmaro

namespace ulmaro::dispatch {

struct import_func;

// The dispatcher's part of a saved state: the media table as it was (the same objects, empty
// slots included) with one saved record per slot, the pending done notification of every video
// player that had one, by handle, and the frame waiters.
struct dispatch_snapshot final : dispatcher_snapshot {
    std::vector<std::shared_ptr<dsp_medium>> media;
    std::vector<dsp_medium_state> media_states;
    std::map<std::uint32_t, epoc::notify_info> video_notifications;
    vsync_waiter_map vsync_waiters;

    std::unique_ptr<dispatcher_snapshot> clone() const override { return std::make_unique<dispatch_snapshot>(*this); }
};

// A list of media handles that host threads hand over when they cannot take the kernel lock;
// each handle once. The flag says the vector may hold something.
struct deferred_list {
    std::vector<std::uint32_t> handles;
    std::mutex mutex;
    std::atomic<bool> pending{false};

    void queue(std::uint32_t handle);
    // Takes the vector out when the flag was set.
    std::vector<std::uint32_t> take();
    void clear();
};

// The category of the panic that ends a thread whose dispatch call a host exception left; the
// reason is the call's number.
inline constexpr char16_t dispatch_panic_category[] = u"HLE-DISPATCH";

// One redirected export: the dispatch number its trampoline carries, and the export's 1-based
// ordinal in the library.
struct export_patch {
    std::uint32_t number;
    std::uint32_t ordinal;
};

class dispatcher final : public dispatcher_port {
public:
    static constexpr std::uint32_t chunk_size = 0x4000;
    static constexpr std::uint32_t trampoline_size = 12;

    // Makes the two guest chunks, finds the window server and takes over the kernel's guest
    // calls and raw events. `sys` is what the host functions receive; it may be null for a
    // dispatcher that serves no host function needing it.
    dispatcher(system *sys, kernel_system *kern, mem::ntimer *timing);
    ~dispatcher() override;
    dispatcher(const dispatcher &) = delete;
    dispatcher &operator=(const dispatcher &) = delete;

    // dispatcher_port
    // Stops and drops the media of processes that died, then delivers the deferred
    // notifications under the kernel lock. Called with the system lock, not the kernel lock.
    void process_pending() override;
    // Stores the GL, EGL and VG strings once; the EGL state takes the driver, and its graphics
    // memory the limit the settings give.
    void init_static_strings(drivers::graphics_driver *driver) override;
    // Drops the frame waiters and screen textures, the video players, cameras and media, and
    // the deferred work; the EGL state is replaced by an empty one on the same driver, which
    // frees the contexts' and surfaces' driver objects.
    void shutdown(drivers::graphics_driver *driver) override;
    // Delivers the deferred notifications first. The caller holds the kernel lock, as the
    // system's save does.
    std::unique_ptr<dispatcher_snapshot> make_snapshot() override;
    // Puts the waiters, media and video notifications back: media not in the snapshot are
    // stopped, a player waiting now takes the snapshot's notification or forgets its own, and a
    // snapshot notification whose player waits no more is completed with 0. The caller holds
    // the kernel lock, as the system's load does.
    void load_snapshot(const dispatcher_snapshot &snapshot, drivers::audio_driver *audio) override;
    // The EGL controller's snapshot of its contexts, surfaces and GL objects; it matches while
    // the driver and the contexts and surfaces stay, and a restore that fails answers false.
    std::shared_ptr<ulmaro::egl_snapshot> snapshot_egl() override;
    bool egl_snapshot_matches(const ulmaro::egl_snapshot &snapshot) override;
    bool restore_egl_snapshot(const ulmaro::egl_snapshot &snapshot) override;

    // The entry of both supervisor calls: runs the number's bridged call with the system's
    // dispatcher. On the emulator thread, under the kernel lock.
    static void dispatch_from_svc(system *sys, std::uint32_t number);
    // Runs the number's bridged call for the kernel's current process; a number without a row
    // is logged and changes nothing.
    void dispatch(system *sys, std::uint32_t number);
    // Runs one entry's bridged call for the kernel's current process. A host exception that
    // leaves the row ends the call there: it is logged, and the calling thread is panicked with
    // dispatch_panic_category and the row's number as the reason; the emulation goes on.
    void run_entry(system *sys, std::uint32_t number, const import_func &entry);
    // The rows that failed on the host, by number, so that a guest looping on one cannot flood
    // the log.
    common::keyed_log_limit<std::uint32_t> &failed_rows() { return failed_row_log; }

    // The guest address of a trampoline for the named function of the dispatch table, written
    // once per name; 0 for a null name or one without a row.
    std::uint32_t get_proc_address(const char *name);
    // Loads the library and redirects the listed exports to new trampolines; ROM code that runs
    // in place also jumps there from the export's first instructions. False when the library
    // does not load.
    bool patch_library_exports(const std::u16string &path, const export_patch *pairs, std::size_t count);
    // The same for a loaded code segment: marks it patched, with its entry point disabled, and
    // redirects the listed exports. An ordinal without an export spends no trampoline; an export
    // whose code is shorter than the jump keeps its code (and gets the new export value).
    void patch_codeseg_exports(kernel::codeseg *seg, const export_patch *pairs, std::size_t count);

    // The guest address of the stored string; 0 when the key already has one (which stays).
    std::uint32_t set_static_string(std::uint32_t key, const std::string &text);
    // The guest address of the string stored under the key, or 0.
    std::uint32_t get_static_string(std::uint32_t key) const;

    // Host threads that could not take the kernel lock hand over a stream's or a player's
    // handle; the notification is delivered on the emulator thread.
    void queue_deferred_notify(std::uint32_t handle);
    void queue_deferred_notify_2(std::uint32_t handle);
    // Delivers the deferred player and stream notifications; the caller holds the kernel lock.
    void flush_deferred_notify_2();
    void flush_deferred_notify();
    // Completes the request with the code when it is pending and its thread is still one of the
    // kernel's; otherwise forgets it. Under the kernel lock.
    void complete_if_alive(epoc::notify_info &request, std::int32_t code);
    // Ends each request media gave up with its code, as complete_if_alive does, and empties the
    // list. Under the kernel lock.
    void end_requests(ended_requests &ended);
    // The TLS sessions of the dying process close; its media leave their slots at once and are
    // stopped at the next loop slice; its EGL contexts and surfaces are destroyed, so that what
    // they held goes back to the EGL limits.
    void on_process_killed(kernel::process *pr);
    // A dying thread lets go of its current EGL context.
    void on_thread_killed(kernel::thread *thr);

    // A raw event a guest added: type 5 redraws every screen, 6 and 7 are ignored.
    void handle_raw_event(system *sys, kernel::process *pr, std::uint32_t event_address);
    // Every screen of the window server, whole, from its direct framebuffer.
    void refresh_all_screens(system *sys);

    // The EGL state of the guest; replaced by an empty one at shutdown.
    egl_controller *get_egl_controller() const { return egl.get(); }
    egl_controller *egl_state() override { return egl.get(); }
    kernel_system *get_kernel() const { return kern; }
    dsp_manager &get_media() { return media; }
    screen_post_transferer &get_screen_posting() { return screen_posting; }
    tls_session_table &get_tls_sessions() { return tls_sessions; }
    // The guest video players and cameras by handle; every use holds the table's mutex. Each
    // holds host decoders or a host camera, so past these many live ones another is refused.
    static constexpr std::size_t max_video_players = 32;
    static constexpr std::size_t max_cameras = 32;
    std::vector<std::shared_ptr<epoc_video_player>> video_players;
    std::mutex video_players_mutex;
    common::log_limit video_players_full_log;
    std::vector<std::shared_ptr<epoc_camera>> cameras;
    std::mutex cameras_mutex;
    common::log_limit cameras_full_log;
    // The one text input request of the machine; answers that come late hold it weakly.
    std::shared_ptr<text_input_state> text_input = std::make_shared<text_input_state>();
    mem::ntimer *get_ntimer() const { return timing; }
    window_server *get_window_server() const { return winserv; }
    kernel::chunk *get_trampoline_chunk() const { return trampoline_chunk; }
    kernel::chunk *get_static_data_chunk() const { return static_data_chunk; }
    std::uint32_t get_trampoline_fill() const { return trampoline_fill; }

private:
    // The EGL state's graphics memory takes the limit the settings give.
    void apply_graphics_memory_limit();
    // Logs the exception that left the row and panics the calling thread.
    void end_failed_call(std::uint32_t number, const char *what);
    common::keyed_log_limit<std::uint32_t> failed_row_log;
    // Writes a trampoline for the number at the fill; its guest address, 0 when the chunk is full.
    std::uint32_t write_trampoline(std::uint32_t number);
    // The medium of the handle, or null.
    std::shared_ptr<dsp_medium> find_medium(std::uint32_t handle);

    kernel::chunk *trampoline_chunk = nullptr;
    kernel::chunk *static_data_chunk = nullptr;
    hle::lib_manager *libs = nullptr;
    mem::memory_system *memory = nullptr;
    kernel_system *kern = nullptr;
    system *owner = nullptr;
    std::uint32_t trampoline_fill = 0;
    std::uint32_t static_data_fill = 0;
    dsp_manager media;
    screen_post_transferer screen_posting;
    tls_session_table tls_sessions;
    std::map<std::uint32_t, std::uint32_t> static_strings;
    std::map<std::string, std::uint32_t, std::less<>> trampolines_by_name;
    bool static_strings_made = false;
    std::vector<std::shared_ptr<dsp_medium>> pending_release;
    std::mutex pending_release_mutex;
    std::atomic<bool> release_pending{false};
    deferred_list player_list;
    deferred_list stream_list;
    std::uint32_t process_kill_callback_id = 0;
    std::uint32_t thread_kill_callback_id = 0;
    std::uint32_t raw_event_callback_id = 0;
    window_server *winserv = nullptr;
    mem::ntimer *timing = nullptr;
    // The driver last handed over; the EGL copies are taken on it.
    drivers::graphics_driver *graphics = nullptr;
    std::unique_ptr<egl_controller> egl;
};

// The dispatcher the system holds, or null without one (or without a system).
dispatcher *dispatcher_of(system *sys);

// The medium of the handle when it is of the kind, or null; the media table's mutex is held for
// the lookup only.
template <typename T>
std::shared_ptr<T> find_medium(system *sys, std::uint32_t handle, dsp_medium_kind kind) {
    dispatcher *disp = dispatcher_of(sys);
    if (!disp) {
        return nullptr;
    }
    dsp_manager &media = disp->get_media();
    const std::lock_guard guard(media.mutex);
    std::shared_ptr<dsp_medium> medium = media.find(handle);
    if (!medium || medium->kind() != kind) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(medium);
}

// The factory the frontend and the kit runner put into the system's components.
std::unique_ptr<dispatcher_port> make_dispatcher(system *sys, kernel_system *kern, mem::ntimer *timing);

}  // namespace ulmaro::dispatch

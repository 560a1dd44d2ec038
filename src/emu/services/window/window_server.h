#pragma once

// The host-side window server of the emulated phone: one kernel server object that owns the
// window-server clients of every guest session, the screens built from wsini.ini, the key
// bindings, the pointer grab table, two private guest chunks with a generated call stub, and
// a cached link to the font and bitmap server. Its start-up (configuration, screens, chunks)
// is lazy and done once, the first time a screen or a session's initialisation needs it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "kernel/server.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/client/window_server_client.h"
#include "services/window/input/input_dispatch.h"
#include "services/window/input/input_translation.h"
#include "services/window/input/key_capture.h"
#include "services/window/input/pointer_grabs.h"
#include "services/window/plugin/anim_dll.h"
#include "services/window/screen/animation_scheduler.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/window_surface.h"
#include "services/window/window_device.h"
#include "services/window/window_server_port.h"
#include "services/window/wsini.h"

namespace ulmaro::drivers {
struct input_event;
}
namespace ulmaro::kernel {
class chunk;
}
namespace ulmaro::epoc {
class canvas_base;
class screen_redraw_hooks;
class window;
class chunk_allocator;
class fbs_object_lookup;
class redraw_schedule_port;
class ref_count_object;
}  // namespace ulmaro::epoc
namespace ulmaro::drivers {
class graphics_driver;
}

namespace ulmaro {

class window_server : public service::server, public window_server_port {
public:
    window_server(kernel_system *kern, system *sys, window_device_source device = {});
    ~window_server() override;

    void connect(service::ipc_context &ctx) override;
    void disconnect(service::ipc_context &ctx) override;
    void on_unhandled_opcode(service::ipc_context &ctx) override;
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;
    // Kernel snapshots (snapshot.cpp). A load first checks the stream against a save of the
    // objects it replaces and, when it does not fit, throws std::bad_any_cast with nothing
    // changed.
    void do_state(kernel::state_archive &archive) override;
    // After a restore: every screen is marked for a full redraw, a screen whose mode or focus
    // group the load changed is refreshed or tells its focus callbacks, and with a graphics
    // driver the bitmap-backed windows upload again and every screen is scheduled for a redraw.
    void reinitialize() override;

    // window_server_port
    std::optional<screen_facts> get_screen(std::int32_t number) override;
    void map_direct_framebuffer(std::int32_t number) override;

    // Start-up, once; later calls return at once.
    void do_initialisation();
    bool is_initialised() const { return initialised.load(); }

    // -1 is screen 0; null for a number no screen has.
    epoc::screen *get_screen_object(std::int32_t number);
    epoc::screen *get_screens();
    // The list as it stands, without starting up.
    epoc::screen *get_screens_if_made() const { return screens.get(); }
    // Null before start-up (which this starts) has made the focus screen.
    const epoc::screen_config *get_focus_screen_config();
    epoc::screen *get_focus_screen() const { return focus_screen; }
    void set_focus_screen(epoc::screen *scr) { focus_screen = scr; }
    // Every client's windows on the screen that asked for focus-group-change events get one.
    void send_focus_group_change_events(epoc::screen *scr);
    epoc::window_server_client *get_client(std::uint64_t session_id);
    const std::vector<epoc::screen_config> &get_screen_configs() const { return screen_configs; }
    std::uint32_t get_config_flags() const { return config_flags; }

    // Invariant: a client's windows keep at most max_client_stored_drawing bytes of stored
    // drawing together, and all clients' windows at most max_stored_drawing; a window whose
    // drawing would pass either drops what it stored and is redrawn by its client, as when
    // nothing is stored (a redraw event).
    static constexpr std::uint64_t max_client_stored_drawing = 64u << 20;
    static constexpr std::uint64_t max_stored_drawing = 128u << 20;
    // What every client's windows keep, as each window last reported it.
    std::uint64_t stored_drawing_bytes = 0;

    // The window group of the id among the groups with a client that stand at a screen's top
    // level, and its screen; found by the index below whatever the number of groups.
    std::pair<epoc::window *, epoc::screen *> find_window_group(std::uint32_t id);
    // Windows of the group kind with a client, by their ids, as they are made and destroyed.
    void add_group_id(epoc::window *group);
    void remove_group_id(const epoc::window *group);
    epoc::window *first_window_group();
    void send_event_to_window_group(epoc::window *group, const epoc::event &evt);
    void send_event_to_all_window_groups(const epoc::event &evt, bool once_per_client);
    // Group queries of one screen, front first; 0 for a screen that does not exist.
    std::uint32_t get_window_group_count(std::int32_t priority, std::int32_t screen_number);
    std::uint32_t get_window_group_list(std::uint32_t *ids, std::uint32_t capacity, std::int32_t priority,
        std::int32_t screen_number);
    // Pairs of {group id, id of the parent group or 0}.
    std::uint32_t get_window_group_list_and_chain(std::uint32_t *ids, std::uint32_t capacity, std::int32_t priority,
        std::int32_t screen_number);

    // The allocator over "WsGlobalMemChunk" and the guest address of the call stub in
    // "WsCodeChunk"; both chunks are made on first use.
    epoc::chunk_allocator *get_global_allocator();
    std::uint32_t get_user_call_stub_address();
    kernel::chunk *get_code_chunk() const { return code_chunk; }

    // The font and bitmap server, looked up once by its name; null when there is none.
    epoc::fbs_object_lookup *get_fbs_server();
    // The object of that id, or else the bitmap whose record is at that guest address.
    epoc::ref_count_object *find_fbs_object(std::uint32_t handle);

    std::optional<std::uint32_t> lookup_key_bind(std::uint32_t host_key) const;
    std::optional<std::uint32_t> lookup_button_bind(std::int32_t controller, std::int32_t button) const;
    std::map<std::uint32_t, std::uint32_t> key_binds;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint32_t> button_binds;

    epoc::window *take_pointer_grab(const epoc::event &evt) { return pointer_grabs.take(evt); }
    void release_pointer_grabs_of(epoc::window *canvas) { pointer_grabs.release_all_of(canvas); }
    epoc::pointer_grab_table pointer_grabs;

    std::uint32_t next_object_id() { return static_cast<std::uint32_t>(++object_id_counter); }
    // Clients in ascending order of their session ids.
    std::vector<epoc::window_server_client *> clients_by_session_id() const;

    // A window group's capture command (under the client's lock): the capture id.
    std::uint32_t add_key_capture(epoc::window_server_client *client, epoc::event_capture_key_notifier record);
    // A window group's destruction: none of its captures is walked again.
    void remove_key_captures_of(const epoc::window *group) { key_captures.remove_group(group); }
    epoc::key_capture_table key_captures;

    // Host input (input_translation.cpp), on the frontend's input thread: ignored before
    // start-up; stamped with the kernel's time and converted into guest events.
    void queue_input_from_driver(const drivers::input_event &evt);
    void convert_driver_input(const drivers::input_event &evt);
    // The key, mouse and controller bindings of the configuration as it is now.
    void build_key_bind_maps();
    std::uint32_t map_uiq_scan_code(std::uint32_t scan_code);
    // A held key's next repeat (timing thread).
    void deliver_repeat_key(std::uint64_t repeat);
    // The guest's repeat rate; an interval below the shortest one takes the shortest.
    void set_key_repeat_rate(std::uint64_t delay, std::uint64_t interval);
    // Pointer routing (input_dispatch.cpp): takes the kernel lock. The event holds the
    // position on the screen; the groups are the focus screen's first and focus ones.
    void deliver_pointer_event(epoc::window *first_group, epoc::window *focus_group, epoc::event evt);
    void deliver_pointer_event_locked(epoc::window *first_group, epoc::window *focus_group, epoc::event evt);
    // The screen's focus window group as a window of its tree; null without one.
    epoc::window *focus_group_of(epoc::screen &scr);
    // Every client's modifier-change registrations learn the changed bits and the new state.
    void send_modifier_change_events(std::uint32_t changed, std::uint32_t state);
    epoc::key_event_dispatcher key_dispatcher{this};
    epoc::input_translation_state input_state;
    // Null while the host has none.
    drivers::graphics_driver *get_graphics_driver() const { return graphics_driver; }
    void set_graphics_driver(drivers::graphics_driver *driver) { graphics_driver = driver; }

    // Where canvases and window moves ask for screen redraws (the animation scheduler); not
    // owned, null while nobody provides it.
    epoc::redraw_schedule_port *redraw_scheduler = nullptr;

    // Delayed visibility reports: the canvas reports its visibility 400 ms of emulated time
    // after scheduling, unless cancelled first. Ids count from 0.
    std::uint64_t schedule_visibility_report(epoc::canvas_base *canvas);
    void cancel_visibility_report(std::uint64_t id);
    // What the time base runs when a report is due; an unknown id does nothing.
    void deliver_visibility_report(std::uint64_t id);

    epoc::surface_id register_surface(const std::shared_ptr<epoc::window_surface> &surface) {
        return surfaces.register_surface(surface);
    }
    std::shared_ptr<epoc::window_surface> find_surface(const epoc::surface_id &id) const {
        return surfaces.find_surface(id);
    }
    epoc::animation_scheduler *get_animation_scheduler() { return anim_scheduler.get(); }
    // The translation from guest bitmaps to driver bitmaps shared by all drawing.
    epoc::bitmap_cache &get_bitmap_cache();
    // Every 16,666 microseconds on the timing thread, once a screen buffer was mapped for the
    // guest to draw into: redraws each observed screen whose buffer changed.
    void refresh_direct_framebuffers();

    std::uint64_t key_repeat_delay = 0;
    std::uint64_t key_repeat_interval = 0;
    std::int32_t pointer_cursor_mode = 1;
    // The animation DLLs the server emulates, by their paths (anim_dll.h).
    epoc::anim_factory_table anim_executor_factories = epoc::make_anim_executor_factories();
    // Set by the application UI server's out-of-memory session; kept for snapshots only.
    std::uint8_t ui_server_flag = 1;

private:
    void init_repeatable();
    const window_device_info &input_device();
    // The listed products' remap, else the UIQ one.
    std::uint32_t remap_key_scan_code(std::uint32_t scan_code);
    bool translate_key_input(const drivers::input_event &evt, epoc::event &out);
    bool translate_button_input(const drivers::input_event &evt, epoc::event &out);
    void hand_over_key(const epoc::event &evt);
    bool has_front_group(epoc::screen &scr);
    void convert_pointer_input(const drivers::input_event &evt, epoc::screen &scr, std::uint64_t now);
    void route_pointer_input(const drivers::input_event &evt, epoc::screen &scr, std::uint64_t now);
    // None for a host button that has no guest pointer type.
    std::optional<epoc::event> make_pointer_event(const drivers::input_event &evt, epoc::screen &scr,
        std::uint64_t now);
    bool is_new_pointer_position(const epoc::event &evt);

    // One direction of do_state over everything the server saves.
    void state_pass(kernel::state_archive &archive);

    void handle_command_buffer(service::ipc_context &ctx);
    void handle_init(service::ipc_context &ctx);
    epoc::window_server_client *client_of(service::ipc_context &ctx);
    // Counts the groups without an array; lists ids, or id pairs, into one until it is full.
    std::uint32_t walk_window_groups(std::uint32_t *ids, std::uint32_t capacity, std::int32_t priority,
        std::int32_t screen_number, bool pairs);

    void load_wsini();
    void parse_wsini();
    void init_screens();
    void create_screen_buffer(epoc::screen &scr);
    void init_global_memory_chunk();
    void emit_user_call_stub();
    void apply_screen_buffer_sync(std::int32_t option);
    bool is_wide_uiq3_device();

    window_device_source device_source;
    std::unordered_map<std::uint64_t, std::unique_ptr<epoc::window_server_client>> clients;
    common::ini_file ws_config;
    std::atomic<bool> initialised{false};
    std::mutex init_lock;
    std::atomic<std::int32_t> object_id_counter{0};
    std::unordered_map<std::uint32_t, epoc::window *> groups_by_id;
    std::vector<epoc::screen_config> screen_configs;
    std::unique_ptr<epoc::screen> screens;
    epoc::screen *focus_screen = nullptr;
    drivers::graphics_driver *graphics_driver = nullptr;
    epoc::fbs_object_lookup *fbs = nullptr;
    bool fbs_looked_up = false;
    kernel::chunk *global_chunk = nullptr;
    kernel::chunk *code_chunk = nullptr;
    std::unique_ptr<epoc::chunk_allocator> global_allocator;
    std::uint32_t user_call_stub_offset = 0;
    std::uint32_t config_flags = 0;
    std::unordered_map<std::uint64_t, epoc::canvas_base *> visibility_reports;
    std::uint64_t next_report_id = 0;
    std::int32_t visibility_report_event_type = -1;
    epoc::surface_registry surfaces;
    // Declared after the screens, so it stops before they go.
    std::unique_ptr<epoc::animation_scheduler> anim_scheduler;
    // What every screen's mode switch does to its composition.
    std::unique_ptr<epoc::screen_redraw_hooks> mode_hooks;
    // Made on first use; its driver bitmaps go with the server.
    std::unique_ptr<epoc::bitmap_cache> bitmap_textures;
    // -1 until a screen buffer is first mapped.
    std::int32_t framebuffer_refresh_type = -1;
    // Each screen's mode index and focus group as they were just before a load replaced them,
    // in screen order; reinitialize compares them with the restored ones.
    struct screen_restore_entry {
        std::int32_t mode_index = 0;
        epoc::window_group *focus = nullptr;
    };
    std::vector<screen_restore_entry> restore_list;
};

}  // namespace ulmaro

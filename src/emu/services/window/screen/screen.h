#pragma once

// One emulated display of the window server: its configuration and current mode, the root of
// its window tree, its guest screen buffer and the lock under which other threads draw it.
// The screens of a server form a list, screen 0 first.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/callback_list.h"
#include "common/log_limit.h"
#include "common/region.h"
#include "common/vecx.h"
#include "services/window/client/guest_region.h"
#include "services/window/screen/direct_framebuffer.h"
#include "services/window/tree/window.h"
#include "services/window/wsini.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::kernel {
class chunk;
class state_archive;
}
namespace ulmaro::config {
struct app_setting;
}
namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
}
namespace ulmaro {
class window_server;
}

namespace ulmaro::epoc {

// Bits of the screen's flags.
// Rotation requests only change display_rotation.
inline constexpr std::uint32_t screen_flag_host_rotation = 0x2;
// The visible regions are out of date; the next redraw recalculates them.
inline constexpr std::uint32_t screen_flag_visible_regions_stale = 0x1;
inline constexpr std::uint32_t screen_flag_auto_clear = 0x4;
// The next composition clears and redraws everything.
inline constexpr std::uint32_t screen_flag_full_redraw = 0x8;
// The screen is composed at scale 1 and the frontend enlarges it with its upscale shader.
inline constexpr std::uint32_t screen_flag_upscale_method = 0x20;
// A canvas asked for a redraw since the last composition.
inline constexpr std::uint32_t screen_flag_canvas_redraw = 0x10;
// The newer framebuffer layout: 32-bit scan lines padded to 64 bytes, no direct framebuffer.
inline constexpr std::uint32_t screen_flag_newer_layout = 0x40;

class screen;
class window_group;

// Termination reasons of a direct screen access that a mode switch gives.
inline constexpr std::int32_t dsa_abort_screen_mode = 2;
inline constexpr std::int32_t dsa_abort_rotation = 3;

// What a focus callback is told.
enum class focus_change_property : std::uint32_t {
    focus_change_target = 0,
    focus_change_name = 1,
};

// What a mode switch asks of the parts built over the screen: direct screen access, the
// redraw path and the server's screen-change events. Absent hooks do nothing.
class screen_mode_hooks {
public:
    virtual ~screen_mode_hooks() = default;
    // Every active direct screen access of the screen ends with the reason.
    virtual void abort_all_dsas(screen &scr, std::int32_t reason) = 0;
    // The framebuffer trackers and the direct-framebuffer bitmap reset, the texture fits the
    // mode and the screen is redrawn.
    virtual void resize_and_redraw(screen &scr) = 0;
    // The visible regions are recalculated now, marking a full redraw.
    virtual void recalculate_visible_regions(screen &scr) = 0;
    // The clients that asked for screen-change events get them.
    virtual void send_screen_change_events(screen &scr) = 0;
};

class screen {
public:
    // With a client-less window group under the root when asked (the EKA1 versions ask).
    screen(std::uint32_t number, const screen_config &config, bool clientless_group);
    ~screen();
    screen(const screen &) = delete;
    screen &operator=(const screen &) = delete;

    // The size of the base mode (the first usable one without rotation).
    vec2 size() const;
    const screen_mode &current_mode() const { return scr_config.modes[current_mode_index]; }
    // The mode at the index, or null when there is none.
    const screen_mode *mode_info(std::int32_t index) const;
    std::int32_t mode_count() const { return static_cast<std::int32_t>(scr_config.modes.size()); }
    // The front-most window group, or null.
    window_group *first_window_group() const;
    // (colours, greys) of the display mode: a colour mode has no greys, a grey one no colours.
    std::pair<std::uint32_t, std::uint32_t> get_max_num_colors() const;

    // Switches to a usable mode (others are ignored): aborts direct screen accesses with
    // reason 2 when the display mode changes and 3 when only the size does, fires the
    // mode-change callbacks with the previous index and, when asked, the screen-change events.
    // The current index only resizes and redraws.
    void set_screen_mode(std::int32_t index, bool send_screen_change = true);
    // With host rotation the angle only goes to display_rotation; otherwise the first usable
    // mode of that rotation becomes current, and no such mode leaves all alone.
    void set_rotation(std::int32_t angle);
    void set_host_rotation(bool on);

    // Ids are 1-based slot positions; a removed slot is reused by the next add.
    using focus_callback = std::function<void(void *, window_group *, focus_change_property)>;
    using redraw_callback = std::function<void(void *, screen *, bool)>;
    using mode_change_callback = std::function<void(void *, screen *, std::int32_t)>;
    std::uint32_t add_focus_change_callback(void *user_data, focus_callback callback);
    std::uint32_t add_screen_redraw_callback(void *user_data, redraw_callback callback);
    std::uint32_t add_screen_mode_change_callback(void *user_data, mode_change_callback callback);
    bool remove_focus_change_callback(std::uint32_t id);
    bool remove_screen_redraw_callback(std::uint32_t id);
    bool remove_screen_mode_change_callback(std::uint32_t id);
    void fire_focus_change_callbacks(focus_change_property property);
    // Counts a frame first when counted.
    void fire_screen_redraw_callbacks(bool counted);
    void fire_screen_mode_change_callbacks(std::int32_t previous_mode);

    // Microseconds to wait before the next frame at refresh_rate; 0 at once when the rate is
    // 0, changed, or a whole frame or more late (the grid then snaps to the frame boundary).
    std::uint64_t get_frame_wait_time();
    // The host's scale factors; the texture follows them unless the frontend upscales.
    void set_scale_factor(drivers::graphics_driver *driver, float sx, float sy);
    // Resizes the screen texture, when there is one, to the current mode's size times the scale.
    void set_texture_scale(drivers::graphics_driver *driver, float scale);
    // The screen's frame rate, mode and upscale into a group's settings, and back.
    void save_display_settings(drivers::graphics_driver *driver, config::app_setting &setting) const;
    void apply_display_settings(drivers::graphics_driver *driver, const config::app_setting &setting,
        window_server *server);
    // Re-chooses the focus group: the front-most group that may take the focus, when it has a
    // client. On the server's focus screen the groups losing and gaining the focus are told, the
    // display settings follow the group and the focus callbacks fire; another screen's group
    // takes over when this screen has none. `closing` is a group being destroyed, which is
    // told nothing. The screen's focus group. A null server counts this screen as the only one.
    window_group *update_focus(window_server *server, window_group *closing);
    // The front-most group among the root's children that may take the focus, with a client or
    // not; null when none may. It is kept as groups are made and destroyed, so that neither walks
    // the list; a change it cannot follow (a move to another place, a focus flag changed
    // elsewhere, a snapshot) makes the next call walk it once.
    window_group *focus_candidate();
    // A group of the root now stands at the front of its band of equal priority (made, or moved
    // there), its focus flag as it now is.
    void focus_candidate_placed(window &group);
    // A group of the root now stands in front of all the root's other children.
    void focus_candidate_in_front(window &group);
    // A group of the root is about to leave it.
    void focus_candidate_leaving(const window &group);
    void forget_focus_candidate() { front_focusable_known = false; }
    // Destroys the driver's bitmaps of the screen in one submitted list; the handles stay.
    void release_driver_objects(drivers::graphics_driver *driver);
    void release_direct_framebuffer_bitmap(drivers::graphics_driver *driver);

    // Bytes per scan line of the screen buffer in the current mode.
    std::uint32_t get_byte_width_for_mode() const;
    // The same for another display mode at the current mode's width.
    std::uint32_t get_byte_width_for_mode(std::int32_t mode) const;
    // Marks the visible regions out of date (or up to date) for the next redraw; while a direct
    // screen access runs they are recalculated at once, without a full redraw, so that the
    // access learns of the change before the guest draws again.
    void need_update_visible_regions(bool stale);
    // Recalculates the visible regions now when they are out of date.
    void update_stale_visible_regions();

    std::uint32_t number;
    std::int32_t display_rotation = 0;
    std::uint8_t refresh_rate = 60;
    float texture_scale = 1.0f;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    // Kept for the display settings, not interpreted here.
    float upscale = -1.0f;
    // Driver bitmaps: the one the window tree is composed into and the one the guest screen
    // buffer is uploaded into; 0 while not made.
    std::uint64_t screen_texture = 0;
    std::uint64_t direct_framebuffer_bitmap = 0;
    std::unique_ptr<screen> next;
    window_group *focus = nullptr;
    window_group *default_owning_group = nullptr;
    // The cache of focus_candidate.
    window *front_focusable = nullptr;
    bool front_focusable_known = false;
    screen_mode_hooks *hooks = nullptr;
    // Microseconds of a monotonic clock; tests drive their own.
    std::function<std::uint64_t()> steady_now;
    std::uint64_t next_frame_time = 0;
    std::uint8_t paced_rate = 0;
    std::uint64_t fps_period_start = 0;
    std::uint64_t last_fps = 0;
    std::uint64_t frames_in_period = 0;
    screen_config scr_config;
    std::uint8_t current_mode_index = 0;
    std::uint8_t base_mode_index = 0;
    std::int32_t display_mode = 12;
    std::int32_t buffer_display_mode = 12;
    std::int32_t base_buffer_display_mode = 12;
    std::unique_ptr<window> root;
    std::unique_ptr<window_group> clientless_group;
    std::uint32_t flags = 2;
    std::uint32_t min_framebuffer_width = 0;
    bool sync_screen_buffer = false;
    // Kernel-owned.
    kernel::chunk *screen_buffer_chunk = nullptr;
    bool framebuffer_observer_on = false;
    // Per screen mode index; set by the client commands, read by pointer routing: pointer
    // events outside the area of the current mode are dropped.
    std::map<std::int32_t, rect> pointer_cursor_areas;
    vec2 pointer_cursor_position;
    std::mutex screen_mutex;
    // Where the host presents the screen: pointer positions are taken back through it and
    // the scale above.
    vec2 host_offset;

    // The guest screen buffer shown on the screen texture (direct_framebuffer.cpp). Every
    // access keeps to the chunk, whatever the current mode asks for.
    std::uint8_t *framebuffer_pixels() const;
    // Bytes of pixels after the chunk's 32-byte header; 0 without a chunk.
    std::uint64_t framebuffer_capacity() const;
    void reset_framebuffer_trackers();
    void start_framebuffer_observer();
    // Updates both trackers from the buffer; true when the screen must be redrawn from it.
    bool sync_direct_framebuffer(bool flag);
    // Draws the buffer into the screen texture: the changed lines, the given rectangles or all
    // of it. The caller holds the kernel lock and not screen_mutex.
    void redraw_direct_framebuffer(drivers::graphics_driver *driver, kernel_system *kern,
        const guest_rect *rects, std::size_t count);
    bool needs_vertical_flip() const;
    void read_back_to_framebuffer(drivers::graphics_driver *driver);

    // Composition of the window tree into the screen texture (screen_redraw.cpp).
    // Recomputes every client window's visible region; unless quiet, a change marks a full
    // redraw.
    void recalculate_visible_regions(bool quiet);
    // True when a window drew.
    bool redraw(drivers::graphics_driver *driver, drivers::graphics_command_builder &builder, bool bind);
    // Makes the texture fit the mode and scale, composes, submits, reads back when syncing.
    void resize_and_redraw(drivers::graphics_driver *driver);
    // The regular frame: composes, submits, reads back at scale 1 when syncing, tells the
    // redraw callbacks.
    void redraw_and_notify(drivers::graphics_driver *driver);

    // Counts the direct screen accesses running on the screen's windows: the first resets the
    // framebuffer trackers, and stale visible regions are brought up to date quietly.
    void begin_direct_screen_access();
    void end_direct_screen_access();
    // Ends every running direct screen access of the screen's windows with the reason
    // (screen_redraw.cpp).
    void abort_all_dsas(std::int32_t reason);

    // Snapshots (snapshot.cpp). The modes, the focus groups, the trackers and observer, the
    // surface-redraw region, flags 0x1, 0x4, 0x8 and 0x10, then the root window and the
    // client-less group.
    void do_state(kernel::state_archive &archive);
    // After a restore changed the current mode: the direct-framebuffer bitmap goes, the texture
    // fits the restored mode and is redrawn, and the mode-change callbacks hear the previous
    // index.
    void refresh_after_restore(drivers::graphics_driver *driver, std::int32_t previous_mode);

    std::int32_t direct_bitmap_display_mode = 14;
    std::int32_t active_dsa_count = 0;
    framebuffer_depth_tracker depth_tracker;
    epoc::framebuffer_observer framebuffer_observer;
    common::region surface_redraw_region;
    bool surface_redraw_only = false;
    // Set while a composition walks the tree: each client window's visibility was carried down
    // from its parent's once, instead of every window walking up to its group for every
    // question (carried_visibility, screen_redraw.h).
    bool visibility_carried = false;
    // A mode that asks for more than the buffer holds is logged once.
    common::log_limit framebuffer_overflow_log{1};

private:
    template <typename Entry>
    struct slot {
        void *user_data = nullptr;
        Entry callback;
    };
    template <typename Entry>
    struct slot_list {
        slot_list()
            : slots([](const slot<Entry> &s) { return !s.callback; }, [](slot<Entry> &s) { s = {}; }) {}
        std::mutex mutex;
        common::callback_list<slot<Entry>> slots;
    };
    template <typename Entry>
    static std::uint32_t add_slot(slot_list<Entry> &list, void *user_data, Entry callback);
    template <typename Entry>
    static bool remove_slot(slot_list<Entry> &list, std::uint32_t id);

    slot_list<focus_callback> focus_callbacks;
    slot_list<redraw_callback> redraw_callbacks;
    slot_list<mode_change_callback> mode_change_callbacks;
};

// Holds every screen's mutex of a list, taken in list order, for the life of the object: what
// code that destroys client objects holds.
class screen_list_lock {
public:
    explicit screen_list_lock(screen *head);
    ~screen_list_lock();
    screen_list_lock(const screen_list_lock &) = delete;
    screen_list_lock &operator=(const screen_list_lock &) = delete;

private:
    std::vector<screen *> locked;
};

}  // namespace ulmaro::epoc

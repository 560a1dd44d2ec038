#pragma once

// The node of a screen's window tree: its links, priority, ordinal position among its siblings,
// client handle, kind and flags, and the walks over the tree that redraw, region and group
// queries use. Windows, window groups and canvases build on it.

#include <cstdint>

#include "common/epocver.h"
#include "services/window/client/window_client_obj.h"

namespace ulmaro::epoc {

enum class window_kind : std::uint32_t {
    normal = 0,
    group = 1,
    top_client = 2,
    client = 3,
};

inline constexpr std::uint32_t window_flag_active = 0x2;
inline constexpr std::uint32_t window_flag_visible = 0x4;
// Set from the flag byte of opcode 92 (bits 0x1, 0x4 and 0x2 of it, in that order).
inline constexpr std::uint32_t window_flag_command_1 = 0x40;
inline constexpr std::uint32_t window_flag_command_4 = 0x80;
inline constexpr std::uint32_t window_flag_command_2 = 0x100;
inline constexpr std::uint32_t window_flag_focusable = 0x1000;

// Flag bits of client windows: what canvases, their commands and pointer routing read or write.
inline constexpr std::uint32_t window_flag_opcode_50 = 0x1;
inline constexpr std::uint32_t window_flag_pointer_grab = 0x8;
inline constexpr std::uint32_t window_flag_opcode_93 = 0x10;
inline constexpr std::uint32_t window_flag_alpha = 0x20;
inline constexpr std::uint32_t window_flag_redraw_active = 0x800;
inline constexpr std::uint32_t window_flag_display_mode_fixed = 0x2000;
inline constexpr std::uint32_t window_flag_visibility_events = 0x4000;
inline constexpr std::uint32_t window_flag_new_content = 0x10000;
inline constexpr std::uint32_t window_flag_shaped = 0x20000;
inline constexpr std::uint32_t window_flag_fixed_native_orientation = 0x40000;
inline constexpr std::uint32_t window_flag_pointer_capture = 0x80000;
inline constexpr std::uint32_t window_flag_pointer_capture_drag_drop = 0x100000;
inline constexpr std::uint32_t window_flag_pointer_capture_all_groups = 0x200000;

class window;
struct event;

// What `window::walk_tree` visits; values other than 0 and 1 behave as 2.
enum class window_tree_walk_style : std::uint32_t {
    // The windows after this one in post-order, up to the screen's root: later siblings with
    // their subtrees, the parent, the parent's later siblings, and so on.
    walk_following = 0,
    // The strict descendants, children before their parent.
    walk_descendants = 1,
    // This window's subtree, the window included, then as walk_following.
    walk_subtree_and_following = 2,
};

// A visitor of windows; what its answer means is the walk's.
class window_tree_walker {
public:
    virtual ~window_tree_walker() = default;
    virtual bool do_it(window *win) = 0;
};

// The canonical number of a window or window-group opcode that a client of the given
// window-server version (major in bits 0-7, minor 8-15, build 16-31) sent on the OS version.
// Only 1.0 clients numbered them differently: older builds and OS versions lack opcodes 12,
// 98 and (on epoc70) 107 and 108, so the numbers above them run lower.
std::uint16_t renumber_window_opcode(std::uint16_t raw, std::uint32_t client_version, epocver os_version);

class window : public window_client_obj {
public:
    // In front of the parent's other children.
    window(window_server_client *client, screen *scr, window *parent, window_kind kind);
    // Leaves its client's notification tables and its parent's list; the children lose their
    // parent (and so leave the tree).
    ~window() override;

    // Renumbers the opcode in place for older clients, then runs the window-level opcodes
    // (positions and priorities, modifier and focus-group notifications, ids and handles).
    // True when it handled (and completed) the command; groups and canvases go on otherwise.
    bool execute_base_command(service::ipc_context &ctx, ws_cmd &cmd);
    // Opcode 92: the flag byte's bits 0x1, 0x2 and 0x4 set window flags 0x40, 0x100 and 0x80;
    // 0x4 also stores the value.
    void apply_command_flags(std::uint16_t value, std::uint8_t command_flags);
    // Into the client's event queue; the queue's answer. Nothing without a client.
    virtual std::uint32_t queue_event(const event &evt);
    // The links, priority, handle, registration, flags and command value (snapshot.cpp).
    void do_state(kernel::state_archive &archive) override;

    // Makes the window its new parent's first child; neither leaves an earlier parent nor looks
    // at priorities.
    void set_parent(window *new_parent);
    // Bridges the window out of its parent's child list, at once whatever the list's length;
    // its own sibling link keeps its value. Nothing when the list does not hold it.
    void unlink_from_parent();
    // Whether the parent's child list holds the window.
    bool linked() const;
    // Sets or clears window_flag_focusable; the screen chooses its focus group again from all
    // its groups on its next update.
    void set_focusable(bool focusable);

    // Siblings in front of the window: from the parent's first child when full, else within
    // its band of equal priority. 0 without a parent, -1 when the parent's list lacks it.
    std::int32_t ordinal_position(bool full) const;
    // Moves the window within its band: 0 the front, negative or past the end the back. True
    // when the window was relinked (false when it has no parent or already stands there);
    // a relinked group or client window marks the screen's visible regions stale and asks for
    // a redraw now, and a relinked group makes the screen re-choose its focus group.
    bool set_position(std::int32_t position);

    // Post-order walks (children before their parent, front to back); the walker's true ends
    // the walk and the result is true. A window without a parent (the screen's root, or one
    // whose parent was destroyed) is never visited when the walk climbs to it. Iterative, so
    // deep or wide trees cost no host stack.
    bool walk_tree(window_tree_walker &walker, window_tree_walk_style style);
    // Painter's order from this window: a window's later siblings (behind it) with their
    // subtrees first, then the window, then its children. The walker's true for a window skips
    // that window's descendants; the rest of the walk goes on.
    void walk_tree_back_to_front(window_tree_walker &walker);

    window *parent = nullptr;
    window *sibling = nullptr;
    // The sibling in front of this one (null for the first child, and out of the list).
    window *previous = nullptr;
    window *child = nullptr;
    std::int32_t priority = 0;
    std::uint32_t client_handle = 0;
    // 0 until the window asks for focus-group-change events; then the table's size after it.
    std::uint32_t focus_group_change_registration = 0;
    window_kind kind;
    std::uint32_t flags = window_flag_visible;
    std::uint16_t command_value = 0xFF80;
};

}  // namespace ulmaro::epoc

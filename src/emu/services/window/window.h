#pragma once

// The node of a screen's window tree: its links, priority, client handle, kind and flags, and
// the walk over a window's descendants that the group queries use. Windows, window groups
// and canvases build on it.

#include <cstdint>

#include "services/window/window_client_obj.h"

namespace ulmaro::epoc {

enum class window_kind : std::uint32_t {
    normal = 0,
    group = 1,
    top_client = 2,
    client = 3,
};

inline constexpr std::uint32_t window_flag_visible = 0x4;
inline constexpr std::uint32_t window_flag_focusable = 0x1000;

class window;

// A visitor of windows; what its answer means is the walk's.
class window_tree_walker {
public:
    virtual ~window_tree_walker() = default;
    virtual bool do_it(window *win) = 0;
};

class window : public window_client_obj {
public:
    // In front of the parent's other children.
    window(window_server_client *client, screen *scr, window *parent, window_kind kind);
    // Leaves the parent's list; the children lose their parent.
    ~window() override;

    void set_parent(window *new_parent);
    void unlink_from_parent();

    // Every strict descendant after its own children, siblings front first; the walker's true
    // ends the walk (and the result is true). Iterative, so deep or wide trees cost no stack.
    bool walk_descendants(window_tree_walker &walker);

    window *parent = nullptr;
    window *sibling = nullptr;
    window *child = nullptr;
    std::int32_t priority = 0;
    std::uint32_t client_handle = 0;
    window_kind kind;
    std::uint32_t flags = window_flag_visible;
};

}  // namespace ulmaro::epoc

/*
 * Links windows into singly linked child lists under their parents and walks a subtree through
 * those links, children before their parent.
 */
#include "services/window/window.h"

namespace ulmaro::epoc {

window::window(window_server_client *client, screen *scr, window *parent, window_kind kind)
    : window_client_obj(client, scr)
    , kind(kind) {
    set_parent(parent);
}

window::~window() {
    unlink_from_parent();
    for (window *w = child; w; w = w->sibling) {
        w->parent = nullptr;
    }
}

// Pushes onto the head, so the newest child is the front one. The sibling link is overwritten, so
// a window still in another list must be unlinked first.
void window::set_parent(window *new_parent) {
    parent = new_parent;
    if (parent) {
        sibling = parent->child;
        parent->child = this;
    }
}

void window::unlink_from_parent() {
    if (!parent) {
        return;
    }
    for (window **link = &parent->child; *link; link = &(*link)->sibling) {
        if (*link == this) {
            *link = sibling;
            return;
        }
    }
}

bool window::walk_descendants(window_tree_walker &walker) {
    window *w = child;
    if (!w) {
        return false;
    }
    // Starts at the deepest first child: with children A (holding C) and B, the order is C, A, B.
    while (w->child) {
        w = w->child;
    }
    for (;;) {
        if (walker.do_it(w)) {
            return true;
        }
        if (w->sibling) {
            w = w->sibling;
            while (w->child) {
                w = w->child;
            }
            continue;
        }
        w = w->parent;
        if (w == this) {
            return false;
        }
    }
}

}  // namespace ulmaro::epoc

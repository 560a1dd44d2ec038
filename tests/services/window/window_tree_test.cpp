// The window tree: links, priorities and ordinal positions, moves within a band, the
// post-order and back-to-front walks (against recursive references on random trees, and on
// a tree too wide for host recursion), and destruction that detaches the children.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "services/window/screen/screen.h"
#include "services/window/tree/window.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

// Records every window it sees; answers true for the window it is told to stop at.
struct recording_walker : window_tree_walker {
    std::vector<window *> seen;
    window *stop_at = nullptr;
    bool do_it(window *win) override {
        seen.push_back(win);
        return win == stop_at;
    }
};

std::unique_ptr<window> make_window(window *parent, std::int32_t priority, window_kind kind = window_kind::client,
    screen *scr = nullptr) {
    auto win = std::make_unique<window>(nullptr, scr, parent, kind);
    win->priority = priority;
    win->set_position(0);
    return win;
}

std::vector<std::int32_t> priorities_of(const window &parent) {
    std::vector<std::int32_t> out;
    for (window *w = parent.child; w; w = w->sibling) {
        out.push_back(w->priority);
    }
    return out;
}

std::vector<window *> children_of(const window &parent) {
    std::vector<window *> out;
    for (window *w = parent.child; w; w = w->sibling) {
        out.push_back(w);
    }
    return out;
}

}  // namespace

TEST(window_tree, a_new_window_goes_behind_higher_priorities_and_to_the_front_of_its_band) {
    window root(nullptr, nullptr, nullptr, window_kind::normal);
    auto high = make_window(&root, 5);
    auto first_low = make_window(&root, 0);
    auto second_low = make_window(&root, 0);
    EXPECT_EQ(children_of(root), (std::vector<window *>{high.get(), second_low.get(), first_low.get()}));
    EXPECT_EQ(second_low->ordinal_position(true), 1);
    EXPECT_EQ(second_low->ordinal_position(false), 0);
    EXPECT_EQ(first_low->ordinal_position(false), 1);
    EXPECT_EQ(root.ordinal_position(true), 0);
}

TEST(window_tree, set_position_moves_within_the_band) {
    struct move_case {
        std::int32_t new_priority;
        std::int32_t position;
        std::vector<std::int32_t> expected_priorities;
        std::int32_t expected_band_position;
    };
    // The moved window starts as the first of the 2s in [5, 2, 2, 2, 0].
    const move_case cases[] = {
        {2, 1, {5, 2, 2, 2, 0}, 1},
        {2, -1, {5, 2, 2, 2, 0}, 2},
        {2, 99, {5, 2, 2, 2, 0}, 2},
        {2, 0, {5, 2, 2, 2, 0}, 0},
        {7, 0, {7, 5, 2, 2, 0}, 0},
        {0, -1, {5, 2, 2, 0, 0}, 1},
        {-3, 0, {5, 2, 2, 0, -3}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "priority " << c.new_priority << " position " << c.position);
        window root(nullptr, nullptr, nullptr, window_kind::normal);
        std::vector<std::unique_ptr<window>> windows;
        for (std::int32_t p : {0, 2, 2, 2, 5}) {
            windows.push_back(make_window(&root, p));
        }
        window *moved = root.child->sibling;
        ASSERT_EQ(moved->priority, 2);
        moved->priority = c.new_priority;
        moved->set_position(c.position);
        EXPECT_EQ(priorities_of(root), c.expected_priorities);
        EXPECT_EQ(moved->ordinal_position(false), c.expected_band_position);
        EXPECT_EQ(children_of(root).size(), 5u);
    }
}

TEST(window_tree, moves_mark_the_screens_regions_only_when_something_moved) {
    screen_config config;
    config.modes.resize(1);
    config.modes[0].usable = true;
    config.modes[0].size = {176, 208};
    screen scr(0, config, false);
    auto a = make_window(scr.root.get(), 0, window_kind::group, &scr);
    auto b = make_window(scr.root.get(), 0, window_kind::group, &scr);
    scr.need_update_visible_regions(false);
    EXPECT_FALSE(b->set_position(0));  // already the front
    EXPECT_FALSE(scr.flags & screen_flag_visible_regions_stale);
    EXPECT_TRUE(b->set_position(-1));
    EXPECT_TRUE(scr.flags & screen_flag_visible_regions_stale);
    EXPECT_EQ(children_of(*scr.root), (std::vector<window *>{a.get(), b.get()}));
    window orphan(nullptr, &scr, nullptr, window_kind::client);
    EXPECT_FALSE(orphan.set_position(3));
}

namespace {

// References written straight from the recursive definitions of the walks.
void post_order(window *w, std::vector<window *> &out) {
    for (window *c = w->child; c; c = c->sibling) {
        post_order(c, out);
    }
    out.push_back(w);
}

// Post-order of the whole tree under the root (root excluded), then the part a style visits.
std::vector<window *> reference_walk(window *root, window *w, window_tree_walk_style style) {
    std::vector<window *> subtree;
    post_order(w, subtree);
    if (style == window_tree_walk_style::walk_descendants) {
        subtree.pop_back();
        return subtree;
    }
    std::vector<window *> all;
    post_order(root, all);
    all.pop_back();
    // The subtree of w is contiguous in post-order and ends with w.
    std::size_t end = 0;
    while (all[end] != w) {
        end++;
    }
    const std::size_t begin = end + 1 - subtree.size();
    return std::vector<window *>(all.begin() + static_cast<std::ptrdiff_t>(
        style == window_tree_walk_style::walk_following ? end + 1 : begin), all.end());
}

void back_to_front(window *w, const std::vector<window *> &skip_children_of, std::vector<window *> &out) {
    std::vector<window *> siblings;
    for (window *s = w; s; s = s->sibling) {
        siblings.push_back(s);
    }
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        out.push_back(*it);
        if ((*it)->child && std::find(skip_children_of.begin(), skip_children_of.end(), *it) == skip_children_of.end()) {
            back_to_front((*it)->child, skip_children_of, out);
        }
    }
}

struct skipping_walker : window_tree_walker {
    std::vector<window *> seen;
    std::vector<window *> skip_children_of;
    bool do_it(window *win) override {
        seen.push_back(win);
        return std::find(skip_children_of.begin(), skip_children_of.end(), win) != skip_children_of.end();
    }
};

}  // namespace

TEST(window_tree, walks_match_recursive_references_on_random_trees) {
    std::mt19937 rng(47);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        window root(nullptr, nullptr, nullptr, window_kind::normal);
        std::vector<std::unique_ptr<window>> windows;
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < count; i++) {
            window *parent = windows.empty() || rng() % 3 == 0 ? &root : windows[rng() % windows.size()].get();
            windows.push_back(make_window(parent, static_cast<std::int32_t>(rng() % 3)));
        }
        for (auto &w : windows) {
            for (auto style : {window_tree_walk_style::walk_following, window_tree_walk_style::walk_descendants,
                     window_tree_walk_style::walk_subtree_and_following}) {
                recording_walker walker;
                EXPECT_FALSE(w->walk_tree(walker, style));
                EXPECT_EQ(walker.seen, reference_walk(&root, w.get(), style)) << static_cast<int>(style);
            }
        }
        // A walker's true ends the walk at that window.
        recording_walker stopping;
        stopping.stop_at = windows[rng() % windows.size()].get();
        EXPECT_TRUE(root.walk_tree(stopping, window_tree_walk_style::walk_descendants));
        EXPECT_EQ(stopping.seen.back(), stopping.stop_at);

        skipping_walker painter;
        for (auto &w : windows) {
            if (rng() % 4 == 0) {
                painter.skip_children_of.push_back(w.get());
            }
        }
        std::vector<window *> expected;
        back_to_front(&root, painter.skip_children_of, expected);
        root.walk_tree_back_to_front(painter);
        EXPECT_EQ(painter.seen, expected);
    }
}

TEST(window_tree, other_style_values_walk_as_subtree_and_following) {
    window root(nullptr, nullptr, nullptr, window_kind::normal);
    auto back = make_window(&root, 0);
    auto front = make_window(&root, 0);
    auto inner = make_window(front.get(), 0);
    recording_walker walker;
    front->walk_tree(walker, static_cast<window_tree_walk_style>(9));
    EXPECT_EQ(walker.seen, (std::vector<window *>{inner.get(), front.get(), back.get()}));
    recording_walker none;
    inner->walk_tree(none, window_tree_walk_style::walk_descendants);
    EXPECT_TRUE(none.seen.empty());
}

TEST(window_tree, a_hundred_thousand_siblings_walk_without_host_recursion) {
    window root(nullptr, nullptr, nullptr, window_kind::normal);
    std::vector<std::unique_ptr<window>> windows;
    constexpr std::size_t count = 100000;
    for (std::size_t i = 0; i < count; i++) {
        // set_parent alone: a front insertion per window keeps building the tree linear.
        windows.push_back(std::make_unique<window>(nullptr, nullptr, &root, window_kind::client));
    }
    // And a chain as deep under the frontmost one.
    window *deep = windows.back().get();
    std::vector<std::unique_ptr<window>> chain;
    for (std::size_t i = 0; i < count; i++) {
        chain.push_back(std::make_unique<window>(nullptr, nullptr, deep, window_kind::client));
        deep = chain.back().get();
    }
    recording_walker walker;
    root.walk_tree(walker, window_tree_walk_style::walk_descendants);
    EXPECT_EQ(walker.seen.size(), 2 * count);
    EXPECT_EQ(walker.seen.front(), chain.back().get());
    recording_walker painter;
    root.walk_tree_back_to_front(painter);
    ASSERT_EQ(painter.seen.size(), 2 * count + 1);
    EXPECT_EQ(painter.seen[1], windows.front().get());
    EXPECT_EQ(painter.seen.back(), chain.back().get());
    // The front window first: each leaves its parent's list in one step.
    while (!chain.empty()) {
        chain.pop_back();
    }
    while (!windows.empty()) {
        windows.pop_back();
    }
}

TEST(window_tree, destroying_a_parent_takes_its_children_out_of_the_tree) {
    window root(nullptr, nullptr, nullptr, window_kind::normal);
    auto group = make_window(&root, 0, window_kind::group);
    auto kept = make_window(&root, 0, window_kind::group);
    auto a = make_window(group.get(), 0);
    auto b = make_window(group.get(), 0);
    auto grandchild = make_window(a.get(), 0);
    group.reset();
    EXPECT_EQ(children_of(root), (std::vector<window *>{kept.get()}));
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_EQ(grandchild->parent, a.get());
    // Detached windows neither move nor reach beyond their own subtree in a walk.
    EXPECT_FALSE(a->set_position(-1));
    EXPECT_EQ(a->ordinal_position(true), 0);
    recording_walker walker;
    EXPECT_FALSE(grandchild->walk_tree(walker, window_tree_walk_style::walk_subtree_and_following));
    EXPECT_EQ(walker.seen, (std::vector<window *>{grandchild.get()}));
    // The children can still be destroyed in any order.
    a.reset();
    EXPECT_EQ(grandchild->parent, nullptr);
}

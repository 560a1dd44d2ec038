// Composition of a screen: visible regions of random window stacks against pixman's region
// arithmetic, what a recalculation marks, and what a composition clears, draws and
// returns.

#include <gtest/gtest.h>

#include <pixman.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "drivers/graphics/graphics_command.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/window_server.h"
#include "support/screen_modes.h"
#include "support/test_canvas.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::test_canvas;

namespace {

// Owns one pixman region for its scope, from init to fini. Copying is deleted because a copied
// struct would share the rectangle storage, and both destructors would release it.
struct pixman_region {
    pixman_region() { pixman_region32_init(&r); }
    ~pixman_region() { pixman_region32_fini(&r); }
    pixman_region(const pixman_region &) = delete;
    pixman_region &operator=(const pixman_region &) = delete;
    void add(const rect &a) {
        // The sizes are signed and cast to unsigned below, so a width of -1 would turn into a huge
        // one. Empty rectangles add nothing and are dropped here too.
        if (a.size.x <= 0 || a.size.y <= 0) {
            return;
        }
        pixman_region32_union_rect(&r, &r, a.top.x, a.top.y, static_cast<unsigned>(a.size.x),
            static_cast<unsigned>(a.size.y));
    }
    // The rectangles are united one by one, so overlaps merge and two regions covering the same
    // pixels compare equal however each was cut up.
    void add(const common::region &a) {
        for (const rect &x : a.rects) {
            add(x);
        }
    }
    pixman_region32_t r;
};

// Children stand in front of their parent and earlier siblings in front of later ones: the
// order in which windows claim the screen, front first. A hidden window hides its children.
void front_to_back(window *w, bool shown, std::vector<std::pair<test_canvas *, bool>> &out) {
    // Each child's subtree is emitted before the child itself. With A (holding A1) followed by B,
    // the order is A1, A, B. Hidden windows stay in the list with false, so the caller can check
    // that they got no region.
    for (window *c = w->child; c; c = c->sibling) {
        const bool own = shown && (c->flags & window_flag_visible);
        front_to_back(c, own, out);
        out.emplace_back(static_cast<test_canvas *>(c), own);
    }
}

// Origins start at -20 and may reach the far edge itself, so some rectangles hang off the screen
// or miss it entirely. Lengths start at 1, so none is empty.
rect random_rect(std::mt19937 &rng, vec2 bounds) {
    std::uniform_int_distribution<int> x(-20, bounds.x), y(-20, bounds.y), len(1, 120);
    return rect(x(rng), y(rng), len(rng), len(rng));
}

}  // namespace

// Builds random window trees, lets the screen compute each window's visible region, then works out
// the same regions front to back with pixman and compares them window by window.
TEST(visible_regions, random_stacks_cover_what_pixman_says) {
    const vec2 size(176, 208);
    // The fixed seed makes a failing round repeatable with the same standard library. Every draw
    // advances this one generator, so adding or reordering a draw changes all the stacks after it.
    std::mt19937 rng(20261227);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        screen scr(0, test::one_mode_config(size), false);
        test::canvas_stack stack(scr);
        std::uniform_int_distribution<int> count(1, 12), kind(0, 9);
        const int n = count(rng);
        for (int i = 0; i < n; i++) {
            window *parent = nullptr;
            // The first window always hangs off the top, as there is no other parent to pick.
            // Later ones get an earlier window as parent three times in ten.
            if (!stack.canvases.empty() && kind(rng) < 3) {
                parent = stack.canvases[std::uniform_int_distribution<std::size_t>(0, stack.canvases.size() - 1)(rng)].get();
            }
            test_canvas &w = stack.add(random_rect(rng, size), parent);
            if (kind(rng) < 3) {
                w.flags |= window_flag_alpha;
            }
            if (kind(rng) == 0) {
                w.flags &= ~window_flag_visible;
            }
            if (kind(rng) < 4) {
                common::region shape;
                // The draw is made once, in the initialiser, and gives one to three rectangles: a
                // 7 gives 7 % 3 + 1 = 2.
                for (int s = kind(rng) % 3 + 1; s > 0; s--) {
                    shape.rects.push_back(random_rect(rng, size));
                }
                w.set_shape(shape);
            }
        }
        scr.recalculate_visible_regions(false);

        std::vector<std::pair<test_canvas *, bool>> order;
        front_to_back(&stack.top, true, order);
        // Guards the comparison below: a canvas the walk failed to reach would otherwise go
        // unchecked.
        ASSERT_EQ(order.size(), stack.canvases.size());
        pixman_region remaining;
        // What no opaque window has claimed yet. Starting from the screen's rectangle also clips
        // away the parts of windows that lie outside it.
        remaining.add(rect(0, 0, size.x, size.y));
        for (const auto &[w, shown] : order) {
            pixman_region expected;
            if (shown) {
                if (w->flags & window_flag_shaped) {
                    // A shape replaces the window's rectangle altogether: it is neither shifted by
                    // the window's position nor clipped to its size.
                    expected.add(w->shape_region);
                } else {
                    expected.add(w->absolute_rect());
                }
                pixman_region32_intersect(&expected.r, &expected.r, &remaining.r);
                // An opaque window takes its pixels from everything behind it, while an alpha
                // window leaves them, so the same pixel can belong to several windows. The
                // intersection has to come first, since the window's own share depends on what was
                // left before it.
                if (!(w->flags & window_flag_alpha)) {
                    pixman_region32_subtract(&remaining.r, &remaining.r, &expected.r);
                }
            }
            pixman_region got;
            got.add(w->visible_region);
            // Empty regions compare equal whatever extents pixman left in them.
            const bool same = pixman_region32_not_empty(&got.r) || pixman_region32_not_empty(&expected.r)
                                  ? pixman_region32_equal(&got.r, &expected.r)
                                  : true;
            ASSERT_TRUE(same) << "window at " << w->abs_pos.x << "," << w->abs_pos.y;
        }
    }
}

TEST(visible_regions, a_recalculation_that_changes_nothing_marks_nothing) {
    screen scr(0, test::one_mode_config({176, 208}), false);
    test::canvas_stack stack(scr);
    stack.add(rect(0, 0, 176, 208));
    test_canvas &front = stack.add(rect(20, 20, 50, 50));
    scr.need_update_visible_regions(true);
    scr.recalculate_visible_regions(true);
    EXPECT_FALSE(scr.flags & screen_flag_full_redraw);
    EXPECT_FALSE(scr.flags & screen_flag_visible_regions_stale);

    scr.recalculate_visible_regions(false);
    EXPECT_FALSE(scr.flags & screen_flag_full_redraw);

    // The front window goes from columns 20-69 to 30-79, so the one behind gains columns 20-29 and
    // loses 70-79 in those rows. That change of regions is what raises the flag.
    front.abs_pos = vec2(30, 20);
    scr.recalculate_visible_regions(false);
    EXPECT_TRUE(scr.flags & screen_flag_full_redraw);
}

TEST(visible_regions, blank_windows_are_left_out_while_the_screen_blits_off_screen) {
    screen_config config = test::one_mode_config({176, 208});
    config.blt_offscreen = true;
    screen scr(0, config, false);
    test::canvas_stack stack(scr);
    test_canvas &back = stack.add(rect(0, 0, 176, 208));
    test_canvas &blank = stack.add(rect(0, 0, 50, 50));
    blank.ckind = canvas_kind::blank;
    scr.recalculate_visible_regions(false);
    EXPECT_TRUE(blank.visible_region.empty());
    pixman_region got;
    got.add(back.visible_region);
    // Had the blank window claimed its corner, the back region would be two rectangles, one beside
    // the 50 by 50 hole and one below it. The width check alone would miss that, as the extents
    // would still span 176.
    EXPECT_EQ(pixman_region32_n_rects(&got.r), 1);
    EXPECT_EQ(got.r.extents.x2 - got.r.extents.x1, 176);
}

namespace {

std::vector<std::uint64_t> clears(const drivers::graphics_command_builder &builder) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = 0; i < builder.size(); i++) {
        if (builder.commands()[i].opcode == drivers::opcode_clear) {
            out.push_back(drivers::read_payload<drivers::payload::clear>(builder.commands()[i]).clear_bits);
        }
    }
    return out;
}

}  // namespace

TEST(composition, what_is_cleared_drawn_and_answered) {
    struct compose_case {
        const char *name;
        std::uint32_t flags;
        bool with_window;
        std::uint64_t clear_bits;
        // Serves as input and expectation: it decides whether the window draws, and it is what
        // redraw must return.
        bool drew;
    };
    const compose_case cases[] = {
        {"no window", 0, false, 6, false},
        {"full redraw", screen_flag_full_redraw | screen_flag_canvas_redraw, true, 7, true},
        {"newer layout, nothing changed", screen_flag_newer_layout, true, 6, true},
        {"newer layout, window drew nothing", screen_flag_newer_layout, true, 6, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen scr(0, test::one_mode_config({176, 208}), false);
        scr.flags = (scr.flags & ~screen_flag_auto_clear) | c.flags;
        test::canvas_stack stack(scr);
        if (c.with_window) {
            stack.add(rect(0, 0, 10, 10)).draws_rectangle = c.drew;
        }
        scr.recalculate_visible_regions(true);
        // Sets the case's flags again, whatever the recalculation did to them, so that redraw
        // starts with them.
        scr.flags = (scr.flags & ~screen_flag_auto_clear) | c.flags;
        drivers::graphics_command_builder builder;
        EXPECT_EQ(scr.redraw(nullptr, builder, true), c.drew);
        // Comparing whole lists also checks that exactly one clear was recorded, even when nothing
        // drew. The full redraw differs from the other cases in the lowest bit, 7 against 6.
        EXPECT_EQ(clears(builder), std::vector<std::uint64_t>{c.clear_bits});
        EXPECT_FALSE(scr.flags & (screen_flag_full_redraw | screen_flag_canvas_redraw));
        EXPECT_TRUE(scr.surface_redraw_region.empty());
    }
}

TEST(composition, retired_bitmap_textures_go_once_a_client_window_was_drawn) {
    test::canvas_world world;
    world.make(world.top.get(), 0x7001);
    bitmap_cache &cache = world.m.server->get_bitmap_cache();
    cache.retired()->handles = {0x1234, 0x5678};
    const auto destroyed = [](const drivers::graphics_command_builder &builder) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t i = 0; i < builder.size(); i++) {
            if (builder.commands()[i].opcode == drivers::opcode_destroy_bitmap) {
                out.push_back(i);
            }
        }
        return out;
    };
    world.scr->recalculate_visible_regions(true);
    drivers::graphics_command_builder builder;
    world.scr->redraw(nullptr, builder, true);
    EXPECT_EQ(destroyed(builder).size(), 2u);
    // The list must be emptied along with the destroy commands, or the next composition would
    // destroy the same handles again.
    EXPECT_TRUE(cache.retired()->handles.empty());

    // Without client windows nothing is drawn and the retired textures wait.
    screen scr(0, test::one_mode_config({176, 208}), false);
    cache.retired()->handles = {0x9abc};
    drivers::graphics_command_builder empty;
    scr.redraw(nullptr, empty, true);
    EXPECT_TRUE(destroyed(empty).empty());
    EXPECT_EQ(cache.retired()->handles.size(), 1u);
    cache.retired()->handles.clear();
}

// Ten thousand client windows, each the child of the one before: every composition used to walk
// each window's ancestors to find whether it can be seen, in both of its walks. The frames,
// unchanged, now cost a walk down the tree each; what is visible stays what the windows' and
// their ancestors' flags say.
TEST(composition, ten_thousand_nested_windows_compose_unchanged_frames_with_one_walk_each) {
    test::canvas_world world;
    screen *scr = world.scr;
    constexpr int depth = 10000;
    std::vector<redraw_msg_canvas *> chain;
    window *parent = world.top.get();
    for (int i = 0; i < depth; i++) {
        auto owned = std::make_unique<redraw_msg_canvas>(world.client, scr, parent, 12, 0x100 + i);
        owned->flags |= window_flag_active;
        chain.push_back(owned.get());
        // The raw pointer is taken before ownership moves to the world. Moving the unique_ptr
        // leaves the window where it is, so the chain and the parent links stay valid.
        parent = owned.get();
        world.add(std::move(owned));
    }
    scr->recalculate_visible_regions(true);
    // The front window (the deepest) covers the screen and the others.
    EXPECT_EQ(chain.back()->visible_region.rects, std::vector<rect>{rect(vec2(0, 0), scr->size())});
    // The front of the vector is the outermost window, which is the rearmost on the screen.
    EXPECT_TRUE(chain.front()->visible_region.empty());
    // Nothing is asserted in the loop; a return to ancestor walks would show as running time. One
    // such walk over 10000 nested windows takes about 50 million steps, or 15 billion over 300
    // frames, against 3 million for a single pass per frame.
    for (int frame = 0; frame < 300; frame++) {
        drivers::graphics_command_builder builder;
        scr->redraw(nullptr, builder, true);
    }

    // A window half way down hidden: it and all below it drop out; the one above now shows.
    chain[depth / 2]->set_visible(false);
    EXPECT_FALSE(chain.back()->is_visible());
    EXPECT_TRUE(chain[depth / 2 - 1]->is_visible());
    drivers::graphics_command_builder builder;
    // The test asks for no recalculation here, so set_visible and redraw must bring the regions up
    // to date between them.
    scr->redraw(nullptr, builder, true);
    EXPECT_TRUE(chain.back()->visible_region.empty());
    EXPECT_EQ(chain[depth / 2 - 1]->visible_region.rects, std::vector<rect>{rect(vec2(0, 0), scr->size())});
    EXPECT_FALSE(scr->visibility_carried);
}

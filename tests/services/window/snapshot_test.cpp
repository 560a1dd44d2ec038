// The window server in kernel snapshots: a save, a load and another save give the same stream;
// what a load changed is brought back to the host side after it, and nothing else; a stream
// that does not fit is refused whole; queued events and pending requests come back, also
// through the kernel's own snapshot.

#include <gtest/gtest.h>

#include <any>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/region.h"
#include "kernel/kernel.h"
#include "kernel/snapshot.h"
#include "mem/ntimer.h"
#include "services/framework/chunk_allocator.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/plugin/click_dll.h"
#include "services/window/plugin/sprite.h"
#include "services/window/screen/dsa.h"
#include "services/window/screen/screen_device.h"
#include "services/window/tree/bitmap_backed_canvas.h"
#include "services/window/tree/blank_canvas.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/tree/window_group.h"
#include "support/recording_graphics_driver.h"
#include "support/test_canvas.h"
#include "support/wsini_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

// Builds a window server with a populated client, writes its state to an archive of bytes and
// typed values, disturbs the live objects, then loads the archive and compares. snapshot_scene
// holds the machine and raw pointers to the client's objects; its save and load call the server
// directly, and same_stream compares two archives. The host side is brought up to date by
// reinitialize, a separate step after a load, so tests look at the state both before and after it.
// Callback counters, a counting canvas and a recording driver show what that step did. The last
// test uses kernel::capture and kernel::restore instead.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// Values whose contents the stream comparison looks into; others are compared by type.
bool same_value(const std::any &a, const std::any &b) {
    // Gives no answer unless both values hold a T, so comparisons for many types can be tried on
    // one pair. The pointer form of any_cast returns null for another type instead of throwing.
    const auto as = [&]<typename T>(std::function<bool(const T &, const T &)> equal) -> std::optional<bool> {
        const T *x = std::any_cast<T>(&a);
        const T *y = std::any_cast<T>(&b);
        if (!x || !y) {
            return std::nullopt;
        }
        return equal(*x, *y);
    };
    // Events are compared as raw bytes. An empty vector may return null from data(), which memcmp
    // must not be given even for zero bytes, so two empty vectors count as equal without the call.
    const auto events_equal = [](const std::vector<event> &x, const std::vector<event> &y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(event)) == 0);
    };
    // The whole list is evaluated before the loop starts, and at most one entry holds an answer,
    // as each is for a different type. T is deduced from the lambda's parameters, so comparing one
    // more type takes one more entry.
    for (const std::optional<bool> answer : {
             as(std::function([](const std::u16string &x, const std::u16string &y) { return x == y; })),
             as(std::function([](const std::deque<std::vector<std::uint8_t>> &x,
                                  const std::deque<std::vector<std::uint8_t>> &y) { return x == y; })),
             as(std::function([](const vec2 &x, const vec2 &y) { return x == y; })),
             as(std::function([](const rect &x, const rect &y) { return x == y; })),
             as(std::function([](const common::region &x, const common::region &y) { return x.equals(y); })),
             as(std::function(events_equal)),
             as(std::function([](const std::map<std::uint8_t, window *> &x, const std::map<std::uint8_t, window *> &y) {
                 // Window pointers compare by identity: a load has to lead back to the same live
                 // windows, not to equal copies.
                 return x == y;
             })),
             as(std::function([](const std::array<std::optional<vec2>, tracked_pointer_count> &x,
                                  const std::array<std::optional<vec2>, tracked_pointer_count> &y) { return x == y; })),
             as(std::function([](const std::vector<fifo_element<event>> &x, const std::vector<fifo_element<event>> &y) {
                 // The size test has to come first, because this form of std::equal reads as many
                 // elements from y as x has.
                 return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto &p, const auto &q) {
                     return p.id == q.id && std::memcmp(&p.evt, &q.evt, sizeof(event)) == 0;
                 });
             })),
         }) {
        if (answer) {
            return *answer;
        }
    }
    // Reached by types without an entry above: the ints 1 and 2 would pass as equal. Two values of
    // unlike types end here too, so the caller must compare the types first.
    return true;
}

// Equal bytes, and values of the same types (and, where looked into, contents) in order.
testing::AssertionResult same_stream(const kernel::state_archive &a, const kernel::state_archive &b) {
    if (a.bytes != b.bytes) {
        std::size_t at = 0;
        // Stops at the first difference or at the end of the shorter stream: sizes 10 and 12 with
        // the first 10 bytes equal report offset 10.
        while (at < a.bytes.size() && at < b.bytes.size() && a.bytes[at] == b.bytes[at]) {
            at++;
        }
        return testing::AssertionFailure() << "bytes differ from offset " << at << " (sizes " << a.bytes.size()
                                           << " and " << b.bytes.size() << ")";
    }
    if (a.values.size() != b.values.size()) {
        return testing::AssertionFailure() << a.values.size() << " values against " << b.values.size();
    }
    for (std::size_t i = 0; i < a.values.size(); i++) {
        if (a.values[i].type() != b.values[i].type()) {
            return testing::AssertionFailure() << "value " << i << " is a " << a.values[i].type().name()
                                               << " against a " << b.values[i].type().name();
        }
        if (!same_value(a.values[i], b.values[i])) {
            return testing::AssertionFailure() << "value " << i << " (" << a.values[i].type().name() << ") differs";
        }
    }
    return testing::AssertionSuccess();
}

// A test canvas that counts the uploads a restore asks of it.
class refreshing_canvas : public test::test_canvas {
public:
    using test_canvas::test_canvas;
    // Counts without running the base class's version.
    void refresh_from_fbs_bitmap() override { refreshes++; }
    int refreshes = 0;
};

// A server with two screens (the first with two modes) and a client holding a group, a window
// of every kind, a graphics context, a screen device, a direct screen access, a sprite and a
// click DLL, with state in every part the snapshot saves.
struct snapshot_scene {
    // Parents are made before children, as later objects are given pointers to earlier ones: blank
    // hangs under stored, which hangs under group->top. The callbacks are registered last, so
    // focus changes from creating the groups are not counted.
    snapshot_scene()
        : c("[SCREEN0]\nSCR_WIDTH1 176\nSCR_HEIGHT1 208\nSCR_WIDTH2 208\nSCR_HEIGHT2 176\n"
            "[SCREEN1]\nSCR_WIDTH1 128\nSCR_HEIGHT1 160\n")
        , m(*c.m) {
        client = m.connect(&session);
        server = m.server;
        scr = server->get_screens();
        second = scr->next.get();
        EXPECT_NE(server->get_global_allocator(), nullptr);
        group = add(make_window_group(client, scr, scr->root.get(), 0x100, true));
        other_group = add(make_window_group(client, scr, scr->root.get(), 0x110, true));
        stored = add(std::make_unique<redraw_msg_canvas>(client, scr, group->top.get(), 12, 0x101));
        backed = add(std::make_unique<bitmap_backed_canvas>(client, scr, group->top.get(), 12, 0x102));
        blank = add(std::make_unique<blank_canvas>(client, scr, stored, 12, 0x103));
        counted = add(std::make_unique<refreshing_canvas>(client, scr, group->top.get(), 0x104));
        gc = add(std::make_unique<graphic_context>(client, stored));
        device = add(std::make_unique<screen_device>(client, scr, 0x105));
        access = add(std::make_unique<dsa>(client));
        pointer_sprite = add(std::make_unique<sprite>(client, scr, stored, vec2(2, 3)));
        click = add(std::make_unique<click_dll>(client, nullptr));

        group->set_name(u"Scene");
        const std::uint8_t message[] = {1, 2, 3};
        group->queue_message(message, sizeof(message));
        stored->set_extent(vec2(4, 6), vec2(40, 30));
        stored->invalid_region.add_rect(rect(0, 0, 10, 10));
        blank->background_colour = 0xFF00FF00;
        access->region.add_rect(rect(0, 0, 8, 8));
        access->state = dsa_state::aborted;
        event_capture_key_notifier capture;
        capture.group = group;
        capture.key_code = 'a';
        server->add_key_capture(client, capture);
        server->pointer_grabs.grab(1, stored);
        server->key_repeat_delay = 300000;
        server->key_repeat_interval = 100000;
        // change_everything empties slot 2 and fills slot 5, so a load has to fill the one again
        // and undo the other.
        server->input_state.last_pointer_positions[2] = vec2(7, 9);
        server->key_dispatcher.set_modifiers(0x500);
        server->key_dispatcher.queue(event(0x100, event_code::key_down));
        // The focus events of the groups' creation go first; one key event waits unfetched.
        while (!client->events.empty()) {
            client->events.get_event();
        }
        client->events.queue_event(event(0x100, event_code::key));
        scr->pointer_cursor_areas[1] = rect(1, 2, 3, 4);

        // Both callbacks receive the scene's address, so a scene must stay where it was built; a
        // copy or move would leave them writing to the old one.
        scr->add_screen_mode_change_callback(this, [](void *self, screen *, std::int32_t previous) {
            static_cast<snapshot_scene *>(self)->mode_changes.push_back(previous);
        });
        scr->add_focus_change_callback(this, [](void *self, window_group *, focus_change_property) {
            static_cast<snapshot_scene *>(self)->focus_changes++;
        });
    }

    // The client takes ownership, so the raw pointer is read before the move and is usable as long
    // as the client keeps the object. The handle from add_object is dropped, as the tests reach
    // these objects by pointer.
    template <typename T>
    T *add(std::unique_ptr<T> object) {
        T *made = object.get();
        client->add_object(std::move(object));
        return made;
    }

    kernel::state_archive save() {
        kernel::state_archive archive;
        server->do_state(archive);
        return archive;
    }
    // Works on a copy, so the caller's archive can still be compared with a later save. Both read
    // positions go to zero to start at the beginning of each channel. A test that wants the host
    // side refreshed calls reinitialize itself.
    void load(kernel::state_archive archive) {
        archive.loading = true;
        archive.byte_position = 0;
        archive.value_index = 0;
        server->do_state(archive);
    }
    // State in every channel of the stream: bytes and values of the server, the screen, the
    // client's queues and each kind of object.
    void change_everything() {
        // No client object is created or destroyed in this method, so the scene's pointers stay
        // valid and the set of objects still matches the saved one.
        group->set_name(u"Changed");
        group->messages.clear();
        group->screen_device_handle = 0x77;
        stored->set_extent(vec2(10, 12), vec2(50, 20));
        stored->invalid_region = common::region();
        stored->pending_count_at_redraw = 9;
        blank->background_colour = 0x12345678;
        backed->pointer_filter = 0;
        counted->capture_priority = 3;
        device->device_mode = 1;
        access->region = common::region();
        access->state = dsa_state::idle;
        pointer_sprite->position = vec2(9, 9);
        click->state = 1;
        server->remove_key_captures_of(group);
        server->pointer_grabs.release_all_of(stored);
        server->key_repeat_delay = 1;
        server->pointer_cursor_mode = 3;
        server->ui_server_flag = 0;
        server->input_state.last_pointer_positions[2].reset();
        server->input_state.last_pointer_positions[5] = vec2(1, 1);
        server->key_dispatcher.set_modifiers(0);
        server->key_dispatcher.set_pending({});
        // Takes the one key event the constructor left, so the load has to put it back in the
        // queue.
        client->events.get_event();
        scr->pointer_cursor_areas.clear();
        scr->pointer_cursor_position = vec2(3, 3);
        // Toggled instead of set, so the flag differs whatever it was before.
        scr->flags ^= screen_flag_auto_clear;
        scr->default_owning_group = other_group;
        scr->active_dsa_count = 2;
        // A change on the second screen as well, so a load that handled just the first would be
        // noticed.
        second->min_framebuffer_width = 64;
    }

    // Must stay declared before m: members are initialised in declaration order, and m binds to
    // the machine c holds.
    test::configured_machine c;
    test::window_server_machine &m;
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    window_server *server = nullptr;
    screen *scr = nullptr;
    screen *second = nullptr;
    window_group *group = nullptr;
    window_group *other_group = nullptr;
    redraw_msg_canvas *stored = nullptr;
    bitmap_backed_canvas *backed = nullptr;
    blank_canvas *blank = nullptr;
    refreshing_canvas *counted = nullptr;
    graphic_context *gc = nullptr;
    screen_device *device = nullptr;
    dsa *access = nullptr;
    sprite *pointer_sprite = nullptr;
    click_dll *click = nullptr;
    std::vector<std::int32_t> mode_changes;
    int focus_changes = 0;
};

// Filters the kernel's timer queue by the animation scheduler's callback type, so events of other
// kinds are not counted.
std::size_t scheduled_redraws(snapshot_scene &s) {
    const std::int32_t type = s.server->get_animation_scheduler()->callback_event_type();
    std::size_t count = 0;
    for (const mem::ntimer::event &evt : s.m.machine.kern->get_ntimer()->scheduled_events()) {
        count += evt.type_id == type ? 1 : 0;
    }
    return count;
}

TEST(window_server_snapshot, a_load_brings_every_part_back_and_an_unchanged_restore_refreshes_nothing) {
    snapshot_scene s;
    const kernel::state_archive before = s.save();
    s.change_everything();
    // Without a difference here, the comparison after the load would pass even if nothing had been
    // restored.
    ASSERT_FALSE(same_stream(before, s.save()));
    s.load(before);
    EXPECT_TRUE(same_stream(before, s.save()));
    // The live objects are checked too, because a field left out of both saving and loading would
    // not make the streams differ.
    EXPECT_EQ(s.group->name, u"Scene");
    EXPECT_EQ(s.stored->abs_pos, vec2(4, 6));
    // Fetching removes the event, so this has to follow the stream comparison.
    EXPECT_EQ(s.client->events.get_event().code(), event_code::key);
    EXPECT_EQ(s.server->key_dispatcher.pending().size(), 1u);
    EXPECT_EQ(s.server->key_dispatcher.modifiers(), 0x500u);
    ASSERT_NE(s.server->key_captures.find('a'), nullptr);
    EXPECT_EQ(s.server->key_captures.find('a')->front().group, s.group);

    // The load changed neither mode nor focus: the screens are only marked for a full redraw.
    s.scr->flags &= ~(screen_flag_visible_regions_stale | screen_flag_full_redraw);
    // Gives the emptiness check below something that reinitialize must clear.
    s.scr->surface_redraw_region.add_rect(rect(0, 0, 5, 5));
    s.server->reinitialize();
    EXPECT_TRUE(s.mode_changes.empty());
    EXPECT_EQ(s.focus_changes, 0);
    for (screen *scr : {s.scr, s.second}) {
        // Comparing with the whole mask requires both bits; a test for nonzero would accept
        // either.
        EXPECT_EQ(scr->flags & (screen_flag_visible_regions_stale | screen_flag_full_redraw),
            screen_flag_visible_regions_stale | screen_flag_full_redraw);
        EXPECT_TRUE(scr->surface_redraw_region.empty());
    }
}

TEST(window_server_snapshot, an_object_made_after_a_load_gets_the_handle_and_id_it_got_after_the_save) {
    snapshot_scene s;
    const kernel::state_archive before = s.save();
    // Uses up an id and a handle after the save; the load has to make both available again.
    auto made = std::make_unique<screen_device>(s.client, s.scr, 0x106);
    const std::uint32_t first_id = made->id;
    const std::uint32_t first_handle = s.client->add_object(std::move(made));
    ASSERT_NE(first_handle, 0u);
    // Deleted so that the client holds the same objects as at the save when the stream is loaded.
    ASSERT_TRUE(s.client->delete_object(first_handle));
    s.load(before);
    auto again = std::make_unique<screen_device>(s.client, s.scr, 0x106);
    EXPECT_EQ(again->id, first_id);
    EXPECT_EQ(s.client->add_object(std::move(again)), first_handle);
}

TEST(window_server_snapshot, a_load_that_changed_mode_or_focus_refreshes_that_screen) {
    // Declared before the scene and so destroyed after it, which keeps the driver alive as long as
    // the server.
    test::recording_graphics_driver driver;
    snapshot_scene s;
    s.server->set_graphics_driver(&driver);
    ASSERT_EQ(s.scr->current_mode_index, 0);
    const kernel::state_archive before = s.save();
    window_group *focus_before = s.scr->focus;
    s.scr->set_screen_mode(1);
    // Picks whichever group lacks the focus. The plain assignment runs no callback itself.
    s.scr->focus = s.other_group == focus_before ? s.group : s.other_group;
    s.mode_changes.clear();
    // The mode goes from 1 back to 0 without a callback; the 1 has to be remembered until
    // reinitialize reports it as the previous mode.
    s.load(before);
    EXPECT_EQ(s.scr->current_mode_index, 0);
    EXPECT_EQ(s.scr->focus, focus_before);
    EXPECT_TRUE(s.mode_changes.empty());

    driver.commands.clear();
    s.server->reinitialize();
    // Refreshed with the index it had before the load, and told of the focus once; the other
    // screen, whose mode stayed, is not.
    EXPECT_EQ(s.mode_changes, std::vector<std::int32_t>{1});
    EXPECT_EQ(s.focus_changes, 1);
    EXPECT_NE(s.scr->screen_texture, 0u);
    EXPECT_EQ(s.second->screen_texture, 0u);
    EXPECT_FALSE(driver.commands.empty());
    s.server->set_graphics_driver(nullptr);
}

TEST(window_server_snapshot, without_a_graphics_driver_nothing_is_uploaded_or_scheduled) {
    for (const bool with_driver : {false, true}) {
        SCOPED_TRACE(with_driver ? "with a driver" : "without a driver");
        test::recording_graphics_driver driver;
        // A new scene for each pass, so the refresh count starts at 0 both times.
        snapshot_scene s;
        s.server->set_graphics_driver(with_driver ? &driver : nullptr);
        // What building the scene asked of the scheduler is done with first.
        mem::ntimer *timing = s.m.machine.kern->get_ntimer();
        // Moves time on by hand so that events already due run now; the assertion then shows that
        // later ones come from the restore.
        timing->advance_manually(timing->now() + 1000000);
        ASSERT_EQ(scheduled_redraws(s), 0u);
        // Nothing changes between save and load, so with a driver the upload and the redraw are
        // expected even for an identical state.
        s.load(s.save());
        s.server->reinitialize();
        EXPECT_EQ(s.counted->refreshes, with_driver ? 1 : 0);
        EXPECT_EQ(scheduled_redraws(s), with_driver ? 1u : 0u);
        // The state itself is restored either way.
        EXPECT_EQ(s.group->name, u"Scene");
        // Cancels the redraw still waiting before the driver is taken away.
        s.server->get_animation_scheduler()->cancel_all();
        s.server->set_graphics_driver(nullptr);
    }
}

TEST(window_server_snapshot, a_stream_that_does_not_fit_is_refused_and_changes_nothing) {
    struct damage {
        const char *name;
        std::function<void(kernel::state_archive &)> apply;
    };
    // Three of the four damages sit at the very end of a channel. A loader that applied items as
    // it read them would have altered much of the server before meeting them, so the stream has to
    // be checked before the first write.
    const damage cases[] = {
        {"last value of another type", [](kernel::state_archive &a) { a.values.back() = std::any(42); }},
        {"an empty value", [](kernel::state_archive &a) { a.values[a.values.size() / 2].reset(); }},
        {"a value missing", [](kernel::state_archive &a) { a.values.pop_back(); }},
        {"the byte stream cut short", [](kernel::state_archive &a) { a.bytes.pop_back(); }},
    };
    for (const damage &d : cases) {
        SCOPED_TRACE(d.name);
        snapshot_scene s;
        kernel::state_archive stream = s.save();
        d.apply(stream);
        // The stream holds the old state and the server the changed one, so even a partly applied
        // load would show in the comparison below.
        s.change_everything();
        const kernel::state_archive just_before = s.save();
        EXPECT_THROW(s.load(stream), std::bad_any_cast);
        EXPECT_TRUE(same_stream(just_before, s.save()));
        EXPECT_EQ(s.group->name, u"Changed");
    }
}

TEST(window_server_snapshot, an_unfetched_event_and_a_pending_request_come_back_through_the_kernel_snapshot) {
    snapshot_scene s;
    kernel_system &kern = *s.m.machine.kern;
    std::uint32_t status = 0;
    // The request stays open: the call answers pending, and status receives the guest address of
    // the word that its completion will write.
    ASSERT_EQ(s.m.send(s.session, 0x10009, {}, &status), pending);
    ASSERT_TRUE(s.client->redraws.has_notification());

    s.m.machine.timing.set_paused(true);
    kernel::snapshot_status result = kernel::snapshot_status::none;
    const std::shared_ptr<kernel::snapshot> snap = kernel::capture(kern, result);
    ASSERT_NE(snap, nullptr) << kernel::snapshot_status_name(result);

    // Undoes what the snapshot must bring back: the event is fetched, the request is cancelled,
    // which completes it with -3, and the name is replaced.
    EXPECT_EQ(s.client->events.get_event().code(), event_code::key);
    s.client->redraws.cancel_notification();
    EXPECT_EQ(s.m.read(status), -3);
    s.group->set_name(u"Later");
    // Reset so that the check after the restore counts only what the restore caused.
    s.focus_changes = 0;

    ASSERT_EQ(kernel::restore(kern, *snap), kernel::snapshot_status::none);
    EXPECT_EQ(s.group->name, u"Scene");
    EXPECT_EQ(s.client->events.get_event().code(), event_code::key);
    EXPECT_TRUE(s.client->redraws.has_notification());
    // Guest memory returns together with the server's state: the word goes from -3 back to
    // pending, in step with the reopened request.
    EXPECT_EQ(s.m.read(status), pending);
    // The restore ran the server's post-restore step.
    EXPECT_NE(s.scr->flags & screen_flag_full_redraw, 0u);
    EXPECT_EQ(s.focus_changes, 0);
    s.m.machine.timing.set_paused(false);

    // The restored request is the guest's again: a redraw completes it.
    s.client->redraws.queue_event(s.stored, redraw_event{0x101, 0, 0, 4, 4}, 0);
    // Completing the request proves that it still leads to the guest's status word, which goes
    // from pending to 0.
    s.client->redraws.notify_if_waiting();
    EXPECT_EQ(s.m.read(status), 0);
}

}  // namespace

// Window groups: focus hand-overs with their events, settings writes and callbacks, names and
// their notifications, messages, key captures and what a destroyed group leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "config/app_settings.h"
#include "config/state.h"
#include "kernel/guest_utilities.h"
#include "services/window/client/event.h"
#include "services/window/client/window_server_client.h"
#include "services/window/input/key_capture.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/tree/window_group.h"
#include "support/captured_log.h"
#include "support/recording_graphics_driver.h"
#include "support/test_canvas.h"
#include "support/window_server_machine.h"
#include "support/wsini_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::words;
using test::ws_buffer;

namespace {

constexpr std::uint32_t app_uid = 0xE0001234;
constexpr std::uint32_t other_app_uid = 0xE0005678;

// Captures as the input side would keep them.
// Every policy check answered as the test says.
struct policy_answer final : kernel::guest_utilities {
    std::string capability_to_string(int capability) override {
        return kernel::default_guest_utilities().capability_to_string(capability);
    }
    std::optional<std::string> get_panic_description(const std::string &category, int code) override {
        return kernel::default_guest_utilities().get_panic_description(category, code);
    }
    bool check_policy(const std::uint8_t *policy, const epoc::security_info &, epoc::security_info *) override {
        asked_capability = policy[1];
        return allow;
    }
    void dump_active_scheduler(std::uint32_t, kernel::process *) override {}

    bool allow = true;
    std::uint8_t asked_capability = 0;
};

// Per-application settings read from a folder of the test's own.
struct settings_folder {
    settings_folder()
        : root(std::filesystem::temp_directory_path() /
               ("ulmaro-groups-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
        std::filesystem::create_directories(root);
        write(app_uid, "fps: 24\nscreen-mode: 1\nscreen-upscale: 2.5\n");
        write(other_app_uid, "fps: 50\nscreen-upscale-method: 1\nfilter-shader-path: crt\n");
        settings.load_all_from(common::host_path(root.string()), false);
    }
    ~settings_folder() { std::filesystem::remove_all(root); }
    void write(std::uint32_t uid, const std::string &yaml) {
        std::ofstream(root / config::app_settings::file_name(uid)) << yaml;
    }

    std::filesystem::path root;
    config::state conf;
    config::app_settings settings{conf};
};

struct seen_event {
    event_code code;
    std::uint32_t handle;
    bool operator==(const seen_event &) const = default;
};

struct window_groups : ::testing::Test {
    void SetUp() override {
        m.pr->set_uids({0x1000007A, 0, app_uid});
        m.machine.kern->set_guest_utilities(&policy);
        m.server->set_graphics_driver(&driver);
        client = m.connect(&session);
        scr = m.server->get_screens();
        scr->scr_config.modes.push_back(scr->scr_config.modes[0]);
        scr->add_focus_change_callback(this, [](void *self, window_group *group, focus_change_property property) {
            static_cast<window_groups *>(self)->callbacks.emplace_back(group, property);
        });
    }
    void TearDown() override { m.machine.kern->set_guest_utilities(&kernel::default_guest_utilities()); }

    std::uint32_t create(std::uint32_t handle, bool focusable, window_server_client *owner = nullptr) {
        owner = owner ? owner : client;
        auto group = make_window_group(owner, scr, scr->root.get(), handle, focusable);
        groups[handle] = group.get();
        return owner->add_object(std::move(group));
    }
    std::int32_t run(std::uint16_t opcode, std::uint32_t handle, const std::vector<std::uint8_t> &payload = {}) {
        return m.run(session, ws_buffer().record(opcode, handle, payload));
    }
    // The buffer with a 16-bit descriptor as argument 1 or 2.
    std::int32_t run_with_text(std::uint16_t opcode, std::uint32_t handle, int arg, std::uint32_t text_desc,
        const std::vector<std::uint8_t> &payload = {}) {
        const ws_buffer buffer = ws_buffer().record(opcode, handle, payload);
        const std::uint32_t d = m.descriptor(buffer.bytes, static_cast<std::uint32_t>(buffer.bytes.size()));
        kernel::ipc_arg args(d, arg == 1 ? text_desc : 0, arg == 2 ? text_desc : 0, 4 | (5 << (3 * arg)));
        return m.send(session, 0, args);
    }
    std::uint32_t descriptor16(const std::u16string &text, std::uint32_t max) {
        const std::uint32_t data = m.alloc(std::max<std::uint32_t>(max, 1) * 2);
        m.pr->get_memory().write(data, text.data(), static_cast<std::uint32_t>(text.size() * 2));
        const std::uint32_t d = m.alloc(12);
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(text.size()) | (2u << 28), max, data};
        m.pr->get_memory().write(d, header, 12);
        return d;
    }
    std::u16string descriptor16_contents(std::uint32_t d) {
        std::uint32_t header[3] = {};
        m.pr->get_memory().read(d, header, 12);
        std::u16string out(header[0] & 0xFFFFFF, u'\0');
        m.pr->get_memory().read(header[2], out.data(), static_cast<std::uint32_t>(out.size() * 2));
        return out;
    }
    std::vector<seen_event> drain(window_server_client *owner = nullptr) {
        owner = owner ? owner : client;
        std::vector<seen_event> out;
        while (!owner->events.empty()) {
            const event evt = owner->events.get_event();
            out.push_back({evt.code(), evt.handle});
        }
        return out;
    }

    // What the server is handed outlives it.
    settings_folder folder;
    policy_answer policy;
    test::recording_graphics_driver driver;
    // The focus callback writes here while the machine's teardown still hands the focus on.
    std::vector<std::pair<window_group *, focus_change_property>> callbacks;
    test::window_server_machine m{epoc94, {}, nullptr, &folder.settings};
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    epoc::screen *scr = nullptr;
    std::map<std::uint32_t, window_group *> groups;
};

}  // namespace

TEST_F(window_groups, focus_moves_on_creation_opcode_37_and_destruction) {
    const std::uint32_t a = create(0xA, true);
    EXPECT_EQ(scr->focus, groups[0xA]);
    EXPECT_EQ(drain(), (std::vector<seen_event>{{event_code::focus_gained, 0xA}}));
    // The group's settings (fps 24, mode 1, upscale 2.5) reach the screen with the focus.
    EXPECT_EQ(scr->refresh_rate, 24);
    EXPECT_EQ(scr->current_mode_index, 1);
    EXPECT_EQ(scr->upscale, 2.5f);

    // A window asking for focus-group changes hears of every hand-over on its screen.
    EXPECT_EQ(run(105, a), 0);
    // A group that may not take the focus changes nothing, even in front.
    const std::uint32_t c = create(0xC, false);
    EXPECT_EQ(scr->focus, groups[0xA]);
    EXPECT_TRUE(drain().empty());

    scr->refresh_rate = 30;
    const std::uint32_t b = create(0xB, true);
    EXPECT_EQ(scr->focus, groups[0xB]);
    EXPECT_EQ(drain(), (std::vector<seen_event>{{event_code::focus_lost, 0xA}, {event_code::focus_gained, 0xB},
                           {event_code::focus_group_changed, 0xA}}));
    // The screen's state went into the group that lost the focus.
    EXPECT_EQ(groups[0xA]->settings.fps, 30u);
    EXPECT_EQ(groups[0xA]->settings.screen_mode, 1);

    // Opcode 37 with 0 gives the focus back to the group behind.
    EXPECT_EQ(run(37, b, words({0})), 0);
    EXPECT_EQ(scr->focus, groups[0xA]);
    EXPECT_EQ(scr->refresh_rate, 30);
    EXPECT_EQ(drain(), (std::vector<seen_event>{{event_code::focus_lost, 0xB}, {event_code::focus_gained, 0xA},
                           {event_code::focus_group_changed, 0xA}}));
    EXPECT_EQ(run(37, b, words({1})), 0);
    EXPECT_EQ(scr->focus, groups[0xB]);
    drain();

    // The focus group goes: the next one takes it, the closing one is told nothing.
    EXPECT_EQ(run(0, b), 0);
    EXPECT_EQ(scr->focus, groups[0xA]);
    EXPECT_EQ(drain(),
        (std::vector<seen_event>{{event_code::focus_gained, 0xA}, {event_code::focus_group_changed, 0xA}}));
    // Destroying a group without the focus only marks the regions.
    scr->need_update_visible_regions(false);
    EXPECT_EQ(run(0, c), 0);
    EXPECT_EQ(scr->focus, groups[0xA]);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(scr->flags & screen_flag_visible_regions_stale);

    // One focus callback per hand-over, each with the group that got the focus.
    const std::vector<std::pair<window_group *, focus_change_property>> handed = {
        {groups[0xA], focus_change_property::focus_change_target},
        {groups[0xB], focus_change_property::focus_change_target},
        {groups[0xA], focus_change_property::focus_change_target},
        {groups[0xB], focus_change_property::focus_change_target},
        {groups[0xA], focus_change_property::focus_change_target}};
    EXPECT_EQ(callbacks, handed);

    // The last group going leaves no focus.
    EXPECT_EQ(run(37, a, words({0})), 0);
    EXPECT_EQ(scr->focus, nullptr);
    EXPECT_EQ(drain(), (std::vector<seen_event>{{event_code::focus_lost, 0xA}}));
    EXPECT_EQ(run(37, a, words({})), ws_error_bad_argument);
}

// The screen follows its front focusable group as groups are made, destroyed, moved, given other
// priorities and other focus flags, without walking the list for each: after every step of a
// long random run, its choice and the focus, and every group found by its id, are what a walk
// of the root's list gives.
TEST_F(window_groups, focus_and_group_lookup_follow_every_change) {
    std::mt19937 random(132);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    std::vector<std::uint32_t> live;
    std::map<std::uint32_t, window *> by_handle;
    for (int step = 0; step < 3000; step++) {
        SCOPED_TRACE(step);
        const std::uint32_t what = live.empty() ? 0 : random() % 8;
        const std::uint32_t at = live.empty() ? 0 : static_cast<std::uint32_t>(random() % live.size());
        if (what <= 2) {
            const std::int32_t made =
                run(21, client->self_handle(), words({static_cast<std::uint32_t>(step), random() % 3 == 0 ? 1u : 0u}));
            ASSERT_GT(made, 0);
            live.push_back(static_cast<std::uint32_t>(made));
            by_handle[live.back()] = dynamic_cast<window *>(client->get_object(live.back()));
        } else if (what == 3) {
            EXPECT_EQ(run(0, live[at]), 0);
            by_handle.erase(live[at]);
            live.erase(live.begin() + at);
        } else if (what == 4) {
            EXPECT_EQ(run(37, live[at], words({pick(2)})), 0);
        } else if (what == 5) {
            const std::int32_t positions[] = {0, 0, 1, 3, -1};
            EXPECT_EQ(run(5, live[at], words({static_cast<std::uint32_t>(positions[random() % 5])})), 0);
        } else {
            EXPECT_EQ(run(what == 6 ? 7 : 6, live[at], what == 6 ? words({pick(3)})
                                                                  : words({pick(2), pick(3)})), 0);
        }
        window *front = nullptr;
        for (window *w = scr->root->child; w; w = w->sibling) {
            if (w->kind == window_kind::group && (w->flags & window_flag_focusable)) {
                front = w;
                break;
            }
        }
        ASSERT_EQ(scr->focus_candidate(), front);
        EXPECT_EQ(scr->focus, front && front->client ? front : nullptr);
        if (!live.empty()) {
            window *probe = by_handle[live[random() % live.size()]];
            EXPECT_EQ(m.server->find_window_group(probe->id).first, probe);
        }
    }
}

TEST_F(window_groups, settings_follow_the_application_uid) {
    create(0xA, true);
    const std::uint32_t b = create(0xB, false);
    EXPECT_EQ(groups[0xB]->settings.fps, 24u);
    // An application UID without a record keeps the copy.
    m.pr->set_uids({0x1000007A, 0, 0xE0009999});
    EXPECT_EQ(groups[0xA]->settings.fps, 24u);
    // The focus group applies its new record at once; the other group only keeps it.
    scr->refresh_rate = 60;
    m.pr->set_uids({0x1000007A, 0, other_app_uid});
    EXPECT_EQ(groups[0xA]->settings.fps, 50u);
    EXPECT_EQ(groups[0xB]->settings.fps, 50u);
    EXPECT_EQ(scr->refresh_rate, 50);
    EXPECT_TRUE(scr->flags & screen_flag_upscale_method);
    // The group's callback leaves the process with the group.
    EXPECT_EQ(run(0, b), 0);
    m.pr->set_uids({0x1000007A, 0, app_uid});
    EXPECT_EQ(groups[0xA]->settings.fps, 24u);
}

TEST_F(window_groups, names_and_the_focus_callbacks) {
    const std::uint32_t a = create(0xA, true);
    const std::uint32_t c = create(0xC, false);
    callbacks.clear();
    EXPECT_EQ(run_with_text(62, a, 2, descriptor16(u"Phone", 8)), 0);
    EXPECT_EQ(groups[0xA]->name, u"Phone");
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0], std::make_pair(groups[0xA], focus_change_property::focus_change_name));
    // Another group's name changes quietly; given by a descriptor's address in the payload.
    const std::uint32_t named = descriptor16(u"Clock", 8);
    EXPECT_EQ(run(62, c, words({0, named})), 0);
    EXPECT_EQ(groups[0xC]->name, u"Clock");
    EXPECT_EQ(callbacks.size(), 1u);
    // Unreadable names change nothing.
    EXPECT_EQ(run(62, c, words({0, 0x10})), ws_error_bad_argument);
    EXPECT_EQ(run(62, c), ws_error_bad_argument);
    EXPECT_EQ(groups[0xC]->name, u"Clock");

    const std::uint32_t reply = descriptor16(u"", 16);
    EXPECT_EQ(run_with_text(61, c, 1, reply), 0);
    EXPECT_EQ(descriptor16_contents(reply), u"Clock");
    // Before any renaming, the name given at creation.
    const std::uint32_t fresh = create(0x2AF, false);
    EXPECT_EQ(run_with_text(61, fresh, 1, reply), 0);
    EXPECT_EQ(descriptor16_contents(reply), u"WindowGroup2AF");
}

TEST_F(window_groups, messages_are_taken_oldest_first_and_cut_to_the_buffer) {
    create(0xA, true);
    window_group &group = *groups[0xA];
    const std::string first = "0123456789";
    group.queue_message(reinterpret_cast<const std::uint8_t *>(first.data()), first.size());
    group.queue_message(reinterpret_cast<const std::uint8_t *>("xy"), 2);
    std::uint8_t out[16] = {};
    std::uint32_t length = 3;
    group.get_next_message(out, length);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "012");
    length = 16;
    group.get_next_message(out, length);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "xy");
    group.get_next_message(out, length);
    EXPECT_EQ(length, 0u);
}

TEST_F(window_groups, opcodes_of_the_group_itself) {
    const std::uint32_t a = create(0xA, true);
    const std::uint32_t c = create(0xC, false);
    // The window level answers opcode 3; opcode 102 the priority.
    EXPECT_EQ(run(7, c, words({3})), 0);
    EXPECT_EQ(run(3, c), 0);
    EXPECT_EQ(run(102, c), 3);
    EXPECT_EQ(run(64, c), 0);
    EXPECT_EQ(scr->default_owning_group, groups[0xC]);
    EXPECT_EQ(run(95, a), 0);
    EXPECT_EQ(run(95, a), 0);
    EXPECT_EQ(client->screen_changes.size(), 1u);
    EXPECT_EQ(groups[0xA]->screen_change_registration, 1u);
    EXPECT_EQ(run(95, c), 0);
    EXPECT_EQ(groups[0xC]->screen_change_registration, 2u);

    test::captured_log log;
    EXPECT_EQ(run(44, a), 0);
    EXPECT_EQ(run(66, a), 0);
    EXPECT_EQ(run(108, a), 0);
    EXPECT_EQ(log.count("Currently not support lock/unlock event for window server"), 2);
    EXPECT_EQ(run(500, a), 0);
    EXPECT_EQ(log.count("Unimplemented window group opcode 0x1F4!"), 1);
    // The text cursor needs a client window.
    EXPECT_EQ(run(46, a, words({c, 1, 2})), ws_error_not_found);
    EXPECT_EQ(run(46, a, words({0x7777, 1, 2})), ws_error_not_found);
    auto canvas = std::make_unique<test::test_canvas>(client, scr, groups[0xA]->top.get(), 0x1C);
    test::test_canvas *cursor_canvas = canvas.get();
    cursor_canvas->pos = vec2(10, 20);
    const std::uint32_t cursor_window = client->add_object(std::move(canvas));
    EXPECT_EQ(run(46, a, words({cursor_window, 1, 2})), 0);
    EXPECT_EQ(cursor_canvas->point, vec2(11, 22));
    EXPECT_EQ(run(46, a, words({cursor_window, 1})), ws_error_bad_argument);
    client->delete_object(cursor_window);

    // The default owning group goes with its group; so do the table entries.
    EXPECT_EQ(run(0, c), 0);
    EXPECT_EQ(scr->default_owning_group, nullptr);
    EXPECT_EQ(client->screen_changes.size(), 1u);
}

TEST_F(window_groups, captures_need_sw_event_and_leave_with_their_group) {
    const std::uint32_t a = create(0xA, true);
    const std::uint32_t b = create(0xB, false);
    const std::vector<std::uint8_t> payload = words({0x10, 0x30, 'x', 5});
    EXPECT_EQ(run(40, a, payload), 1);
    EXPECT_EQ(run(42, a, payload), 2);
    EXPECT_EQ(run(40, b, words({0, 0, 'y', 0})), 3);
    EXPECT_EQ(policy.asked_capability, 12);
    const auto *x = m.server->key_captures.find('x');
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->size(), 2u);
    const auto key = std::find_if(x->begin(), x->end(), [](const event_capture_key_notifier &r) { return r.kind == 0; });
    ASSERT_NE(key, x->end());
    EXPECT_EQ(key->group, groups[0xA]);
    EXPECT_EQ(key->key_code, static_cast<std::uint32_t>('x'));
    EXPECT_EQ(key->modifier_mask, 0x30u);
    EXPECT_EQ(key->modifier_value, 0x10u);
    EXPECT_EQ(key->priority, 5u);
    EXPECT_EQ(key->capture_id, 1u);
    EXPECT_TRUE(std::any_of(x->begin(), x->end(), [](const event_capture_key_notifier &r) { return r.kind == 1; }));
    ASSERT_NE(m.server->key_captures.find('y'), nullptr);

    policy.allow = false;
    EXPECT_EQ(run(40, a, payload), ws_error_permission_denied);
    // The check comes before the payload.
    EXPECT_EQ(run(42, a, words({1})), ws_error_permission_denied);
    policy.allow = true;
    EXPECT_EQ(run(42, a, words({1, 2, 3})), ws_error_bad_argument);
    EXPECT_EQ(m.server->key_captures.find('x')->size(), 2u);

    EXPECT_EQ(run(0, a), 0);
    const auto *left_x = m.server->key_captures.find('x');
    EXPECT_TRUE(left_x == nullptr || left_x->empty());
    const auto *y = m.server->key_captures.find('y');
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(y->size(), 1u);
    EXPECT_EQ((*y)[0].group, groups[0xB]);
}

TEST_F(window_groups, moves_ask_for_a_redraw_now) {
    test::recording_redraw_scheduler scheduler;
    m.server->redraw_scheduler = &scheduler;
    m.machine.timing.reset();
    const std::uint32_t a = create(0xA, true);
    const std::uint32_t b = create(0xB, true);
    EXPECT_EQ(scheduler.calls.size(), 0u);
    // Already in front: nothing moves, nothing is asked and the focus stays.
    EXPECT_EQ(run(5, b, words({0})), 0);
    EXPECT_TRUE(scheduler.calls.empty());
    drain();
    const std::uint64_t before = m.machine.timing.now();
    EXPECT_EQ(run(5, a, words({0})), 0);
    ASSERT_EQ(scheduler.calls.size(), 1u);
    EXPECT_EQ(scheduler.calls[0].first, scr);
    EXPECT_GE(scheduler.calls[0].second, before);
    EXPECT_LE(scheduler.calls[0].second, m.machine.timing.now());
    // A group moved to the front takes the focus.
    EXPECT_EQ(scr->focus, groups[0xA]);
    EXPECT_EQ(drain(), (std::vector<seen_event>{{event_code::focus_lost, 0xB}, {event_code::focus_gained, 0xA}}));
    // Top canvases are not client windows: their moves ask for nothing.
    window &top = *groups[0xA]->top;
    EXPECT_EQ(groups[0xA]->child, &top);
    window sibling(client, scr, groups[0xA], window_kind::top_client);
    top.set_position(0);
    EXPECT_EQ(scheduler.calls.size(), 1u);
    m.server->redraw_scheduler = nullptr;
}

TEST(window_groups_on_two_screens, the_focus_screen_hands_over_to_another_screen) {
    test::configured_machine c(
        "[SCREEN0]\nSCR_WIDTH1 176\nSCR_HEIGHT1 208\n[SCREEN1]\nSCR_WIDTH1 128\nSCR_HEIGHT1 160\n");
    test::window_server_machine &m = *c.m;
    window_server_client *client = m.connect();
    epoc::screen *first = m.server->get_screen_object(0);
    epoc::screen *second = m.server->get_screen_object(1);
    ASSERT_NE(second, nullptr);
    int second_callbacks = 0;
    second->add_focus_change_callback(&second_callbacks, [](void *count, window_group *, focus_change_property) {
        ++*static_cast<int *>(count);
    });
    auto make = [&](epoc::screen *scr, std::uint32_t handle) {
        auto group = make_window_group(client, scr, scr->root.get(), handle, true);
        window_group *made = group.get();
        client->add_object(std::move(group));
        return made;
    };
    // A screen that is not the focus screen follows its candidate silently.
    window_group *other = make(second, 0x51);
    EXPECT_EQ(second->focus, other);
    EXPECT_TRUE(client->events.empty());
    EXPECT_EQ(second_callbacks, 0);
    window_group *local = make(first, 0x50);
    EXPECT_EQ(client->events.get_event().code(), event_code::focus_gained);

    // The focus screen loses its last candidate: the other screen takes the focus, and the
    // group that lost it keeps its settings.
    first->refresh_rate = 33;
    local->set_focusable(false);
    EXPECT_EQ(first->update_focus(m.server, nullptr), other);
    EXPECT_EQ(m.server->get_focus_screen(), second);
    EXPECT_EQ(first->focus, nullptr);
    EXPECT_EQ(local->settings.fps, 60u);
    const event lost = client->events.get_event();
    const event gained = client->events.get_event();
    EXPECT_EQ(std::make_pair(lost.code(), lost.handle), std::make_pair(event_code::focus_lost, 0x50u));
    EXPECT_EQ(std::make_pair(gained.code(), gained.handle), std::make_pair(event_code::focus_gained, 0x51u));
    EXPECT_EQ(second_callbacks, 1);
    // Screen 0 is no longer the focus screen: its group comes back without a word.
    local->set_focusable(true);
    EXPECT_EQ(first->update_focus(m.server, nullptr), local);
    EXPECT_TRUE(client->events.empty());
}

TEST(window_groups_teardown, a_client_that_goes_hands_the_focus_to_another_client) {
    test::window_server_machine m;
    epoc::screen *scr = m.server->get_screens();
    std::vector<service::session *> sessions;
    std::vector<window_server_client *> owners;
    for (std::uint32_t i = 0; i < 3; i++) {
        service::session *session = nullptr;
        window_server_client *owner = m.connect(&session);
        const std::uint32_t handle = owner->add_object(make_window_group(owner, scr, scr->root.get(), 0x10 + i, true));
        EXPECT_EQ(m.run(session, ws_buffer().record(105, handle)), 0);
        sessions.push_back(session);
        owners.push_back(owner);
    }
    for (window_server_client *owner : owners) {
        while (!owner->events.empty()) {
            owner->events.get_event();
        }
    }
    // The focus group's client disconnects: the group in front of the rest takes the focus.
    EXPECT_EQ(scr->focus->client, owners[2]);
    m.machine.kern->destroy(sessions[2]);
    ASSERT_NE(scr->focus, nullptr);
    EXPECT_EQ(scr->focus->client, owners[1]);
    EXPECT_EQ(owners[1]->events.get_event().code(), event_code::focus_gained);
    EXPECT_EQ(owners[1]->events.get_event().code(), event_code::focus_group_changed);
    EXPECT_EQ(owners[0]->events.get_event().code(), event_code::focus_group_changed);
    EXPECT_TRUE(owners[0]->events.empty());
}

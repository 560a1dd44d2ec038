// The window server object: its name and IPC functions, sessions, the one-time start-up with
// its screens and chunks, the screen port, the window-group queries and the FBS lookup.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kernel/chunk.h"
#include "services/framework/chunk_allocator.h"
#include "services/window/fbs_bitmap_port.h"
#include "services/window/fbs_link.h"
#include "services/window/tree/window_group.h"
#include "support/captured_log.h"
#include "support/window_server_machine.h"
#include "support/wsini_machine.h"
#include "services/window/display_mode.h"
#include "utils/ref_count_object.h"
#include "vfs/io_system.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::ws_buffer;

namespace {

// Each test builds machines of its own, so no server or kernel object carries over from one test
// to the next. A session is opened with connect, then driven by function number through send or by
// a command buffer through run, and the result is read from the returned code or from a guest
// status word. Connecting does not build the screens: the first call that needs them, or function
// 2, does the start-up. Settings and files a test wants to change are therefore changed before
// that first call. Messages that leave no other trace are counted through a captured log.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// Chunks commit whole pages.
constexpr std::uint32_t pages(std::uint32_t bytes) {
    // Adding 0xFFF and clearing the low 12 bits rounds up to a multiple of 4096, and an exact
    // multiple stays as it is. For example 229632 becomes 233472, which is 57 pages.
    return (bytes + 0xFFF) & ~0xFFFu;
}


TEST(window_server, name_by_version) {
    // The change of name falls between epoc81a and epoc81b. The first element spells out
    // std::pair, which fixes the type the other braces are converted to.
    for (const auto &[version, name] : {std::pair{epoc81a, "Windowserver"}, {epoc6, "Windowserver"},
             {epoc81b, "!Windowserver"}, {epoc94, "!Windowserver"}}) {
        test::window_server_machine m(version);
        EXPECT_EQ(m.server->name(), name);
        // The kernel must hold this very server under the name computed for the version. The cast
        // gives null for a missing server or one of another type, so both cases fail the
        // comparison.
        auto *found = m.machine.kern->get_by_name<service::server>(get_window_server_name(version));
        EXPECT_EQ(dynamic_cast<window_server_port *>(found), m.server);
    }
}

TEST(window_server, functions_and_async_services) {
    test::window_server_machine m;
    service::session *ss = nullptr;
    window_server_client *client = m.connect(&ss);
    EXPECT_EQ(m.send(ss, 1), 0);
    EXPECT_EQ(m.send(ss, 3), 0);

    std::uint32_t events_status = 0;
    // The low half of 0x10005 is the service number and 0x10000 marks the asynchronous form. The
    // request stays open after send returns, and its result is written later to the status word.
    EXPECT_EQ(m.send(ss, 0x10005, {}, &events_status), pending);
    std::uint32_t redraws_status = 0;
    EXPECT_EQ(m.send(ss, 0x10009, {}, &redraws_status), pending);
    // One queued event completes the event wait with 0 and leaves the redraw wait open, so the two
    // waits must not share a status.
    client->events.queue_event(event(1, event_code::key));
    EXPECT_EQ(m.read(events_status), 0);
    EXPECT_EQ(m.read(redraws_status), pending);

    // The priority-key wait waits; a service the server does not have is answered at once.
    std::uint32_t priority_status = 0;
    EXPECT_EQ(m.send(ss, 0x1000C, {}, &priority_status), pending);
    test::captured_log log;
    // The log shows the number without the 0x10000 mark: 0x10007 is reported as code 7.
    EXPECT_EQ(m.send(ss, 0x10007), -5);
    EXPECT_EQ(log.count("Unhandled async code: 7"), 1);

    // A session that never connected is answered, not left hanging.
    service::session *stranger = m.machine.kern->create<service::session>(m.server, 0);
    // This session is created straight in the kernel, without the connect function, so the server
    // has no client for it. Command buffers and asynchronous requests must both check for that
    // before they use a client.
    EXPECT_EQ(m.run(stranger, ws_buffer().record(7, 1)), -8);
    EXPECT_EQ(m.send(stranger, 0x10005), -8);
}

TEST(window_server, sessions_connect_once_and_disconnect) {
    test::window_server_machine m;
    service::session *ss = nullptr;
    window_server_client *first = m.connect(&ss);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_version(), 0x00050102u);
    // A second connect on the same session succeeds even with another version word, but it keeps
    // the existing client instead of replacing it, so pointers to that client stay good.
    EXPECT_EQ(m.send(ss, service::connect_function, kernel::ipc_arg(0x00060203, 0)), 0);
    EXPECT_EQ(m.server->get_client(ss->unique_id()), first);
    // Disconnecting removes the client from the lookup by session id. The pointer in first is not
    // used after this.
    EXPECT_EQ(m.send(ss, kernel::disconnect_function), 0);
    EXPECT_EQ(m.server->get_client(ss->unique_id()), nullptr);
}

TEST(window_server, init_completes_with_the_session_id_and_starts_up_once) {
    test::window_server_machine m;
    std::vector<service::session *> sessions(3);
    for (service::session *&ss : sessions) {
        m.connect(&ss);
    }
    EXPECT_FALSE(m.server->is_initialised());
    // The first of the three requests does the start-up; the later ones find it done and still get
    // their own session's id, not the first one's. The casts bring the signed result and the id to
    // one type before comparing.
    for (service::session *ss : sessions) {
        EXPECT_EQ(static_cast<std::uint32_t>(m.send(ss, 2)), static_cast<std::uint32_t>(ss->unique_id()));
    }
    EXPECT_TRUE(m.server->is_initialised());
    // Buffer chunks are named by screen number, so a machine with a single screen has number 0 and
    // no number 1.
    EXPECT_NE(m.machine.kern->get_by_name<kernel::chunk>("ScreenBuffer0"), nullptr);
    EXPECT_EQ(m.machine.kern->get_by_name<kernel::chunk>("ScreenBuffer1"), nullptr);
}

TEST(window_server, start_up_from_many_threads_runs_once) {
    // The log is set up before the machine so that it catches messages from the machine's whole
    // life.
    test::captured_log log;
    test::window_server_machine m;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::vector<epoc::screen *> seen(8);
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([&, i] {
            ready++;
            // The threads spin until all eight are running, so that their calls overlap. Otherwise
            // the first could finish the start-up before the last was even created.
            while (ready.load() < 8) {
            }
            // Each thread writes its own element of a vector sized beforehand, so no lock is
            // needed; the elements are read only after the joins.
            seen[i] = m.server->get_screens();
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (epoc::screen *scr : seen) {
        EXPECT_EQ(scr, seen[0]);
    }
    EXPECT_NE(seen[0], nullptr);
    // One start-up: one of each chunk.
    EXPECT_EQ(log.count("no call stub"), 0);
    // This message comes once from each start-up, so a count of 2 would mean that two threads had
    // both run it.
    EXPECT_EQ(log.count("euser.dll is not there"), 1);
}

TEST(window_server, screen_zero_and_its_buffer) {
    test::window_server_machine m;
    // Asking for the focus screen's configuration does not trigger the start-up: it is null until
    // the next call builds the screens.
    EXPECT_EQ(m.server->get_focus_screen_config(), nullptr);
    epoc::screen *scr = m.server->get_screen_object(-1);
    ASSERT_NE(scr, nullptr);
    EXPECT_EQ(m.server->get_screen_object(0), scr);
    EXPECT_EQ(m.server->get_screen_object(1), nullptr);
    EXPECT_EQ(m.server->get_focus_screen(), scr);
    EXPECT_EQ(m.server->get_focus_screen_config(), &scr->scr_config);
    EXPECT_EQ(scr->size().x, 176);
    EXPECT_EQ(scr->size().y, 208);
    // EKA2 below epoc95: no client-less group, no newer layout; "preferred" sync is off.
    EXPECT_EQ(scr->clientless_group, nullptr);
    EXPECT_EQ(scr->flags & screen_flag_newer_layout, 0u);
    EXPECT_FALSE(scr->sync_screen_buffer);

    kernel::chunk *buffer = m.machine.kern->get_by_name<kernel::chunk>("ScreenBuffer0");
    ASSERT_EQ(scr->screen_buffer_chunk, buffer);
    // Rows have 100 spare pixels beyond the width: 176 + 100 = 276, times 208 rows and 4 bytes is
    // 229632, committed as 233472. The check below covers the 229632 pixel bytes, not the rest of
    // the last page.
    ASSERT_EQ(buffer->top_offset(), pages(4 * 276 * 208));
    const std::uint8_t *bytes = buffer->host_base();
    EXPECT_TRUE(std::all_of(bytes, bytes + 229632, [](std::uint8_t b) { return b == 0xFF; }));

    const std::optional<screen_facts> facts = m.server->get_screen(0);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 176u);
    EXPECT_EQ(facts->height, 208u);
    EXPECT_EQ(facts->display_mode, 12);
    // The reported row length is 176 x 4 = 704 and leaves out the 100 spare pixels that the chunk
    // is sized with.
    EXPECT_EQ(facts->byte_width, 704u);
    EXPECT_EQ(facts->buffer_address, buffer->base(nullptr));
    EXPECT_FALSE(m.server->get_screen(3));

    // Both private chunks, with the allocator over the global one.
    kernel::chunk *global = m.machine.kern->get_by_name<kernel::chunk>("WsGlobalMemChunk");
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->committed(), 8192u);
    ASSERT_NE(m.server->get_global_allocator(), nullptr);
    EXPECT_EQ(m.server->get_global_allocator()->target_chunk, global);
    EXPECT_EQ(m.server->get_user_call_stub_address(), m.server->get_code_chunk()->base(nullptr));
}

TEST(window_server, versions_shape_the_screens) {
    test::window_server_machine eka1(epoc6);
    epoc::screen *old = eka1.server->get_screens();
    ASSERT_NE(old->clientless_group, nullptr);
    // The client-less group hangs under the root like other groups, so queries that walk the
    // root's children meet it and have to skip it.
    EXPECT_EQ(old->root->child, static_cast<epoc::window *>(old->clientless_group.get()));
    EXPECT_TRUE(old->sync_screen_buffer);

    test::window_server_machine newer(epoc95);
    EXPECT_NE(newer.server->get_screens()->flags & screen_flag_newer_layout, 0u);
    // Screens of the newer layout have no direct framebuffer.
    newer.server->map_direct_framebuffer(0);
    EXPECT_FALSE(newer.server->get_screens()->framebuffer_observer_on);

    test::window_server_machine ordinary;
    // The mapping is asked for before anything else has touched the screens, and it still takes
    // effect.
    ordinary.server->map_direct_framebuffer(0);
    EXPECT_TRUE(ordinary.server->get_screens()->framebuffer_observer_on);

    test::window_server_machine wide(epoc91, [] { return window_device_info{true, false, 0x20002E69}; });
    // The device information given to the machine raises the row to at least 256 pixels, so a row
    // is 256 x 4 = 1024 bytes.
    EXPECT_EQ(wide.server->get_screens()->min_framebuffer_width, 256u);
    EXPECT_EQ(wide.server->get_screen(0)->byte_width, 1024u);

    // Option "on" and "off" of screen-buffer-sync.
    test::window_server_machine synced;
    // The option is set before the first get_screens call, because that call builds the screens.
    // With the default option the same kind of machine has sync off.
    synced.machine.conf.screen_buffer_sync_option = config::screen_buffer_sync_on;
    EXPECT_TRUE(synced.server->get_screens()->sync_screen_buffer);
}

TEST(window_server, configuration_from_the_rom_drive) {
    test::configured_machine c("[SCREEN0]\nSCR_WIDTH1 176\nSCR_HEIGHT1 208\nSCR_WIDTH2 240\nSCR_HEIGHT2 320\n"
                         "[SCREEN1]\nSCR_WIDTH1 128\nSCR_HEIGHT1 160\nNOREDRAWSTORING\n");
    epoc::screen *first = c.m->server->get_screens();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->number, 1u);
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_EQ(c.m->server->get_focus_screen(), first);
    EXPECT_EQ(c.m->server->get_screen_configs().size(), 2u);
    // A key inside a screen section is not the server-wide one.
    EXPECT_EQ(c.m->server->get_config_flags(), 0u);
    // The buffer fits the largest usable mode.
    EXPECT_EQ(first->screen_buffer_chunk->top_offset(), pages(4 * (240 + 100) * 320));
    EXPECT_EQ(first->next->screen_buffer_chunk->top_offset(), pages(4 * (128 + 100) * 160));
    kernel::chunk *second = c.m->machine.kern->get_by_name<kernel::chunk>("ScreenBuffer1");
    EXPECT_EQ(first->next->screen_buffer_chunk, second);

    test::captured_log log;
    test::configured_machine missing("");
    // The file can still be removed here, since it is not read until get_screens runs the
    // start-up.
    std::filesystem::remove(missing.root / "wsini.ini");
    missing.m->server->get_screens();
    EXPECT_EQ(log.count("Can't find the window config file, app using window server will broken"), 1);
    // One path is tried and there is no second place to look.
    EXPECT_EQ(missing.rom->asked, (std::vector<std::string>{"Z:\\system\\data\\wsini.ini"}));

    test::window_server_machine no_rom;
    no_rom.server->get_screens();
    EXPECT_EQ(log.count("No ROM drive is mounted, app using window server will broken"), 1);
}

// Window groups made by hand under the screen's root, in front-to-back order.
TEST(window_server, window_group_queries) {
    test::window_server_machine m;
    window_server_client *client = m.connect();
    window_server_client *other = m.connect();
    epoc::screen *scr = m.server->get_screens();
    // Linked front first: each new window goes in front.
    std::vector<std::unique_ptr<epoc::window>> owned;
    // The vector owns the windows. The raw pointers handed out stay good when it grows, because
    // only the unique_ptrs move. A null owner makes a group without a client.
    auto make = [&](window_server_client *owner, epoc::window *parent, std::int32_t priority, std::uint32_t handle) {
        owned.push_back(std::make_unique<epoc::window>(owner, scr, parent, window_kind::group));
        owned.back()->priority = priority;
        owned.back()->client_handle = handle;
        return owned.back().get();
    };
    epoc::window *back = make(client, scr->root.get(), 0, 0xB);
    epoc::window *clientless = make(nullptr, scr->root.get(), 0, 0xC);
    // Priority 2 does not move this group ahead of the later front with priority 0: building a
    // window by hand links it without sorting.
    epoc::window *middle = make(other, scr->root.get(), 2, 0xD);
    // The parent is another group, not the root, which is what makes this one chained.
    epoc::window *chained = make(client, middle, 2, 0xE);
    epoc::window *front = make(client, scr->root.get(), 0, 0xF);

    // Priority -1 matches any priority. Front, chained, middle and back count; the client-less
    // group does not.
    EXPECT_EQ(m.server->get_window_group_count(-1, 0), 4u);
    EXPECT_EQ(m.server->get_window_group_count(2, 0), 2u);
    EXPECT_EQ(m.server->get_window_group_count(5, 0), 0u);
    test::captured_log log;
    EXPECT_EQ(m.server->get_window_group_count(-1, 4), 0u);
    EXPECT_EQ(log.count("Screen number 4 doesnt exist"), 1);

    std::uint32_t ids[8] = {};
    EXPECT_EQ(m.server->get_window_group_list(ids, 8, -1, 0), 4u);
    // A chained group is listed just before the group it hangs from.
    EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + 4),
        (std::vector<std::uint32_t>{front->id, chained->id, middle->id, back->id}));
    std::uint32_t two[2] = {};
    // The result is the number of ids written, cut to the room given, not the number of groups
    // that exist.
    EXPECT_EQ(m.server->get_window_group_list(two, 2, -1, 0), 2u);
    EXPECT_EQ(two[1], chained->id);
    std::uint32_t pairs[8] = {};
    // Each entry takes two words, the group's id and its parent group's id, with 0 when the parent
    // is the root. The result counts pairs, so 2 means four words were written.
    EXPECT_EQ(m.server->get_window_group_list_and_chain(pairs, 4, 2, 0), 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(pairs, pairs + 4),
        (std::vector<std::uint32_t>{chained->id, middle->id, middle->id, 0}));

    EXPECT_EQ(m.server->find_window_group(middle->id).first, middle);
    EXPECT_EQ(m.server->find_window_group(middle->id).second, scr);
    // Only the root's children are searched, and only groups with a client.
    EXPECT_EQ(m.server->find_window_group(chained->id).first, nullptr);
    EXPECT_EQ(m.server->find_window_group(clientless->id).first, nullptr);
    EXPECT_EQ(m.server->first_window_group(), front);

    event evt(0, event_code::focus_group_changed);
    // With true, a client gets the event once, for its frontmost group; with false, once for each
    // of its groups directly under the root. So client first gets 0xF alone, then 0xF and 0xB, and
    // never 0xE for the chained group. The server fills in the handle, which was 0 in the event
    // passed.
    m.server->send_event_to_all_window_groups(evt, true);
    EXPECT_EQ(client->events.size(), 1u);
    EXPECT_EQ(other->events.size(), 1u);
    EXPECT_EQ(client->events.get_event().handle, 0xFu);
    m.server->send_event_to_all_window_groups(evt, false);
    EXPECT_EQ(client->events.size(), 2u);
    EXPECT_EQ(client->events.get_event().handle, 0xFu);
    EXPECT_EQ(client->events.get_event().handle, 0xBu);
    owned.clear();
}

// Stands in for the font and bitmap server: the kernel finds it by name as a server, and the
// window server asks it for objects through the lookup interface. It records what it was asked, so
// that a test can tell which lookup was used.
class fake_fbs : public service::server, public fbs_object_lookup {
public:
    fake_fbs(kernel_system *kern, std::string name) : server(kern, nullptr, nullptr, name, true, false, 2) {}
    ref_count_object *find_object_by_id(std::uint32_t id) override {
        asked_ids.push_back(id);
        return id == 5 ? exact : nullptr;
    }
    ref_count_object *get_bitmap_from_guest_address(std::uint32_t address) override {
        asked_addresses.push_back(address);
        return address == 0x400000 ? by_address : nullptr;
    }
    // These are made-up addresses that serve as distinct marks to compare; they must never be
    // dereferenced.
    ref_count_object *exact = reinterpret_cast<ref_count_object *>(0x100);
    ref_count_object *by_address = reinterpret_cast<ref_count_object *>(0x200);
    std::vector<std::uint32_t> asked_ids;
    std::vector<std::uint32_t> asked_addresses;
};

TEST(window_server, font_and_bitmap_server_lookups) {
    test::window_server_machine absent;
    EXPECT_EQ(absent.server->get_fbs_server(), nullptr);
    EXPECT_EQ(absent.server->find_fbs_object(5), nullptr);

    test::window_server_machine m;
    // A server of the old name is not the one of this version.
    m.machine.kern->create<fake_fbs>("Fontbitmapserver");
    auto *fbs = m.machine.kern->create<fake_fbs>("!Fontbitmapserver");
    EXPECT_EQ(m.server->get_fbs_server(), fbs);
    EXPECT_EQ(m.server->find_fbs_object(5), fbs->exact);
    EXPECT_EQ(m.server->find_fbs_object(0x400000), fbs->by_address);
    EXPECT_EQ(m.server->find_fbs_object(6), nullptr);
    // The value is tried as an id first and as a guest address only when that fails. 5 was found
    // as an id, so it is absent here, while 6 was tried both ways.
    EXPECT_EQ(fbs->asked_addresses, (std::vector<std::uint32_t>{0x400000, 6}));
    EXPECT_EQ(get_fbs_server_name_by_epocver(epoc80), "Fontbitmapserver");
}

TEST(window_server, key_binding_lookups) {
    test::window_server_machine m;
    m.server->key_binds[0x41] = 65;
    // Key codes are matched over their full 32 bits, so a large code does not fall together with a
    // small one.
    m.server->key_binds[0x10000001] = 3;
    m.server->button_binds[{-1, 2}] = 16;
    EXPECT_EQ(m.server->lookup_key_bind(0x41), 65u);
    EXPECT_EQ(m.server->lookup_key_bind(0x10000001), 3u);
    EXPECT_EQ(m.server->lookup_key_bind(0x42), std::nullopt);
    EXPECT_EQ(m.server->lookup_button_bind(-1, 2), 16u);
    // The pair is ordered: with the numbers swapped nothing matches, and the lookup gives an empty
    // optional, not 0.
    EXPECT_EQ(m.server->lookup_button_bind(2, -1), std::nullopt);
}

}  // namespace

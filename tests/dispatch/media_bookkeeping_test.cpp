// The dispatcher's media bookkeeping with test media in place of the audio objects: deferred
// notifications handed over by host threads while the emulator thread holds the kernel lock,
// the media of a process that dies, the media and video notifications of a snapshot load, and
// shutdown.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "dispatch/dsp_medium.h"
#include "dispatch/media_objects.h"
#include "dispatch/camera/camera_calls.h"
#include "dispatch/video/video_player.h"
#include "dispatch_fixture.h"
#include "drivers/audio/player.h"

using namespace ulmaro;

namespace {

// What the tests expect in a status word nobody has completed; a completed one reads 0. The
// literal does not fit a signed 32-bit integer, so it is written unsigned and cast.
constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001u);

// A host player that plays nothing: only its stored completion request matters here.
struct test_host_player final : drivers::player {
    // The answers describe a player with nothing open and nothing playing. notify_any_done and
    // notify_data are not overridden, so the tests run the base class's own storing and handing
    // out of the request.
    bool play() override { return true; }
    bool record() override { return false; }
    bool stop() override { return true; }
    void pause() override {}
    bool crop() override { return false; }
    bool open_file(const std::string &) override { return false; }
    bool open_stream(common::ro_stream *) override { return false; }
    void set_repeats(int, std::int64_t) override {}
    void set_position(std::uint64_t) override {}
    std::uint64_t position() override { return 0; }
    bool set_dest_sample_rate(int) override { return false; }
    bool set_dest_channel_count(int) override { return false; }
    bool set_dest_encoding(std::uint32_t) override { return false; }
    void set_dest_bit_rate(int) override {}
    int dest_sample_rate() override { return 0; }
    int dest_channel_count() override { return 0; }
    std::uint32_t dest_encoding() override { return 0; }
    bool is_playing() override { return false; }
    int type() const override { return 0; }
};

// A medium that records how it is stopped and restored; its saved record is its volume and, for
// a stream, its notification.
struct test_medium final : dispatch::dsp_medium {
    test_medium(dispatch::dsp_manager *manager, dispatch::dsp_medium_kind kind, std::uint64_t owner, kernel_system &kern)
        : dsp_medium(manager, kind, owner)
        , kern(kern) {}

    std::uint32_t max_volume() const override { return 10; }
    void set_volume(std::uint32_t volume) override { current_volume = volume; }
    // The notification goes into the record whatever the kind of medium; one that waits for
    // nothing saves an empty request.
    void save_state(dispatch::dsp_medium_state &state) override {
        state.volume = current_volume;
        state.request = notification;
    }
    // Only the volume comes back and the call is counted. The saved request is left alone, so a
    // test that restores a waiting medium would have to set its notification again.
    void restore_state(const dispatch::dsp_medium_state &state, drivers::audio_driver *, dispatch::ended_requests &) override {
        current_volume = state.volume;
        restores++;
    }
    // The lock is only probed, and given back at once when the probe succeeds. The flag is set but
    // never cleared, so one stop under the lock stays visible however many follow.
    void stop(dispatch::ended_requests &) override {
        stops++;
        // The kernel lock is free: the stop runs outside it.
        if (kern.lock().try_lock()) {
            kern.lock().unlock();
        } else {
            stopped_under_kernel_lock = true;
        }
    }

    kernel_system &kern;
    int stops = 0;
    int restores = 0;
    bool stopped_under_kernel_lock = false;
};

// GoogleTest builds a new fixture for each test, so each starts with its own machine and an empty
// media list.
struct media_bookkeeping_test : ::testing::Test {
    test::dispatch_machine m{"media_bookkeeping"};

    // Registers the medium under the media mutex, as the list is shared with other threads. The
    // returned pointer is a second owner beside the list: a use count of 1 later means the
    // dispatcher has let go, and a caller that drops the pointer leaves the list as the owner.
    std::shared_ptr<test_medium> add(dispatch::dsp_medium_kind kind, std::uint64_t owner, std::uint32_t *handle) {
        auto medium = std::make_shared<test_medium>(&m.d->get_media(), kind, owner, m.kern());
        const std::lock_guard guard(m.d->get_media().mutex);
        *handle = m.d->get_media().add(medium);
        return medium;
    }
    // The thread belongs to the machine's own process, and the kernel owns it. The raw pointer is
    // good until the kernel destroys the thread.
    kernel::thread *make_thread(const char *name) {
        return m.kern().create<kernel::thread>(m.kern().get_memory_system(), m.kern().get_ntimer(), m.pr,
            kernel::local_access, name, 0x1000, 0x4000, 0, 0, true, 0, 0, 0);
    }
};

}  // namespace

TEST_F(media_bookkeeping_test, deferred_notifications_are_served_once_under_the_kernel_lock) {
    test_host_player host;
    std::uint32_t player_handle = 0;
    std::uint32_t stream_handle = 0;
    std::uint32_t dead_handle = 0;
    std::uint32_t unhosted_handle = 0;
    const auto player = add(dispatch::dsp_medium_kind::player, m.pr->unique_id(), &player_handle);
    player->host_player = &host;
    const auto stream = add(dispatch::dsp_medium_kind::stream, m.pr->unique_id(), &stream_handle);
    const auto dead = add(dispatch::dsp_medium_kind::stream, m.pr->unique_id(), &dead_handle);
    // This player gets no host player, so a notification handed over for its handle has no stored
    // request to complete. The returned pointer is dropped because the handle is all the test
    // needs.
    add(dispatch::dsp_medium_kind::player, m.pr->unique_id(), &unhosted_handle);

    const std::uint32_t player_status = m.pending_status(0x100);
    const std::uint32_t stream_status = m.pending_status(0x110);
    const std::uint32_t dead_status = m.pending_status(0x120);
    const epoc::notify_info player_request(player_status, m.thr);
    // A player's request is stored in its host player, while a stream's sits in the medium itself.
    // The test fills both places so that delivery has to look in each.
    host.notify_any_done({}, &player_request, sizeof(player_request));
    stream->notification = epoc::notify_info(stream_status, m.thr);
    kernel::thread *gone = make_thread("gone");
    dead->notification = epoc::notify_info(dead_status, gone);
    {
        const std::lock_guard guard(m.kern().lock());
        // The request was set while the thread lived, so the medium now names a thread that is
        // gone. Delivery has to notice this before it writes the status or signals.
        ASSERT_TRUE(m.kern().destroy(gone));
    }
    // The baseline for counting signals: the player and the stream should add one each, and the
    // dead thread's request none.
    const std::int32_t signals = m.thr->request_count();

    {
        // Host threads hand their handles over, each many times, while the emulator thread
        // holds the kernel lock; handles naming nothing come along.
        const std::lock_guard guard(m.kern().lock());
        std::vector<std::thread> audio;
        for (int t = 0; t < 4; t++) {
            // Four threads of 50 rounds queue the player's handle 200 times and the stream's 400
            // times, as the stream goes through both queue functions. Each request must still
            // complete once.
            audio.emplace_back([&] {
                for (int i = 0; i < 50; i++) {
                    m.d->queue_deferred_notify_2(player_handle);
                    m.d->queue_deferred_notify_2(unhosted_handle);
                    m.d->queue_deferred_notify_2(stream_handle);
                    m.d->queue_deferred_notify(stream_handle);
                    m.d->queue_deferred_notify(dead_handle);
                    m.d->queue_deferred_notify(0);
                    m.d->queue_deferred_notify(99);
                }
            });
        }
        // The joins run while this thread holds the kernel lock. A queue function that waited for
        // that lock would hang the test here, so handing over must do without it.
        for (std::thread &t : audio) {
            t.join();
        }
        // Queueing alone completes nothing: both words are untouched although all the host threads
        // have finished.
        EXPECT_EQ(m.word(player_status), request_pending);
        EXPECT_EQ(m.word(stream_status), request_pending);
    }
    // The next loop slice delivers them, once each.
    m.d->process_pending();
    EXPECT_EQ(m.word(player_status), 0);
    EXPECT_EQ(m.word(stream_status), 0);
    // Status words cannot show a double completion, since a second write of 0 looks like the
    // first. The signal count can: a repeat would push it past plus two.
    EXPECT_EQ(m.thr->request_count(), signals + 2);
    {
        const std::lock_guard guard(host.lock);
        // The stored request was taken out when it was delivered, so handing the same handle over
        // again finds nothing to complete.
        EXPECT_EQ(host.notify_data(nullptr), nullptr);
    }
    // The ended thread's request is dropped, unwritten.
    EXPECT_EQ(m.word(dead_status), request_pending);
    // A status address of 0 marks an empty request. Clearing it keeps the dead thread from being
    // looked up again.
    EXPECT_EQ(dead->notification.sts, 0u);

    // A guest call drains the lists first too.
    stream->notification = epoc::notify_info(m.pending_status(0x130), m.thr);
    // There is no process_pending here: the guest call below has to deliver the queued request by
    // itself.
    m.d->queue_deferred_notify(stream_handle);
    m.call(0x1000);
    EXPECT_EQ(m.word(m.data + 0x130), 0);
}

TEST_F(media_bookkeeping_test, process_death_empties_slots_at_once_and_stops_media_at_the_next_slice) {
    kernel::process *dying = test::make_guest_process(m.kern(), "dying");
    std::uint32_t first = 0;
    std::uint32_t kept = 0;
    std::uint32_t second = 0;
    // The shared pointer from add is turned into a weak one and dropped, which leaves the
    // dispatcher as the owner. That lets the test see when the medium is really freed.
    std::weak_ptr<test_medium> first_medium = add(dispatch::dsp_medium_kind::stream, dying->unique_id(), &first);
    const auto survivor = add(dispatch::dsp_medium_kind::player, m.pr->unique_id(), &kept);
    std::weak_ptr<test_medium> second_medium = add(dispatch::dsp_medium_kind::tone, dying->unique_id(), &second);

    {
        const std::lock_guard guard(m.kern().lock());
        // The callbacks are run directly, with the kernel lock held, and the process object itself
        // stays. The null process that follows must match no medium.
        m.kern().run_process_kill_callbacks(dying);
        m.kern().run_process_kill_callbacks(nullptr);
        const std::lock_guard media_guard(m.d->get_media().mutex);
        EXPECT_EQ(m.d->get_media().find(first), nullptr);
        EXPECT_EQ(m.d->get_media().find(second), nullptr);
        EXPECT_EQ(m.d->get_media().find(kept), survivor);
        // The slots are emptied in place and not erased, so the size stays 3 and the survivor's
        // handle still finds it.
        EXPECT_EQ(m.d->get_media().media.size(), 3u);
        // The medium has left its slot but is still alive and not stopped: its stop has to wait
        // until the kernel lock is free.
        EXPECT_EQ(first_medium.lock()->stops, 0);
    }
    // Taking ownership now keeps the counters readable after the dispatcher drops the medium. The
    // second one gets no such owner, so it can expire.
    const std::shared_ptr<test_medium> watched = first_medium.lock();
    m.d->process_pending();
    EXPECT_EQ(watched->stops, 1);
    EXPECT_FALSE(watched->stopped_under_kernel_lock);
    EXPECT_EQ(survivor->stops, 0);
    // The dispatcher let go of them.
    EXPECT_TRUE(second_medium.expired());
    EXPECT_EQ(watched.use_count(), 1);
    // The freed slot takes the next medium; the others keep their handles.
    std::uint32_t reused = 0;
    add(dispatch::dsp_medium_kind::stream, m.pr->unique_id(), &reused);
    // Two slots are free by now, and the earlier one is taken.
    EXPECT_EQ(reused, first);
    m.d->process_pending();
    // Another slice must not stop the medium again; the stop belongs to the death, not to the
    // slice.
    EXPECT_EQ(watched->stops, 1);
}

TEST_F(media_bookkeeping_test, a_load_puts_media_and_video_notifications_back) {
    std::uint32_t saved_handle = 0;
    const auto saved = add(dispatch::dsp_medium_kind::stream, m.pr->unique_id(), &saved_handle);
    saved->set_volume(7);
    auto waiting = std::make_shared<dispatch::epoc_video_player>(&m.kern(), m.d, nullptr, nullptr, true);
    auto idle = std::make_shared<dispatch::epoc_video_player>(&m.kern(), m.d, nullptr, nullptr, true);
    auto finished = std::make_shared<dispatch::epoc_video_player>(&m.kern(), m.d, nullptr, nullptr, true);
    const std::uint32_t waiting_status = m.pending_status(0x100);
    const std::uint32_t idle_status = m.pending_status(0x110);
    const std::uint32_t finished_status = m.pending_status(0x120);
    waiting->done_notify = epoc::notify_info(waiting_status, m.thr);
    finished->done_notify = epoc::notify_info(finished_status, m.thr);
    {
        const std::lock_guard guard(m.d->video_players_mutex);
        // The null entry stands between live players, so both save and load have to step over an
        // empty slot and still match each player to its own saved request.
        m.d->video_players = {waiting, nullptr, idle, finished};
    }
    // At this point the volume is 7, and the waiting and finished players have open requests while
    // the idle one has none.
    const std::unique_ptr<dispatcher_snapshot> snap = m.snapshot();

    // After the save: another medium, the volume changed, the idle player waits, the finished
    // one does not.
    std::uint32_t later_handle = 0;
    const auto later = add(dispatch::dsp_medium_kind::player, m.pr->unique_id(), &later_handle);
    saved->set_volume(3);
    idle->done_notify = epoc::notify_info(idle_status, m.thr);
    finished->done_notify = epoc::notify_info();

    m.load(*snap);
    // This medium is not in the snapshot, so the load stops it. The saved one is still there and
    // is restored without a stop.
    EXPECT_EQ(later->stops, 1);
    EXPECT_EQ(saved->stops, 0);
    // The load works on the existing object: the volume goes from 3 back to 7, and the handle
    // below still finds the very pointer the test holds.
    EXPECT_EQ(saved->restores, 1);
    EXPECT_EQ(saved->volume(), 7u);
    {
        const std::lock_guard guard(m.d->get_media().mutex);
        // The later medium's slot is gone altogether, unlike after a process death, which leaves
        // an empty slot behind.
        EXPECT_EQ(m.d->get_media().media.size(), 1u);
        EXPECT_EQ(m.d->get_media().find(saved_handle), saved);
    }
    // The waiting player keeps the saved request; the idle one forgets its own, unwritten; the
    // saved request of the player that waits no more completes with 0.
    EXPECT_EQ(waiting->done_notify.sts, waiting_status);
    EXPECT_EQ(idle->done_notify.sts, 0u);
    EXPECT_EQ(m.word(idle_status), request_pending);
    EXPECT_EQ(m.word(waiting_status), request_pending);
    EXPECT_EQ(m.word(finished_status), 0);
}

TEST_F(media_bookkeeping_test, shutdown_drops_every_guest_object) {
    std::uint32_t handle = 0;
    const auto medium = add(dispatch::dsp_medium_kind::stream, m.pr->unique_id(), &handle);
    {
        const std::lock_guard guard(m.d->video_players_mutex);
        m.d->video_players.push_back(std::make_shared<dispatch::epoc_video_player>(&m.kern(), m.d, nullptr, nullptr, true));
    }
    {
        const std::lock_guard guard(m.d->cameras_mutex);
        m.d->cameras.push_back(std::make_shared<dispatch::epoc_camera>(m.d, nullptr));
    }
    medium->notification = epoc::notify_info(m.pending_status(0x100), m.thr);
    // Queued but not yet served, so the shutdown meets a notification still on its way.
    m.d->queue_deferred_notify(handle);
    m.d->shutdown(nullptr);
    EXPECT_TRUE(m.d->video_players.empty());
    EXPECT_TRUE(m.d->cameras.empty());
    EXPECT_TRUE(m.d->get_media().media.empty());
    // Only the test's pointer is left. Neither the media list nor a list of media waiting to be
    // stopped may keep another.
    EXPECT_EQ(medium.use_count(), 1);
    // The queued handle went with them.
    m.d->process_pending();
    EXPECT_EQ(m.word(m.data + 0x100), request_pending);
}

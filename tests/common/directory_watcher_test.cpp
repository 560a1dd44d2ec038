/*
 * Makes real changes in temporary folders and checks what directory_watcher hands to its
 * callbacks, with inotifywait as the reference for one test. Callbacks run on a thread other than
 * the test's, so what they record sits behind a mutex and the tests wait on a condition variable
 * with a time limit. To show that something was not reported, a test makes a later change that
 * must be reported and waits for that one. The remaining tests cover ending a watch: from inside
 * its own callback, while the callback runs, and by destroying the watcher.
 */
#include "common/directory_watcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; the spawned process receives it as its
// environment.
extern char **environ;

using namespace ulmaro::common;

namespace {

using namespace std::chrono_literals;

// Writes a change the way inotifywait prints one with the format "%e %f", so the two can be
// compared as text. Several flags are joined by commas in the order of the table: created and
// modified on f gives "CREATE,MODIFY f".
std::string describe(const directory_change &change) {
    std::string flags;
    const std::pair<std::uint32_t, const char *> names[] = {{directory_change_flag::created, "CREATE"},
        {directory_change_flag::modified, "MODIFY"}, {directory_change_flag::deleted, "DELETE"}};
    for (const auto &[bit, name] : names) {
        if (change.change_flags & bit) {
            flags += flags.empty() ? name : std::string(",") + name;
        }
    }
    return flags + " " + change.filename.string();
}

// Collects what callbacks receive, for the test thread to wait on.
struct recorder {
    // Guards both vectors, which the watcher's thread fills while the test thread reads.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<int> calls;

    // Static, because the watcher takes a plain function and a user pointer; the pointer brings
    // the recorder back. The lock covers the whole batch, so a waiting test does not see half of
    // one.
    static void callback(void *self, const std::vector<directory_change> &changes) {
        auto *r = static_cast<recorder *>(self);
        const std::lock_guard lock(r->mutex);
        for (const auto &c : changes) {
            r->lines.push_back(describe(c));
        }
        r->calls.push_back(static_cast<int>(changes.size()));
        r->cv.notify_all();
    }

    // Lines that arrived before the call count too, since the condition is checked before
    // sleeping. After ten seconds without enough lines it gives false, so a lost event fails the
    // test instead of hanging it.
    bool wait_for_lines(std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return lines.size() >= count; });
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> snapshot() {
        const std::lock_guard lock(mutex);
        return lines;
    }
};

// Two separate folders, so that a test can tell events meant for one from events meant for the
// other.
class watched_folder : public testing::Test {
protected:
    void SetUp() override {
        for (std::string *dir : {&a_, &b_}) {
            std::string pattern = testing::TempDir() + "ulmaro_watch_XXXXXX";
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            *dir = pattern;
        }
    }
    void TearDown() override {
        std::system(("rm -rf '" + a_ + "' '" + b_ + "'").c_str());
    }
    std::string a_;
    std::string b_;
};

// inotifywait on the same folder, reporting one line per event.
class inotifywait_process {
public:
    // Starts the child with its output going into a pipe that line() reads. If the pipe or the
    // start fails, running() is false, and the test has to check that before it reads.
    explicit inotifywait_process(const std::string &folder) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // The message that the watches are established goes to standard error, so that stream has
        // to enter the pipe as well.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // -m keeps inotifywait going after the first event; without it the output would end there.
        const char *argv[] = {"inotifywait", "-m", "-e", "modify", "-e", "create", "-e", "delete", "--format", "%e %f",
            folder.c_str(), nullptr};
        if (posix_spawnp(&pid_, "inotifywait", &actions, nullptr, const_cast<char **>(argv), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // While this process held a write end of its own, reading would not reach the end of the
        // output after the child has gone.
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~inotifywait_process() {
        if (pid_ > 0) {
            // Without -m's endless run being ended here, waitpid would block; the wait itself
            // keeps the child from staying behind as a zombie.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) {
            std::fclose(out_);
        }
    }
    bool running() const { return pid_ > 0 && out_; }
    // Blocks until a line is there. An empty result stands for the end of the output, which is
    // what the reading loops stop on.
    std::string line() {
        char buffer[512];
        if (!std::fgets(buffer, sizeof(buffer), out_)) {
            return {};
        }
        std::string s = buffer;
        if (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        return s;
    }
    // Changes made before this returns true could be missed by the reference. False means the
    // output ended without the message, for instance because the program exited early.
    bool wait_until_watching() {
        for (std::string l = line(); !l.empty(); l = line()) {
            if (l == "Watches established.") {
                return true;
            }
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    std::FILE *out_ = nullptr;
};

TEST_F(watched_folder, reports_the_same_events_as_inotifywait) {
    inotifywait_process reference(a_);
    ASSERT_TRUE(reference.running());
    ASSERT_TRUE(reference.wait_until_watching());
    recorder seen;
    directory_watcher watcher;
    ASSERT_GT(watcher.watch(host_path(a_), recorder::callback, &seen, 0x04), 0);

    {
        std::ofstream(a_ + "/file.txt") << "";
    }
    {
        // Closing the stream at the end of the block writes the four bytes, which gives the
        // modification its place before the removal.
        std::ofstream out(a_ + "/file.txt", std::ios::app);
        out << "data";
    }
    std::remove((a_ + "/file.txt").c_str());
    mkdir((a_ + "/sub").c_str(), 0755);
    std::ofstream(a_ + "/sub/nested") << "x"; // below the folder: not reported
    std::system(("rm -rf '" + a_ + "/sub'").c_str());
    // The last event, so both sides know when they have everything.
    std::ofstream(a_ + "/end") << "";

    std::vector<std::string> expected;
    for (std::string l = reference.line(); !l.empty(); l = reference.line()) {
        // inotifywait marks folders with ",ISDIR"; the change record has no such flag.
        const auto isdir = l.find(",ISDIR");
        // For "CREATE,ISDIR sub" the mark is found at 6, so the first six characters and the rest
        // from 12 on give "CREATE sub".
        expected.push_back(isdir == std::string::npos ? l : l.substr(0, isdir) + l.substr(isdir + 6));
        // The child does not stop by itself, so without this marker the loop would block on the
        // next read.
        if (expected.back() == "CREATE end") {
            break;
        }
    }
    ASSERT_EQ(expected.back(), "CREATE end");
    ASSERT_TRUE(seen.wait_for_lines(expected.size()));
    // Compares order as well as content.
    EXPECT_EQ(seen.snapshot(), expected);
    EXPECT_EQ(expected.front(), "CREATE file.txt");
}

TEST_F(watched_folder, routes_runs_to_their_own_folders_and_registrations) {
    recorder in_a;
    recorder in_b;
    recorder in_a_again;
    directory_watcher watcher;
    const std::int32_t id_a = watcher.watch(host_path(a_), recorder::callback, &in_a, 0);
    const std::int32_t id_b = watcher.watch(host_path(b_), recorder::callback, &in_b, 0);
    const std::int32_t id_a_again = watcher.watch(host_path(a_), recorder::callback, &in_a_again, 0);
    ASSERT_GT(id_a, 0);
    ASSERT_GT(id_b, 0);
    // The same folder watched twice: two registrations, each with its own id, both informed.
    EXPECT_NE(id_a, id_a_again);

    std::ofstream(a_ + "/one") << "";
    std::ofstream(b_ + "/two") << "";
    std::ofstream(a_ + "/three") << "";
    // Each recorder is waited for by itself, as an event arriving in one says nothing about the
    // others.
    ASSERT_TRUE(in_a.wait_for_lines(2));
    ASSERT_TRUE(in_b.wait_for_lines(1));
    ASSERT_TRUE(in_a_again.wait_for_lines(2));
    EXPECT_EQ(in_a.snapshot(), (std::vector<std::string>{"CREATE one", "CREATE three"}));
    EXPECT_EQ(in_b.snapshot(), (std::vector<std::string>{"CREATE two"}));
    EXPECT_EQ(in_a_again.snapshot(), in_a.snapshot());

    // Ending one registration leaves the other on the same folder working.
    EXPECT_TRUE(watcher.unwatch(id_a));
    // An id is good for one successful unwatch; after that it is as unknown as one never handed
    // out.
    EXPECT_FALSE(watcher.unwatch(id_a));
    EXPECT_FALSE(watcher.unwatch(12345));
    std::ofstream(a_ + "/four") << "";
    ASSERT_TRUE(in_a_again.wait_for_lines(3));
    EXPECT_EQ(in_a_again.snapshot().back(), "CREATE four");

    // An unwatched folder reaches no callback; b is used to know the events were read.
    EXPECT_TRUE(watcher.unwatch(id_a_again));
    std::ofstream(a_ + "/five") << "";
    std::ofstream(b_ + "/six") << "";
    ASSERT_TRUE(in_b.wait_for_lines(2));
    // Still one and three: four came after id_a ended, and five after both registrations had.
    EXPECT_EQ(in_a.snapshot().size(), 2u);
    EXPECT_EQ(in_a_again.snapshot().size(), 3u);

    // Registrations have positive ids, so 0 can report that a folder could not be watched.
    EXPECT_EQ(watcher.watch(host_path(a_ + "/missing"), recorder::callback, &in_a, 0), 0);
}

TEST_F(watched_folder, a_callback_may_unwatch_itself) {
    directory_watcher watcher;
    struct context {
        directory_watcher *watcher;
        std::int32_t id = 0;
        std::mutex mutex;
        std::condition_variable cv;
        int calls = 0;
        bool result = false;
    } ctx;
    ctx.watcher = &watcher;
    {
        // Held until the id is stored, so a callback that came early would wait for it instead of
        // reading 0.
        const std::lock_guard lock(ctx.mutex);
        ctx.id = watcher.watch(host_path(a_), [](void *p, const std::vector<directory_change> &) {
            auto *c = static_cast<context *>(p);
            std::int32_t id;
            {
                const std::lock_guard lock(c->mutex);
                id = c->id;
            }
            // Called without the mutex held. As unwatch waits for a running callback, it has to
            // recognise a call from that very callback, or it would wait for itself.
            const bool result = c->watcher->unwatch(id);
            const std::lock_guard lock(c->mutex);
            c->calls++;
            c->result = result;
            c->cv.notify_all();
        }, &ctx, 0);
    }
    ASSERT_GT(ctx.id, 0);
    std::ofstream(a_ + "/x") << "";
    std::unique_lock lock(ctx.mutex);
    ASSERT_TRUE(ctx.cv.wait_for(lock, 10s, [&] { return ctx.calls > 0; }));
    EXPECT_TRUE(ctx.result);
}

TEST_F(watched_folder, unwatch_waits_for_a_running_callback) {
    // The callback stays inside for a while and then writes into its user data; unwatch must
    // not return before that, since the caller frees the data right after it. The same holds
    // for a registration a drop already removed, which is how an unmounted drive ends its watches.
    for (const bool dropped_first : {false, true}) {
        struct context {
            std::mutex mutex;
            std::condition_variable cv;
            bool entered = false;
            // Atomic because the test reads it without taking the mutex.
            std::atomic<bool> finished{false};
            int writes = 0;
        };
        auto ctx = std::make_unique<context>();
        directory_watcher watcher;
        const std::int32_t id = watcher.watch(host_path(a_), [](void *p, const std::vector<directory_change> &) {
            auto *c = static_cast<context *>(p);
            {
                const std::lock_guard lock(c->mutex);
                // A second batch for the same file leaves at once, so the slow part runs a single
                // time per round.
                if (c->entered) {
                    return;
                }
                c->entered = true;
                c->cv.notify_all();
            }
            // The mutex is already released here, so the test thread can wake up and call unwatch
            // while the callback is still inside.
            std::this_thread::sleep_for(200ms);
            c->writes++;
            c->finished = true;
        }, ctx.get(), 0);
        ASSERT_GT(id, 0);
        // The name ends in 0 or 1, so the second round creates a new file too.
        std::ofstream(a_ + "/x" + std::to_string(dropped_first)) << "";
        {
            std::unique_lock lock(ctx->mutex);
            ASSERT_TRUE(ctx->cv.wait_for(lock, 10s, [&] { return ctx->entered; }));
        }
        if (dropped_first) {
            EXPECT_TRUE(watcher.drop(id));
            EXPECT_FALSE(ctx->finished) << "drop must not wait";
            // False because drop has already taken the registration away, yet the call must still
            // wait for the callback, as the check of finished below shows.
            EXPECT_FALSE(watcher.unwatch(id));
        } else {
            EXPECT_TRUE(watcher.unwatch(id));
        }
        EXPECT_TRUE(ctx->finished) << "unwatch returned while the callback ran";
        ctx.reset(); // a callback still running would now write into freed memory
    }
}

TEST(directory_watcher, teardown_without_events_returns) {
    // The stop signal wakes the thread; without it this destructor would wait forever.
    for (int i = 0; i < 20; i++) {
        directory_watcher watcher;
        EXPECT_GT(watcher.watch(host_path(testing::TempDir()), [](void *, const std::vector<directory_change> &) {}, nullptr, 0), 0);
    }
}

} // namespace

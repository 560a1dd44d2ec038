#pragma once

// What each drive's files take on the host, known without walking the drive's folder on the
// thread that asks: a walk on a thread of its own counts the folder's allocated blocks, and the
// changes the system makes through the file server and io_system (writes, resizes, removals,
// replacements, moves) are counted as they happen. Also the check that a guest's write leaves
// the host its reserve and a drive of a set size within that size.
//
// Invariant: a drive's figure is the allocated bytes the last walk of its folder found plus every
// change the system noted since that walk began.
//
// Staleness, the bound's worst case: a walk starts at an ask that finds the figure older than
// refresh_after (2 s) or ten times the last walk's length, whichever is longer, so walks take at
// most a tenth of a core, and what others put in a folder shows at most that long, plus one walk,
// after an ask (about 3.3 s on a drive of 200,000 files, whose walk takes 0.3 s). Until a drive's
// first walk since its mount ends, its figure is what the system noted since. Between walks a
// file's growth and shrinking count by its size in blocks: the blocks a file system adds of its
// own to a fragmented file, and what a sparse file made on the host held before a guest cut it
// short, are put right by the next walk.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/host_fs.h"
#include "vfs/vfs.h"

namespace ulmaro {

// A drive that has no room for a change: what it needed and what it had free.
struct room_refusal {
    drive_number drive = drive_c;
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
};

class drive_usage {
public:
    using host_space_query = std::function<std::optional<common::volume_space>(const common::host_path &)>;
    using clock = std::chrono::steady_clock;

    // How old a figure may be before an ask starts a walk.
    static constexpr std::chrono::milliseconds default_refresh_after{2000};
    // A write is granted on the host's free room asked no longer ago than this, and only while
    // at least host_ask_slack beyond the reserve stays after it; otherwise the host is asked
    // again: others would have to write that much that fast to take the host into the reserve.
    static constexpr std::chrono::milliseconds host_ask_interval{100};
    static constexpr std::uint64_t host_ask_slack = std::uint64_t{16} << 20;

    drive_usage() = default;
    ~drive_usage();
    drive_usage(const drive_usage &) = delete;
    drive_usage &operator=(const drive_usage &) = delete;

    // Ends a walk under way and forgets every figure; the next ask starts afresh.
    void stop();
    // The host's free room by a path; tests put another in its place before drives are asked.
    void set_host_space_query(host_space_query query);
    void set_refresh_after(std::chrono::milliseconds after);
    // Waits until no walk is under way or waiting: tests know then what the figures count.
    void wait_for_walks();

    // The drive's folder is another from now on (or none): its figure is forgotten.
    void forget(drive_number drv);
    // The room of the drive whose host folder is `folder`; a removable drive has the size of
    // `card` bytes when that is not 0. With `exact`, and a set size (the figure then bounds the
    // room), the folder is walked now on the calling thread; otherwise the figure serves as it
    // stands, and a walk may start off the thread.
    drive_space space(drive_number drv, const std::string &folder, bool removable, std::uint64_t card, bool exact);
    // A file of the drive changes its size from `from` to `to` bytes: nothing when the host,
    // less host_reserve, and a set size have room for its growth in blocks (which is counted
    // then; a shrink always is), else what the drive needed and had.
    std::optional<room_refusal> resize(drive_number drv, const std::string &folder, bool removable,
        std::uint64_t card, std::uint64_t from, std::uint64_t to);
    // The same for a drive whose folder an earlier ask or change made known since it was
    // mounted; nothing (and nothing counted) when it is not known, so that the caller looks the
    // drive up once.
    std::optional<std::optional<room_refusal>> resize_known(drive_number drv, std::uint64_t card, std::uint64_t from,
        std::uint64_t to);
    // Bytes a file held went from the drive (removed, replaced) or came to it (moved in).
    void changed(drive_number drv, const std::string &folder, std::int64_t bytes);

private:
    struct record {
        std::string folder;
        bool removable = false;
        std::uint64_t generation = 0;
        bool counted = false;
        bool walking = false;
        // What the last finished walk found, and `noted` as it was when that walk began.
        std::int64_t walked = 0;
        std::int64_t noted_at_walk = 0;
        // Every change noted since the folder was taken.
        std::int64_t noted = 0;
        clock::time_point walk_ended{};
        clock::duration walk_length{};
        // The host's free room as last asked, and what was granted since.
        bool host_known = false;
        clock::time_point host_asked{};
        std::uint64_t host_available = 0;
        std::uint64_t block = 4096;
        std::uint64_t granted = 0;

        std::uint64_t used() const {
            const std::int64_t figure = walked + noted - noted_at_walk;
            return figure > 0 ? static_cast<std::uint64_t>(figure) : 0;
        }
    };
    struct walk_job {
        drive_number drive;
        std::string folder;
        std::uint64_t generation;
        std::int64_t noted_at_start;
    };

    // The drive's record for the folder, made afresh when the folder changed; with lock_ held.
    record &record_of(drive_number drv, const std::string &folder, bool removable);
    // resize on a record; with lock_ held.
    std::optional<room_refusal> resize_record(drive_number drv, record &r, std::uint64_t card, std::uint64_t from,
        std::uint64_t to);
    // Asks the host for the free room under the folder (the nearest folder above it that
    // exists); with lock_ held, the query made without it would do too, but it is a status call.
    void ask_host(record &r);
    // Starts a walk off the thread when the figure is due one; with lock_ held.
    void schedule_walk(drive_number drv, record &r);
    // Takes what a walk found into the record, if its folder is still the one walked.
    void finish_walk(const walk_job &job, std::uint64_t found, clock::duration length, bool background);
    void walker_main();

    std::mutex lock_;
    std::array<record, drive_count> records_;
    std::uint64_t generations_ = 0;
    host_space_query host_space_ = common::free_space;
    std::chrono::milliseconds refresh_after_ = default_refresh_after;

    std::condition_variable wake_;
    std::condition_variable walked_;
    bool walker_busy_ = false;
    std::deque<walk_job> jobs_;
    std::thread walker_;
    std::atomic<bool> stopping_{false};
};

} // namespace ulmaro

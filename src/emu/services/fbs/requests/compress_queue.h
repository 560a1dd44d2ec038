#pragma once

// Background compression of shared bitmaps. The server keeps one queue when
// "fbs-enable-compression-queue" is set: bitmaps waiting for the worker thread ("FBS Server
// compressor thread"), the wake signals the worker takes (at most 256 outstanding), and the
// sessions' compression notifications. Compression itself always runs under the kernel lock,
// on the emulator thread for an immediate request and on the worker for a queued one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "kernel/request_status.h"

namespace ulmaro {

class fbs_server;
struct fbsbitmap;

namespace kernel {
class state_archive;
}

class compress_queue {
public:
    static constexpr std::size_t signal_capacity = 256;

    explicit compress_queue(fbs_server *server);
    ~compress_queue();

    // The worker's body: takes one bitmap per wake signal; returns once stopped.
    void run();
    // One wake signal for the worker; waits while 256 are outstanding.
    void wake();
    // Queues the bitmap (held until the worker has handled it), or completes its request at once
    // when it is already compressed. Called with the kernel lock held.
    void request_compress(fbsbitmap *bmp);
    // Compresses the bitmap now and completes its compress_done_notify with the outcome:
    // 0 (also when nothing is to be gained), -2 when the encoder fails, -4 when memory runs out.
    // Called with the kernel lock held.
    void compress(fbsbitmap *bmp);
    // Stops the worker; queued bitmaps and pending signals are dropped.
    void abort();

    // The notification list. Entries are held records: their threads stay open until they are
    // completed or dropped.
    void add_notify(const epoc::notify_info &info);
    // Completes the entry of the same request status and thread with -3; false when none.
    bool cancel_notify(const epoc::notify_info &info);
    // Whether an entry of the same request status and thread waits.
    bool has_notify(const epoc::notify_info &info);
    void complete_notifies();

    void do_state(kernel::state_archive &archive);

    // Guarded by the kernel lock.
    std::deque<fbsbitmap *> bitmaps;
    std::atomic<std::uint64_t> pending{0};
    std::atomic<bool> stopped{false};

private:
    // The body of compress: the completion code, and whether the bitmap was compressed.
    std::int32_t compress_now(fbsbitmap *bmp, bool &compressed);

    fbs_server *server_;
    std::deque<std::uint8_t> signals_;
    std::mutex lock_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::vector<epoc::notify_info> notifies_;
    std::mutex notify_lock_;
};

} // namespace ulmaro

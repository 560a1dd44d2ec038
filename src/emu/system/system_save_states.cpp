// In-memory save states. Saving captures the kernel, the dispatcher and the guest's EGL
// graphics objects into a record of the list; loading applies a record, and when its graphics
// part fails, puts back the state the machine had before the load. Both hold the machine
// paused under the system lock and then the kernel lock; the list has its own mutex, taken
// last.

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "common/vecx.h"
#include "drivers/graphics/command_builder.h"
#include "system/system_impl.h"
#include "system/window_server_port.h"

namespace ulmaro {

namespace {

// The thumbnail's long side is at most this many pixels.
constexpr std::uint32_t thumbnail_side = 320;

// Wall-clock time, which jumps when the host's clock is set; records are therefore found by id,
// never by this value.
std::int64_t seconds_since_1970() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Pauses the machine unless it is paused already, and unpauses it at the end only when nobody
// else paused it meanwhile (the count moved by exactly this one pause), so that a machine its
// user paused stays paused.
class system_impl::pause_for_state {
public:
    // Both values are read before the body calls pause(), which raises the count. The caller must
    // not hold the system lock yet, because pause() takes it.
    explicit pause_for_state(system_impl &sys)
        : sys_(sys)
        , was_paused_(sys.pause_requested.load())
        , count_(sys.pause_count.load()) {
        if (!was_paused_) {
            sys_.pause();
        }
    }
    ~pause_for_state() {
        // With a count of 4 at construction, this object's own pause makes it 5 and the machine is
        // released. A user's pause in between makes it 6, and the machine stays paused.
        if (!was_paused_ && sys_.pause_count.load() == count_ + 1) {
            sys_.unpause();
        }
    }
    pause_for_state(const pause_for_state &) = delete;
    pause_for_state &operator=(const pause_for_state &) = delete;

private:
    system_impl &sys_;
    bool was_paused_;
    std::int32_t count_;
};

// Builds the parts in locals and moves them into the record only when nothing has failed, so a
// failure leaves the record as it was. The caller holds the kernel lock and has checked kern,
// which is dereferenced here untested. Callers treat any nonzero result as a failure, which relies
// on state_done being 0.
int system_impl::take_snapshot(snapshot_record &record) {
    std::unique_ptr<dispatcher_snapshot> dispatcher_part;
    if (dispatcher) {
        dispatcher_part = dispatcher->make_snapshot();
    }
    kernel::snapshot_status status = kernel::snapshot_status::none;
    std::shared_ptr<kernel::snapshot> kernel_part = kernel::capture(*kern, status);
    if (!kernel_part) {
        return static_cast<int>(status);
    }
    std::shared_ptr<egl_snapshot> egl_part;
    // Without a graphics driver the record keeps a null EGL part, which apply_snapshot and
    // restore_graphics_state both take as nothing to restore.
    if (dispatcher && graphics) {
        egl_part = dispatcher->snapshot_egl();
        if (!egl_part) {
            return state_graphics_failed;
        }
    }
    record.kernel = std::move(kernel_part);
    record.dispatcher = std::move(dispatcher_part);
    record.egl = std::move(egl_part);
    return state_done;
}

// Reads the screen's bitmap back from the driver and shrinks it by whole blocks. Each early return
// leaves the info without a picture, and the save goes on without one.
void system_impl::capture_thumbnail(snapshot_info &info) {
    if (!kern || !graphics) {
        return;
    }
    std::optional<screen_facts> screen;
    {
        // The kernel lock covers only the copying of the screen's facts; it is released before
        // read_bitmap waits for the driver.
        const std::lock_guard guard(kern->lock());
        if (window_server_port *server = find_window_server(*kern)) {
            screen = server->get_screen(0);
        }
    }
    if (!screen || screen->driver_bitmap == 0) {
        return;
    }
    // The bitmap is larger than the guest's screen by the scale factor: 176 x 208 at a factor of 2
    // is read as 352 x 416.
    const auto width = static_cast<std::int32_t>(static_cast<float>(screen->width) * screen->scale_factor);
    const auto height = static_cast<std::int32_t>(static_cast<float>(screen->height) * screen->scale_factor);
    if (width <= 0 || height <= 0) {
        return;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h * 4, 0);
    if (!drivers::read_bitmap(graphics, screen->driver_bitmap, vec2(0, 0), vec2(width, height), 32, image.data())) {
        return;
    }

    // Each thumbnail pixel averages a k x k block of the screen.
    const std::uint32_t k = (std::max(w, h) + thumbnail_side - 1) / thumbnail_side;
    // For 352 x 416, k is (416 + 319) / 320 = 2, and the thumbnail is 176 x 208. Rounding k up
    // keeps the long side within the limit; pixels past the last whole block at the right and
    // bottom are left out.
    const std::uint32_t thumb_w = w / k;
    const std::uint32_t thumb_h = h / k;
    // A very narrow screen can shrink to nothing: 2 x 700 gives k = 3 and a width of 2 / 3 = 0.
    if (thumb_w == 0 || thumb_h == 0) {
        return;
    }
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(thumb_w) * thumb_h * 4);
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    std::uint8_t *out = pixels->data();
    for (std::uint32_t y = 0; y < thumb_h; y++) {
        for (std::uint32_t x = 0; x < thumb_w; x++) {
            std::uint32_t sums[3] = {};
            for (std::uint32_t dy = 0; dy < k; dy++) {
                const std::uint8_t *source = image.data() + (y * k + dy) * row_bytes + static_cast<std::size_t>(x) * k * 4;
                for (std::uint32_t dx = 0; dx < k; dx++, source += 4) {
                    sums[0] += source[0];
                    sums[1] += source[1];
                    sums[2] += source[2];
                }
            }
            // Only the first three bytes of a pixel are averaged, in the order they were read; the
            // fourth is written as 255 whatever the source held. The division truncates, so 10,
            // 11, 11 and 11 give 43 / 4 = 10.
            for (const std::uint32_t sum : sums) {
                *out++ = static_cast<std::uint8_t>(sum / (k * k));
            }
            *out++ = 255;
        }
    }
    info.thumbnail = std::move(pixels);
    info.thumbnail_width = static_cast<std::int32_t>(thumb_w);
    info.thumbnail_height = static_cast<std::int32_t>(thumb_h);
}

// Captures a new record and appends it to the list, which then loses its oldest records beyond the
// limit.
int system_impl::save_state() {
    snapshot_info info;
    // Before the pause: it waits for the graphics driver on the host's thread.
    capture_thumbnail(info);

    // Records that leave the list are destroyed last, outside every lock.
    std::deque<snapshot_record> dropped;
    // This guard must come before the hold below, as its pause() takes the system lock itself. At
    // the end the order reverses: the hold is released first, then the guard can unpause.
    const pause_for_state pause_guard(*this);
    const paused_system held(*this);
    if (!kern || !timing) {
        return state_busy;
    }
    const std::lock_guard kernel_guard(kern->lock());
    snapshot_record record;
    if (const int result = take_snapshot(record)) {
        return result;
    }
    LOG_INFO(system, "State saved, {} KB", kernel::total_size(*record.kernel) / 1024);
    // Taken only after a successful capture, so a failed save uses up no id.
    info.id = next_snapshot_id++;
    info.time = seconds_since_1970();
    record.info = std::move(info);

    const std::lock_guard list_guard(snapshot_mutex);
    snapshots.push_back(std::move(record));
    // With a limit of 3, a fourth save drops the front record. The limit is at least 1, so the
    // record just added stays.
    while (snapshots.size() > snapshot_limit.load()) {
        dropped.push_back(std::move(snapshots.front()));
        snapshots.pop_front();
    }
    return state_done;
}

// A kernel refusal is passed up as it came.
static_assert(static_cast<int>(kernel::snapshot_status::objects_changed) == state_mismatch &&
    static_cast<int>(kernel::snapshot_status::no_memory) == state_no_memory);

// The checks and the backup come before anything in the machine changes, so a stale or mismatched
// record, or a failed backup, leaves it untouched. The caller holds the kernel lock and has
// checked kern.
int system_impl::apply_snapshot(const snapshot_record &record) {
    if (!record.kernel) {
        return state_stale;
    }
    if (dispatcher && record.egl && !dispatcher->egl_snapshot_matches(*record.egl)) {
        return state_mismatch;
    }
    snapshot_record backup;
    if (const int result = take_snapshot(backup)) {
        return result;
    }
    if (const kernel::snapshot_status status = kernel::restore(*kern, *record.kernel);
        status != kernel::snapshot_status::none) {
        return static_cast<int>(status);
    }
    // The kernel is already the loaded one here, so a graphics failure has to take both parts back
    // to the backup.
    if (restore_graphics_state(record)) {
        return state_done;
    }
    LOG_ERROR(system, "The graphics state can't be restored, going back");
    const bool kernel_back = kernel::restore(*kern, *backup.kernel) == kernel::snapshot_status::none;
    // Tried even when the kernel could not go back. Whatever the outcome, the caller is told that
    // the load failed.
    const bool graphics_back = restore_graphics_state(backup);
    if (!kernel_back || !graphics_back) {
        LOG_ERROR(system, "The state before the load can't be restored either");
    }
    return state_graphics_failed;
}

// Succeeds when there is no dispatcher or no EGL part; only the EGL restore can report a failure.
bool system_impl::restore_graphics_state(const snapshot_record &record) {
    if (!dispatcher) {
        return true;
    }
    if (record.dispatcher) {
        dispatcher->load_snapshot(*record.dispatcher, audio);
    }
    return record.egl ? dispatcher->restore_egl_snapshot(*record.egl) : true;
}

// Applies the record with this id and, on success, drops the records saved after it. The loaded
// record stays and can be loaded again.
int system_impl::load_state(std::uint64_t id) {
    std::deque<snapshot_record> dropped;
    const pause_for_state pause_guard(*this);
    const paused_system held(*this);
    if (!kern || !timing) {
        return state_busy;
    }
    const std::lock_guard kernel_guard(kern->lock());
    const auto has_id = [id](const snapshot_record &r) { return r.info.id == id; };
    snapshot_record chosen;
    {
        const std::lock_guard list_guard(snapshot_mutex);
        const auto found = std::find_if(snapshots.begin(), snapshots.end(), has_id);
        if (found == snapshots.end()) {
            return state_stale;
        }
        // Working on a copy lets the list mutex go before the restore, which would otherwise block
        // list_snapshots for its whole length.
        chosen = found->copy();
    }
    const int result = apply_snapshot(chosen);
    if (result == state_done) {
        const std::lock_guard list_guard(snapshot_mutex);
        // Searched again because the list mutex was free during the restore, and clear_snapshots
        // may have emptied the list.
        const auto found = std::find_if(snapshots.begin(), snapshots.end(), has_id);
        if (found != snapshots.end()) {
            // With records 4, 5 and 6, loading 5 moves 6 out. Its id is not used again: the next
            // save becomes 7.
            std::move(found + 1, snapshots.end(), std::back_inserter(dropped));
            snapshots.erase(found + 1, snapshots.end());
        }
    }
    return result;
}

std::vector<snapshot_info> system_impl::list_snapshots() {
    const std::lock_guard list_guard(snapshot_mutex);
    std::vector<snapshot_info> out;
    out.reserve(snapshots.size());
    for (const snapshot_record &record : snapshots) {
        out.push_back(record.info);
    }
    return out;
}

void system_impl::clear_snapshots(bool keep_graphics) {
    std::deque<snapshot_record> taken;
    {
        const std::lock_guard list_guard(snapshot_mutex);
        // The swap empties the list under the mutex, while the records themselves are destroyed at
        // the end of the method, after the mutex is released.
        taken.swap(snapshots);
    }
    if (!keep_graphics) {
        // Done before the records are destroyed, so that their EGL parts no longer point to a
        // driver that is being replaced.
        for (snapshot_record &record : taken) {
            if (record.egl) {
                record.egl->driver = nullptr;
            }
        }
    }
}

}  // namespace ulmaro

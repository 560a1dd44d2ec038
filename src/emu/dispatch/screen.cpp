/*
 * Lets guest code refresh a screen, copy pixels within its own memory, wait for a frame and show a
 * pixel buffer. Frame waits live in a map shared by the calls and a timed event: a call stores a
 * waiter under a fresh id and schedules an event carrying that id, and whichever of the event or a
 * cancel takes the entry out completes the request. A posted buffer is checked, copied from the
 * guest, uploaded into a texture kept for its screen number, and then drawn into the screen's own
 * texture by the same command list. The waiter map is touched only under its mutex, and construct
 * must run before waits can be timed.
 */
#include "dispatch/screen.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/log.h"
#include "config/state.h"
#include "dispatch/dispatcher.h"
#include "dispatch/guest_call.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/address_space.h"
#include "mem/ntimer.h"
#include "services/window/client/guest_region.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

// Tells a cancelled wait apart from one that reached its frame, which completes with 0.
constexpr std::int32_t request_cancelled = -3;
// Screen numbers a posted buffer can go to: 0 to 10.
constexpr std::uint32_t max_post_screen = 10;
constexpr std::uint32_t scissor_test = 2;
// Blit areas are worked out in signed 64 bits and must end inside the address space.
constexpr auto space_end = static_cast<std::int64_t>(mem::address_space_size);

// The pair of driver codes for a posted format. Creating the texture and updating it use the same
// pair, so the storage and the uploaded bytes agree.
struct post_format {
    std::uint16_t format;
    std::uint16_t data_type;
};

// An empty result makes transfer refuse the buffer before it reads guest memory or touches a
// texture.
std::optional<post_format> driver_format(std::uint32_t format) {
    switch (format) {
    case post_format_rgb565:
        return post_format{drivers::texture_format_rgb, drivers::texture_data_type_ushort_565};
    case post_format_rgb888:
        return post_format{drivers::texture_format_rgb, drivers::texture_data_type_ubyte};
    // Four bytes a pixel go up as if they were red, green, blue, alpha, though they lie in memory
    // as blue, green, red, unused; transfer sets a swizzle to put the channels right.
    case post_format_xrgb8888:
        return post_format{drivers::texture_format_rgba, drivers::texture_data_type_ubyte};
    default:
        return std::nullopt;
    }
}

// Turns left, top, right, bottom into a corner and a size, the form in which the drawing code uses
// rectangles.
rect rect_of(const std::int32_t (&r)[4]) {
    return epoc::guest_rect{r[0], r[1], r[2], r[3]}.to_rect();
}

// A coordinate times the screen's scale, truncated toward zero, within the 32-bit range.
std::int32_t scaled(std::int64_t value, float scale) {
    // A double holds each 32-bit coordinate, and the sum of two, exactly. The clamp comes before
    // the cast because converting a double outside the target's range is undefined. At a scale of
    // 1.5, 101 gives 151.5 and so 151, while -3 gives -4.5 and so -4.
    const double product = static_cast<double>(value) * scale;
    return static_cast<std::int32_t>(std::clamp(product, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
        static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

// Rows of the two smaller formats are padded to a multiple of 4 bytes; four-byte pixels need no
// padding. For a width of 5, rgb565 gives 13 rounded down to 12, rgb888 gives 18 rounded down to
// 16, and xrgb8888 gives 20.
std::uint64_t posted_row_length(std::uint32_t format, std::int32_t width) {
    // A negative width counts as 0; cast straight to unsigned it would become an enormous length.
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(width, 0));
    switch (format) {
    case post_format_rgb565:
        return (2 * w + 3) & ~std::uint64_t{3};
    case post_format_rgb888:
        return (3 * w + 3) & ~std::uint64_t{3};
    case post_format_xrgb8888:
        return 4 * w;
    default:
        return 0;
    }
}

// Does nothing after shutdown, which sets the event type to -1. The textures are not released
// here, since that takes a driver, which shutdown is given.
screen_post_transferer::~screen_post_transferer() {
    if (timing && event_type >= 0) {
        timing->drop_event_type(event_type);
    }
}

// With no time base the event type stays -1, and the other methods then skip all scheduling and
// cancelling.
void screen_post_transferer::construct(mem::ntimer *time_base, kernel_system *kern) {
    timing = time_base;
    state->kern = kern;
    if (timing) {
        // The callback holds its own reference to the shared state and not to this object, so a
        // late event still finds a valid map and mutex.
        event_type = timing->define_event_type("VSyncNotifyEvent",
            [kept = state](std::uint64_t waiter_id, std::int32_t) { complete_waiter(kept, waiter_id); }, false);
    }
}

// The waiter is taken out under the state's mutex, which is released before the kernel lock is
// taken. Calls arrive with the kernel lock held and then want the mutex, so holding the mutex
// while waiting for the kernel lock could deadlock. Removing the entry first also ensures that a
// request is completed once, by the event or by a cancel.
void screen_post_transferer::complete_waiter(const std::shared_ptr<waiter_state> &kept, std::uint64_t waiter_id) {
    vsync_waiter waiter;
    {
        const std::lock_guard guard(kept->mutex);
        const auto found = kept->waiters.find(waiter_id);
        // The wait was cancelled or cleared after its event had been set off, so there is nothing
        // left to complete.
        if (found == kept->waiters.end()) {
            return;
        }
        waiter = found->second;
        kept->waiters.erase(found);
    }
    kernel_system *kern = kept->kern;
    if (!kern) {
        return;
    }
    // The thread may have ended since it asked; only a live one is written to and signalled.
    const std::lock_guard guard(kern->lock());
    // The stored pointer is only compared until the lookup by id confirms it. A thread created
    // later at the same address has another id and so is not taken for the requester.
    if (waiter.info.requester && kern->get_by_uid<kernel::thread>(waiter.thread_id) == waiter.info.requester) {
        waiter.info.complete(0);
    }
}

void screen_post_transferer::on_vsync_event(std::uint64_t waiter_id) {
    complete_waiter(state, waiter_id);
}

// A wait of 0 creates no waiter and uses up no id. The request is copied because completing it
// changes the object.
void screen_post_transferer::add_vsync_waiter(std::uint64_t wait_us, const epoc::notify_info &info) {
    if (wait_us == 0) {
        epoc::notify_info done = info;
        done.complete(0);
        return;
    }
    // Held until the event is scheduled, so an event that fires at once blocks on the mutex and
    // then finds its entry. The id is both the map key and the event's argument.
    const std::lock_guard guard(state->mutex);
    const std::uint64_t id = state->next_id++;
    state->waiters[id] = vsync_waiter{info, info.requester ? info.requester->unique_id() : 0};
    if (timing && event_type >= 0) {
        timing->add_event(wait_us, event_type, id);
    }
}

// A request matches only if both the thread and the status address agree. When the event has
// already taken the waiter out, none matches and nothing is completed a second time. With several
// waits on the same status, one is cancelled per call.
void screen_post_transferer::cancel_vsync_wait(std::uint32_t status_address, kernel::thread *thr) {
    const std::lock_guard guard(state->mutex);
    for (auto it = state->waiters.begin(); it != state->waiters.end(); ++it) {
        if (it->second.info.requester == thr && it->second.info.sts == status_address) {
            if (timing && event_type >= 0) {
                // If the event is already under way, cancelling it may come too late, but the
                // entry is erased before the mutex is released and the callback then finds
                // nothing.
                timing->cancel_event(event_type, it->first);
            }
            it->second.info.complete(request_cancelled);
            state->waiters.erase(it);
            return;
        }
    }
}

// The steps go from cheap checks to the guest read and only then to the texture, so a refused
// buffer leaves the screen's existing texture as it was. Upload and destruction are merely
// recorded in the builder; they take effect when the caller submits its list.
std::uint64_t screen_post_transferer::transfer(drivers::graphics_driver *driver,
    drivers::graphics_command_builder &builder, std::int32_t screen_number, kernel::process *pr,
    ptr<const std::uint8_t> pixels, vec2 size, std::uint32_t format) {
    // The cast turns a negative number into a very large one, so the single comparison refuses
    // both ends: -1 becomes 0xFFFFFFFF.
    const auto number = static_cast<std::uint32_t>(screen_number);
    if (number > max_post_screen || !driver) {
        return 0;
    }
    // The number is the index, so a first post to screen 3 makes four entries, the lower ones with
    // handle 0 until they are used.
    if (screen_textures.size() <= number) {
        screen_textures.resize(number + 1);
    }
    const std::optional<post_format> codes = driver_format(format);
    if (!codes) {
        LOG_ERROR(hle_dispatcher, "Unhandled format 0x{:X}!", format);
        return 0;
    }
    if (size.x <= 0 || size.y <= 0) {
        LOG_ERROR(hle_dispatcher, "Posted buffer of {}x{} pixels has nothing to show", size.x, size.y);
        return 0;
    }
    // The whole buffer must lie in the process's memory, or nothing is uploaded; it is checked
    // before the copy is taken, the size being the guest's to choose.
    const std::uint64_t bytes = posted_row_length(format, size.x) * static_cast<std::uint64_t>(size.y);
    const guest_call guest(pr);
    const guest_span<std::uint8_t> source = guest.span(pixels);
    if (!guest.readable(source, bytes)) {
        LOG_ERROR(hle_dispatcher, "Posted buffer at 0x{:X} ({} bytes) cannot be read", pixels.address, bytes);
        return 0;
    }
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes]);
    guest.read(source, std::span<std::uint8_t>(copy.get(), bytes));

    screen_texture &texture = screen_textures[number];
    // A texture at least as large in both directions is reused and the buffer fills its top-left
    // part. A 176x208 buffer fits a 240x320 texture, but a 320x240 one does not, as 240 is less
    // than 320. The replacement takes the new buffer's size, not the larger of each side.
    if (!texture.handle || texture.width < size.x || texture.height < size.y || texture.format != format) {
        if (texture.handle) {
            builder.destroy_object(texture.handle);
        }
        const std::uint32_t dimensions[3] = {static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y), 0};
        // Made without pixels, which the update below supplies. If creation fails, the handle of 0
        // stays stored and the next post tries again.
        texture.handle = drivers::create_texture(driver, 2, 0, codes->format, codes->format, codes->data_type, nullptr,
            0, dimensions, 0, 4);
        texture.width = size.x;
        texture.height = size.y;
        texture.format = format;
        if (!texture.handle) {
            return 0;
        }
        builder.set_texture_filter(texture.handle, false, drivers::filter_linear);
    }
    const std::uint32_t offset[3] = {0, 0, 0};
    const std::uint32_t dimensions[3] = {static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y), 0};
    // Ownership of the pixels moves on with the command, because the list is run after this method
    // returns; the copy must not be used below.
    builder.update_texture(texture.handle, std::move(copy), bytes, 0, codes->format, codes->data_type, offset,
        dimensions, 0, 4);
    // The first byte, uploaded as red, holds blue, so red and blue are exchanged, and alpha reads
    // as one because the fourth byte carries no colour. A change of format replaces the texture,
    // so the swizzle never carries over to another format.
    if (format == post_format_xrgb8888) {
        builder.set_swizzle(texture.handle, drivers::swizzle_blue, drivers::swizzle_green, drivers::swizzle_red,
            drivers::swizzle_one);
    }
    return texture.handle;
}

// Returns a copy made under the mutex, so the caller can walk it while events go on removing
// waiters.
vsync_waiter_map screen_post_transferer::copy_waiters() {
    const std::lock_guard guard(state->mutex);
    return state->waiters;
}

void screen_post_transferer::restore_waiters(const vsync_waiter_map &waiters, std::uint64_t wait_us) {
    const std::lock_guard guard(state->mutex);
    // The old events have to be cancelled before the map is replaced, since their ids are known
    // only from it.
    if (timing && event_type >= 0) {
        for (const auto &[id, waiter] : state->waiters) {
            timing->cancel_event(event_type, id);
        }
    }
    state->waiters = waiters;
    for (const auto &[id, waiter] : state->waiters) {
        // Keeps new ids clear of restored ones, as a repeated id would overwrite a waiting entry.
        // With the next id at 5, a restored 7 raises it to 8, while a restored 2 leaves it at 5.
        state->next_id = std::max(state->next_id, id + 1);
        if (timing && event_type >= 0) {
            timing->add_event(wait_us, event_type, id);
        }
    }
}

std::uint64_t screen_post_transferer::next_waiter_id() {
    const std::lock_guard guard(state->mutex);
    return state->next_id;
}

// Clearing the map makes a callback that is already running find nothing. Setting the type to -1
// keeps later calls, and the destructor, from using the dropped type.
void screen_post_transferer::shutdown(drivers::graphics_driver *driver) {
    {
        const std::lock_guard guard(state->mutex);
        if (timing && event_type >= 0) {
            for (const auto &[id, waiter] : state->waiters) {
                timing->cancel_event(event_type, id);
            }
        }
        state->waiters.clear();
    }
    if (timing && event_type >= 0) {
        timing->drop_event_type(event_type);
        event_type = -1;
    }
    if (driver && !screen_textures.empty()) {
        drivers::graphics_command_builder builder;
        for (const screen_texture &texture : screen_textures) {
            // Entries for screen numbers that were never posted to have no texture.
            if (texture.handle) {
                builder.destroy_object(texture.handle);
            }
        }
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver->submit_command_list(list);
    }
}

// The returned screen is borrowed: the list of the window server goes on owning it.
epoc::screen *find_screen(system *sys, std::uint32_t number) {
    dispatcher *d = dispatcher_of(sys);
    window_server *server = d ? d->get_window_server() : nullptr;
    if (!server) {
        return nullptr;
    }
    for (epoc::screen *scr = server->get_screens(); scr; scr = scr->next.get()) {
        if (scr->number == number) {
            return scr;
        }
    }
    return nullptr;
}

void redraw_screen(system *sys, std::uint32_t number, std::uint32_t count, const epoc::guest_rect *rects,
    bool forced) {
    epoc::screen *scr = find_screen(sys, number);
    if (!scr) {
        return;
    }
    kernel_system *kern = sys->get_kernel_system();
    // A wait of 0 means no sleep. A caller outside any guest thread has nothing to put to sleep
    // and goes straight on to the redraw.
    if (const std::uint64_t wait = scr->get_frame_wait_time()) {
        if (kernel::thread *caller = kern->current_thread()) {
            caller->sleep(static_cast<std::uint32_t>(wait));
        }
    }
    // The forced flag matters only to this step, which has to precede the redraw.
    scr->sync_direct_framebuffer(forced);
    scr->redraw_direct_framebuffer(sys->get_graphics_driver(), kern, rects, count);
}

void update_screen(system *sys, unsigned int, unsigned int screen_number, unsigned int count,
    ptr<const epoc::guest_rect> rects) {
    std::vector<epoc::guest_rect> read;
    // A count of 0 or a null address leaves the list empty, which redraws the whole screen. An
    // unreadable list redraws nothing, so a bad address is not mistaken for a full refresh.
    if (count && rects.address && !guest_call(sys).read(rects, count, read)) {
        LOG_ERROR(hle_dispatcher, "{} screen rectangles at 0x{:X} cannot be read", count, rects.address);
        return;
    }
    redraw_screen(sys, screen_number, static_cast<std::uint32_t>(read.size()), read.empty() ? nullptr : read.data(),
        false);
}

void fast_blit(system *sys, unsigned int, guest_span<fast_blit_info> guest_info) {
    // The record is read once: the rows written may overlay it, and what was checked at the start
    // must be what every row uses.
    const std::optional<fast_blit_info> blit = guest_info.read();
    if (!blit) {
        return;
    }
    const fast_blit_info *info = &*blit;
    // Widened first, because right minus left of two 32-bit values can overflow, as with
    // 2147483647 and -1.
    const std::int64_t width = std::int64_t{info->source_right} - info->source_left;
    const std::int64_t height = std::int64_t{info->source_bottom} - info->source_top;
    // An empty or inverted rectangle copies nothing, and a width of 0 would divide by zero below.
    if (width <= 0 || height <= 0 || info->source_width == 0) {
        return;
    }
    // The pixel size is derived from the stride, the division dropping row padding: 12 bytes for 5
    // pixels gives 2. A stride of 22 for 176 pixels gives 0, less than a byte a pixel, and ends
    // the call.
    const std::uint64_t bytes_per_pixel = info->source_stride / info->source_width;
    if (bytes_per_pixel == 0) {
        return;
    }
    kernel::process *pr = sys->get_kernel_system()->current_process();
    if (!pr || !pr->has_address_space()) {
        return;
    }
    const mem::guest_memory memory = pr->get_memory();
    // A range wholly in the process's memory is copied, else the copy stops there.
    const auto copy = [&](std::int64_t from, std::int64_t to, std::int64_t size) {
        // The range is tested in 64 bits before the casts, which would otherwise wrap a negative
        // or too large address into a valid-looking one.
        const bool in_range = from >= 0 && to >= 0 && size > 0 && from + size <= space_end &&
                              to + size <= space_end;
        if (!in_range || !mem::guest_memory::copy(memory, static_cast<std::uint32_t>(from), memory,
                             static_cast<std::uint32_t>(to), static_cast<std::uint32_t>(size))) {
            LOG_ERROR(hle_dispatcher, "Fast blit of {} bytes from 0x{:X} to 0x{:X} reaches memory not mapped, stopped",
                size, from, to);
            return false;
        }
        return true;
    };
    const std::int64_t source = info->source;
    const std::int64_t destination = info->destination;
    // Full-width rows with equal strides, both starting at column 0, form one unbroken block and
    // go in a single copy, padding included. With a stride of 704, a top of 10 and 20 rows, 14080
    // bytes are read from 7040 past the source.
    if (info->source_width == width && info->source_stride == info->destination_stride && info->source_left == 0 &&
        info->destination_x == 0) {
        const std::int64_t stride = info->source_stride;
        copy(source + stride * info->source_top, destination + stride * info->destination_y, stride * height);
        return;
    }
    const std::int64_t row_bytes = width * static_cast<std::int64_t>(bytes_per_pixel);
    // With a stride of 352, 2 bytes a pixel, a top of 1 and a left of 4, row 0 starts 352 + 8 =
    // 360 bytes past the source.
    const auto row_from = [&](std::int64_t i) {
        return source + (info->source_top + i) * std::int64_t{info->source_stride} +
               info->source_left * static_cast<std::int64_t>(bytes_per_pixel);
    };
    // Uses the pixel size worked out from the source, as the copy converts no formats.
    const auto row_to = [&](std::int64_t i) {
        return destination + (info->destination_y + i) * std::int64_t{info->destination_stride} +
               info->destination_x * static_cast<std::int64_t>(bytes_per_pixel);
    };
    // Both areas one host piece each, as a framebuffer or a bitmap is: plain row copies.
    struct host_area {
        std::uint8_t *base = nullptr;
        std::int64_t low = 0;
    };
    const auto contiguous = [&](std::int64_t first, std::int64_t last, std::uint32_t perm) {
        host_area area;
        area.low = std::min(first, last);
        // Spans from the first row's start to the last row's end, gaps between rows included: 3
        // rows of 100 bytes, 352 apart, need 704 + 100 = 804.
        const std::int64_t size = std::max(first, last) + row_bytes - area.low;
        if (area.low >= 0 && size > 0 && area.low + size <= space_end) {
            area.base = memory.resolve_contiguous(static_cast<std::uint32_t>(area.low),
                static_cast<std::uint32_t>(size), perm);
        }
        return area;
    };
    const host_area from_host = contiguous(row_from(0), row_from(height - 1), arm::permission_read);
    // The destination is resolved only when the source was, so a non-null destination base in the
    // loop stands for both.
    const host_area to_host =
        from_host.base ? contiguous(row_to(0), row_to(height - 1), arm::permission_write) : host_area{};
    for (std::int64_t i = 0; i < height; i++) {
        if (to_host.base) {
            // memmove, because the source and destination of a row may overlap.
            std::memmove(to_host.base + (row_to(i) - to_host.low), from_host.base + (row_from(i) - from_host.low),
                static_cast<std::size_t>(row_bytes));
        } else if (!copy(row_from(i), row_to(i), row_bytes)) {
            // Rows copied before the failing one stay written.
            return;
        }
    }
}

int wait_vsync(system *sys, unsigned int, int screen_number, ptr<epoc::request_status> status) {
    dispatcher *d = dispatcher_of(sys);
    epoc::screen *scr = find_screen(sys, static_cast<std::uint32_t>(screen_number));
    if (!d || !scr) {
        return 0;
    }
    // The calling thread is recorded as the requester, which is what a later cancel is matched
    // against.
    const epoc::notify_info info(status.address, sys->get_kernel_system()->current_thread());
    d->get_screen_posting().add_vsync_waiter(scr->get_frame_wait_time(), info);
    return 0;
}

void cancel_wait_vsync(system *sys, unsigned int, int, ptr<epoc::request_status> status) {
    if (dispatcher *d = dispatcher_of(sys)) {
        // The screen number plays no part here; the status address and the calling thread identify
        // the wait.
        d->get_screen_posting().cancel_vsync_wait(status.address, sys->get_kernel_system()->current_thread());
    }
}

void post_screen_buffer(system *sys, unsigned int, int screen_number, ptr<const std::uint8_t> pixels, int width,
    int height, int format, guest_span<posting_info> guest_info) {
    dispatcher *d = dispatcher_of(sys);
    window_server *server = d ? d->get_window_server() : nullptr;
    const std::optional<posting_info> info = guest_info.read();
    if (!server || !pixels.address || !info) {
        return;
    }
    const rect area = rect_of(info->area);
    const rect destination = rect_of(info->destination);
    const rect source = rect_of(info->source);
    drivers::graphics_driver *driver = sys->get_graphics_driver();
    const config::state *conf = sys->get_config();
    // Without a configuration the nearest filter is used.
    const std::uint16_t filter =
        !conf || conf->enable_nearest_neighbor_filter ? drivers::filter_nearest : drivers::filter_linear;
    kernel::process *pr = sys->get_kernel_system()->current_process();
    // Goes through all screens with the number, where find_screen stops at the first.
    for (epoc::screen *scr = server->get_screens(); scr; scr = scr->next.get()) {
        if (scr->number != static_cast<std::uint32_t>(screen_number)) {
            continue;
        }
        drivers::graphics_command_builder builder;
        // Records the upload in the same builder as the drawing below, so the pixels are in the
        // texture before it is drawn.
        const std::uint64_t texture = d->get_screen_posting().transfer(driver, builder, screen_number, pr, pixels,
            vec2(width, height), static_cast<std::uint32_t>(format));
        builder.set_texture_filter(texture, true, filter);
        builder.set_texture_filter(texture, false, filter);
        const float scale = scr->texture_scale;
        // Only the area's corner is used; the size comes from the destination. With an area left
        // of 10, a destination left of 20, a width of 100 and a scale of 2, the target starts at
        // 60 and is 200 wide. The corners are added in 64 bits so that the sum cannot overflow.
        const rect target(scaled(std::int64_t{area.top.x} + destination.top.x, scale),
            scaled(std::int64_t{area.top.y} + destination.top.y, scale), scaled(destination.size.x, scale),
            scaled(destination.size.y, scale));
        builder.bind_bitmap(scr->screen_texture);
        // Scissoring goes off so that a clip set by earlier drawing cannot cut the picture.
        builder.set_feature(scissor_test, false);
        builder.draw_bitmap(texture, 0, target, source, vec2(0, 0), 0.0f, 0);
        builder.bind_bitmap(0);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        if (driver) {
            driver->submit_command_list(list);
        }
        // Fired after the list is submitted, so callbacks follow the drawing they announce.
        scr->fire_screen_redraw_callbacks(true);
    }
}

int screen_scanline_length(system *sys, unsigned int, unsigned int screen_number, int mode) {
    epoc::screen *scr = find_screen(sys, screen_number);
    return scr ? static_cast<int>(scr->get_byte_width_for_mode(mode)) : 0;
}

}  // namespace ulmaro::dispatch

// Vector icons drawn as the icon server draws them: the input read as an icon container, each
// of its first entries turned into SVG and drawn, and the input itself drawn as SVG text, at an
// icon's size and a screen's. Whatever the document, each draw gives a picture of exactly its
// output size or none, and a draw the cost model admits costs what its estimate says at most:
// the work it does (processor time, the renderer's filters on one thread) within a multiple of
// the estimated time, and the heap it holds at its peak within a multiple of the estimated memory
// beside the output. The multiples leave room for the sanitizer's own work and allocator; a draw
// that breaks them costs many times what was estimated.

#include "common/stream.h"
#include "fuzz_support.h"
#include "loader/icon_container.h"
#include "loader/nvg.h"
#include "services/ui/icon/icon_render.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

// How far a draw's work and heap may go past its estimate.
constexpr double time_multiple = 4;
constexpr double time_slack_nanoseconds = 50e6;
constexpr double memory_multiple = 2;
constexpr double memory_slack_bytes = 32.0 * 1024 * 1024;

// The sanitizers' allocator interface, where a sanitizer is linked in; without one the heap is
// not followed and only the work is checked.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, std::size_t),
    void (*)(const volatile void *)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void *) __attribute__((weak));
}

// The heap in use, and its peak since it was last reset, by every thread.
std::atomic<std::int64_t> heap_now{0};
std::atomic<std::int64_t> heap_peak{0};
bool heap_followed = false;

void on_malloc(const volatile void *, std::size_t size) {
    const std::int64_t now = heap_now += static_cast<std::int64_t>(size);
    std::int64_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
}

void on_free(const volatile void *pointer) {
    heap_now -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer));
}

double work_nanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void draw(const std::string &svg) {
    for (const std::int32_t side : {48, 320}) {
        const std::unique_ptr<service::svg_icon_layout> layout = service::lay_out_svg_icon(svg, {side, side}, side, side);
        if (!layout || !layout->within_budget) {
            continue;
        }
        std::string why;
        const loader::svg_cost estimate = layout->document.estimate(layout->view(), why);
        const std::int64_t base = heap_now.load();
        heap_peak = base;
        const double start = work_nanoseconds();
        const service::icon_image image = service::draw_svg_icon(*layout);
        const double work = work_nanoseconds() - start;
        const double held = static_cast<double>(heap_peak.load() - base);
        const double output = 2.0 * 4 * side * side;
        if (work > time_multiple * estimate.nanoseconds + time_slack_nanoseconds ||
            (heap_followed && held > memory_multiple * estimate.bytes + output + memory_slack_bytes)) {
            std::fprintf(stderr, "at %dx%d: %.1f ms of work and %.1f MiB held, estimated %.1f ms and %.1f MiB\n",
                side, side, work / 1e6, held / 1048576, estimate.nanoseconds / 1e6, estimate.bytes / 1048576);
        }
        fuzz::require(work <= time_multiple * estimate.nanoseconds + time_slack_nanoseconds,
            "an admitted draw works within its estimate");
        fuzz::require(!heap_followed || held <= memory_multiple * estimate.bytes + output + memory_slack_bytes,
            "an admitted draw holds no more than its estimate");
        fuzz::require(image.rendered ? image.rgba.size() == std::size_t{4} * image.size.width * image.size.height
                                     : image.rgba.empty(),
            "a draw gives a picture of its size, a refusal none");
        fuzz::require(!image.rendered || (image.size.width >= 1 && image.size.width <= service::icon_max_side &&
                                             image.size.height >= 1 && image.size.height <= service::icon_max_side),
            "a picture drawn stays within an icon's sides");
    }
}

// One thread for the renderer's filters, so that the work counted is the work done; fontconfig
// and the renderer set themselves up before any draw is measured.
bool set_up() {
    setenv("RAYON_NUM_THREADS", "1", 1);
    service::render_svg_icon("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><text y=\"8\">a</text>"
                             "<filter id=\"f\"><feGaussianBlur stdDeviation=\"3\"/></filter>"
                             "<rect width=\"4\" height=\"4\" filter=\"url(#f)\"/></svg>",
        {8, 8}, 8, 8);
    heap_followed = __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool ready = set_up();
    (void)ready;
    draw(std::string(reinterpret_cast<const char *>(data), size));
    common::ro_buf_stream file(data, size);
    loader::icon_container icons(&file);
    if (!icons.do_read_headers()) {
        return 0;
    }
    const loader::nvg_convert_hint hint{48, 48, 0};
    const std::size_t count = std::min<std::size_t>(icons.entries().size(), 4);
    for (std::size_t i = 0; i < count; i++) {
        std::int32_t length = 0;
        if (!icons.read_entry(i, nullptr, length) || length < 1) {
            continue;
        }
        std::int32_t wanted = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(length), size));
        std::vector<std::uint8_t> entry(static_cast<std::size_t>(wanted));
        icons.read_entry(i, entry.data(), wanted);
        common::wo_growable_buf_stream svg;
        if (loader::icon_container::read_icon_as_svg(entry.data(), static_cast<std::size_t>(wanted), svg, &hint)) {
            draw(svg.content());
        }
    }
    return 0;
}

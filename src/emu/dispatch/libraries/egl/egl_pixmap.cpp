#include "dispatch/libraries/egl/egl_pixmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/log.h"
#include "dispatch/dispatcher.h"
#include "dispatch/libraries/egl/egl_config.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/gles_shared/gles_common_calls.h"
#include "drivers/graphics/command_builder.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/ptr.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/display_mode.h"
#include "services/window/fbs_bitmap_port.h"
#include "services/window/window_server.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr unsigned egl_false = 0;
constexpr unsigned egl_true = 1;
constexpr int egl_none = 0x3038;
constexpr int egl_core_native_engine = 0x305B;
constexpr std::int32_t max_pixmap_side = 2048;

unsigned fail(egl_controller *controller, system *sys, std::uint32_t code) {
    controller->set_egl_error(current_thread_id(sys), code);
    return egl_false;
}

// A guest bitmap record in the font and bitmap server's chunk, as a pixmap call found it, with
// the layout the server keeps for the bitmap owning it. The record is the guest's to rewrite:
// its fields may make a call fail, but where the host reads and writes comes from the layout.
struct found_record {
    epoc::fbs_bitmap_port *server = nullptr;
    const std::uint8_t *host = nullptr;
    egl_bitmap_record fields{};
    epoc::fbs_live_bitmap bitmap{};
};

// The record the guest's bitmap object names: its word at offset 8 resolved through the calling
// process, lying in the server's chunk with the whole record after it, and owned by a live
// bitmap of the server.
bool find_record(system *sys, const guest_span<fbs_bitmap_object> &object, found_record &out) {
    kernel_system *kern = sys->get_kernel_system();
    kernel::process *pr = kern ? kern->current_process() : nullptr;
    const std::optional<fbs_bitmap_object> pixmap = object.read();
    if (!pixmap || !pr) {
        return false;
    }
    out.server = epoc::find_fbs_bitmap_port(*kern);
    if (!out.server) {
        return false;
    }
    // The whole record resolved as one host block: the server knows its bitmaps by where it
    // keeps their records.
    out.host = pr->resolve_range(pixmap->words[2], sizeof(egl_bitmap_record), false);
    if (!out.host || out.server->chunk_bytes_after(out.host) < sizeof(egl_bitmap_record)) {
        return false;
    }
    std::memcpy(&out.fields, out.host, sizeof(egl_bitmap_record));
    return out.server->live_bitmap(out.host, out.bitmap);
}

// The bitmap's pixels when `rows` rows of its byte width lie inside its data block and the
// server's chunk; null otherwise, and for compressed data.
std::uint8_t *pixels_of(epoc::fbs_bitmap_port *server, const epoc::fbs_bitmap_layout &layout, std::int32_t rows) {
    if (!layout.data || layout.compressed || layout.byte_width == 0 || rows <= 0) {
        return nullptr;
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(rows) * layout.byte_width;
    if (needed > layout.capacity || server->chunk_bytes_after(layout.data) < needed) {
        return nullptr;
    }
    return layout.data;
}

// Rows read back from a driver bitmap, waiting to be copied into a guest bitmap's pixels.
struct staged_rows {
    const std::uint8_t *rows;
    std::size_t row_bytes;
    std::size_t stride;
    std::int32_t height;
};

// Reads the surface's driver bitmap into host rows first, and only then copies them into the
// guest bitmap under the font and bitmap server's lock while the server still lays it out as
// `bitmap`: the read-back waits for the GL, which must not happen with the server's lock held,
// while a compression on the server's worker may give the bitmap's block back at any time.
// Only the `width` pixels of each of `height` rows are written.
bool read_bitmap_into_guest(drivers::graphics_driver *driver, std::uint64_t driver_bitmap, epoc::fbs_bitmap_port *server,
    const std::uint8_t *record, const epoc::fbs_live_bitmap &bitmap, std::int32_t width, std::int32_t height,
    std::uint32_t mode) {
    const std::size_t stride = bitmap.layout.byte_width;
    std::vector<std::uint8_t> staging(stride * static_cast<std::size_t>(height));
    std::vector<std::uint8_t> rows;
    if (!egl_read_bitmap_to_guest(driver, driver_bitmap, width, height, mode, rows, staging.data(), bitmap.layout.byte_width)) {
        return false;
    }
    staged_rows staged{staging.data(), static_cast<std::size_t>(width) * (egl_pixmap_mode_bits(mode) / 8), stride,
        height};
    return server->with_bitmap_pixels(record, bitmap,
        [](std::uint8_t *pixels, void *context) {
            const auto *from = static_cast<const staged_rows *>(context);
            for (std::int32_t r = 0; r < from->height; r++) {
                const std::size_t at = static_cast<std::size_t>(r) * from->stride;
                std::memcpy(pixels + at, from->rows + at, from->row_bytes);
            }
        },
        &staged);
}

// What a pixmap surface's write-back and upload capture when the surface is made.
struct pixmap_binding {
    system *sys;
    epoc::fbs_bitmap_port *server;
    const std::uint8_t *record;
    egl_surface *surface;
    std::uint32_t mode;
    // The bitmap as the server laid it out then.
    epoc::fbs_live_bitmap bitmap;

    // The guest bitmap's pixels while it still is what the surface was made over; null when it
    // was freed, resized or compressed since, or its record now names another display mode.
    std::uint8_t *matching_pixels() const {
        epoc::fbs_live_bitmap now{};
        if (server->chunk_bytes_after(record) < sizeof(egl_bitmap_record) || !server->live_bitmap(record, now)) {
            return nullptr;
        }
        egl_bitmap_record fields{};
        std::memcpy(&fields, record, sizeof(egl_bitmap_record));
        if (!now.same_rows_as(bitmap) || fields.display_mode() != mode) {
            return nullptr;
        }
        return pixels_of(server, now.layout, static_cast<std::int32_t>(now.layout.height));
    }

    std::int32_t width() const { return static_cast<std::int32_t>(bitmap.layout.width); }
    std::int32_t height() const { return static_cast<std::int32_t>(bitmap.layout.height); }

    void write_back() const {
        egl_controller *controller = get_egl_controller(sys);
        if (!matching_pixels() || !controller) {
            return;
        }
        drivers::graphics_driver *driver = controller->get_graphics_driver();
        if (surface->current_context) {
            surface->current_context->flush(controller, driver, true);
        }
        read_bitmap_into_guest(driver, surface->bitmap, server, record, bitmap, width(), height(), mode);
    }

    void upload() const {
        const std::uint8_t *pixels = matching_pixels();
        egl_controller *controller = get_egl_controller(sys);
        if (!pixels || !controller) {
            return;
        }
        drivers::graphics_driver *driver = controller->get_graphics_driver();
        if (surface->current_context) {
            surface->current_context->flush(controller, driver, false);
        }
        egl_upload_guest_to_bitmap(driver, surface->bitmap, pixels, width(), height(), mode, bitmap.layout.byte_width);
    }
};

}  // namespace

std::uint32_t egl_pixmap_mode_bits(std::uint32_t mode) {
    switch (mode) {
    case egl_mode_colour64k:
        return 16;
    case egl_mode_colour16m:
        return 24;
    case egl_mode_colour16mu:
    case egl_mode_colour16ma:
        return 32;
    default:
        return 0;
    }
}

void egl_rows_to_guest(const std::uint8_t *driver_rows, std::int32_t width, std::int32_t height, std::uint32_t mode,
    std::uint8_t *guest, std::uint32_t byte_width) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const auto row_in = [&](std::int32_t r) { return driver_rows + static_cast<std::size_t>(height - 1 - r) * stride; };
    const auto row_out = [&](std::int32_t r) { return guest + static_cast<std::size_t>(r) * byte_width; };
    switch (mode) {
    case egl_mode_colour64k:
        for (std::int32_t r = 0; r < height; r++) {
            const std::uint8_t *in = row_in(r);
            std::uint8_t *out = row_out(r);
            for (std::int32_t x = 0; x < width; x++, in += 4, out += 2) {
                const std::uint16_t word =
                    static_cast<std::uint16_t>(((in[0] >> 3) << 11) | ((in[1] >> 2) << 5) | (in[2] >> 3));
                out[0] = static_cast<std::uint8_t>(word);
                out[1] = static_cast<std::uint8_t>(word >> 8);
            }
        }
        break;
    case egl_mode_colour16m:
        for (std::int32_t r = 0; r < height; r++) {
            const std::uint8_t *in = row_in(r);
            std::uint8_t *out = row_out(r);
            for (std::int32_t x = 0; x < width; x++, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        break;
    default: {
        // Whole words: red and blue trade places, alpha stays (mode 12) or becomes opaque. Two
        // pixels go per 64-bit step.
        constexpr std::uint64_t kept = 0xFF00FF00FF00FF00ull;
        constexpr std::uint64_t low_byte = 0x000000FF000000FFull;
        const std::uint64_t alpha = mode == egl_mode_colour16mu ? 0xFF000000FF000000ull : 0;
        for (std::int32_t r = 0; r < height; r++) {
            const std::uint8_t *in = row_in(r);
            std::uint8_t *out = row_out(r);
            std::int32_t x = 0;
            for (; x + 2 <= width; x += 2, in += 8, out += 8) {
                std::uint64_t pair;
                std::memcpy(&pair, in, 8);
                pair = (pair & kept) | ((pair & low_byte) << 16) | ((pair >> 16) & low_byte) | alpha;
                std::memcpy(out, &pair, 8);
            }
            if (x < width) {
                std::uint32_t word;
                std::memcpy(&word, in, 4);
                word = (word & 0xFF00FF00u) | ((word & 0xFFu) << 16) | ((word >> 16) & 0xFFu) |
                       static_cast<std::uint32_t>(alpha);
                std::memcpy(out, &word, 4);
            }
        }
        break;
    }
    }
}

bool egl_read_bitmap_to_guest(drivers::graphics_driver *driver, std::uint64_t bitmap, std::int32_t width,
    std::int32_t height, std::uint32_t mode, std::vector<std::uint8_t> &rows, std::uint8_t *guest,
    std::uint32_t byte_width) {
    const bool words = mode == egl_mode_colour16mu || mode == egl_mode_colour16ma;
    // Already the guest's byte order: the driver writes the rows straight into place, top row
    // first, and makes mode 11's alpha opaque.
    if (words && byte_width % 4 == 0 &&
        drivers::read_bitmap_bgra32_rows(driver, bitmap, vec2(0, 0), vec2(width, height), guest, byte_width,
            drivers::read_bitmap_top_row_first | (mode == egl_mode_colour16mu ? drivers::read_bitmap_opaque : 0))) {
        return true;
    }
    rows.resize(static_cast<std::size_t>(width) * height * 4);
    if (!drivers::read_bitmap(driver, bitmap, vec2(0, 0), vec2(width, height), 32, rows.data())) {
        return false;
    }
    egl_rows_to_guest(rows.data(), width, height, mode, guest, byte_width);
    return true;
}

namespace {

constexpr std::uint32_t opaque_alpha = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;

// Rows of `pixels` 32-bit pixels copied in reverse order with alpha 255, vectors of `bytes`
// bytes four at a time; the padding past the last pixel of each row goes as it is. Inlined into
// each instruction set's copy below.
template <std::size_t bytes>
[[gnu::always_inline]] inline void copy_rows_reversed_opaque(const std::uint8_t *guest, std::size_t pixels,
    std::int32_t height, std::size_t byte_width, std::uint8_t *driver_rows) {
    using word_vector [[gnu::vector_size(bytes), gnu::may_alias]] = std::uint32_t;
    constexpr std::size_t step = bytes / 4;
    for (std::int32_t r = 0; r < height; r++) {
        const std::uint8_t *in = guest + static_cast<std::size_t>(height - 1 - r) * byte_width;
        std::uint8_t *out = driver_rows + static_cast<std::size_t>(r) * byte_width;
        std::size_t x = 0;
        // Separate vectors, not an array of them: the compiler keeps those in registers.
        for (; x + 4 * step <= pixels; x += 4 * step) {
            word_vector v0, v1, v2, v3;
            std::memcpy(&v0, in + 4 * x, bytes);
            std::memcpy(&v1, in + 4 * x + bytes, bytes);
            std::memcpy(&v2, in + 4 * x + 2 * bytes, bytes);
            std::memcpy(&v3, in + 4 * x + 3 * bytes, bytes);
            v0 |= opaque_alpha;
            v1 |= opaque_alpha;
            v2 |= opaque_alpha;
            v3 |= opaque_alpha;
            std::memcpy(out + 4 * x, &v0, bytes);
            std::memcpy(out + 4 * x + bytes, &v1, bytes);
            std::memcpy(out + 4 * x + 2 * bytes, &v2, bytes);
            std::memcpy(out + 4 * x + 3 * bytes, &v3, bytes);
        }
        for (; x + step <= pixels; x += step) {
            word_vector v;
            std::memcpy(&v, in + 4 * x, sizeof(v));
            v |= opaque_alpha;
            std::memcpy(out + 4 * x, &v, sizeof(v));
        }
        for (; x < pixels; x++) {
            std::uint32_t word;
            std::memcpy(&word, in + 4 * x, 4);
            word |= opaque_alpha;
            std::memcpy(out + 4 * x, &word, 4);
        }
        if (byte_width > 4 * pixels) {
            std::memcpy(out + 4 * pixels, in + 4 * pixels, byte_width - 4 * pixels);
        }
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// 32-byte vectors where the processor has them, chosen at run time since the build targets plain
// x86-64: the copy runs near the speed of a plain one then.
[[gnu::target("avx2")]] void copy_rows_reversed_opaque_avx2(const std::uint8_t *guest, std::size_t pixels,
    std::int32_t height, std::size_t byte_width, std::uint8_t *driver_rows) {
    copy_rows_reversed_opaque<32>(guest, pixels, height, byte_width, driver_rows);
}
#endif

void copy_rows_reversed_opaque_any(const std::uint8_t *guest, std::size_t pixels, std::int32_t height,
    std::size_t byte_width, std::uint8_t *driver_rows) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        copy_rows_reversed_opaque_avx2(guest, pixels, height, byte_width, driver_rows);
        return;
    }
#endif
    copy_rows_reversed_opaque<16>(guest, pixels, height, byte_width, driver_rows);
}

}  // namespace

void egl_rows_from_guest(const std::uint8_t *guest, std::int32_t width, std::int32_t height, std::uint32_t mode,
    std::uint32_t byte_width, std::uint8_t *driver_rows) {
    if (mode != egl_mode_colour16mu) {
        for (std::int32_t r = 0; r < height; r++) {
            std::memcpy(driver_rows + static_cast<std::size_t>(r) * byte_width,
                guest + static_cast<std::size_t>(height - 1 - r) * byte_width, byte_width);
        }
        return;
    }
    // The copy itself makes the alpha opaque: one pass over the rows.
    copy_rows_reversed_opaque_any(guest, static_cast<std::size_t>(width), height, byte_width, driver_rows);
}

void egl_upload_guest_to_bitmap(drivers::graphics_driver *driver, std::uint64_t bitmap, const std::uint8_t *guest,
    std::int32_t width, std::int32_t height, std::uint32_t mode, std::uint32_t byte_width) {
    const std::size_t size = static_cast<std::size_t>(height) * byte_width;
    // Left uninitialised: every byte is written below. The command list owns the rows then.
    std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[size]);
    egl_rows_from_guest(guest, width, height, mode, byte_width, rows.get());
    // The rows lie byte_width apart, which is more than the driver's own row length wherever
    // the server pads further than to four bytes (24-bit rows go to twelve).
    const std::uint64_t pixels_per_line = byte_width / (egl_pixmap_mode_bits(mode) / 8);
    drivers::graphics_command_builder builder;
    builder.update_bitmap(bitmap, rows.release(), size, vec2(0, 0), vec2(width, height), pixels_per_line, false);
    egl_context::flush_to_driver(driver, builder);
}

unsigned egl_create_pixmap_surface_emu(system *sys, unsigned display, unsigned config_value,
    guest_span<fbs_bitmap_object> pixmap, guest_span<int> attributes) {
    egl_controller *controller = get_egl_controller(sys);
    auto *owner = sys ? dynamic_cast<dispatcher *>(sys->get_dispatcher()) : nullptr;
    if (!controller || !owner) {
        return 0;
    }
    window_server *winserv = owner->get_window_server();
    epoc::screen *scr = winserv ? winserv->get_screen_object(static_cast<std::int32_t>(display) - 1) : nullptr;
    if (!scr) {
        return fail(controller, sys, egl_bad_display);
    }
    if (!is_offered_config(config_value)) {
        return fail(controller, sys, egl_bad_config);
    }
    if (!attributes.is_null() && attributes.read() != egl_none) {
        return fail(controller, sys, egl_bad_attribute);
    }
    found_record record;
    if (!find_record(sys, pixmap, record) || record.fields.uid != egl_bitmap_uid || record.fields.compression != 0 ||
        record.bitmap.layout.compressed) {
        return fail(controller, sys, egl_bad_native_pixmap);
    }
    const epoc::fbs_bitmap_layout &layout = record.bitmap.layout;
    const egl_config config(config_value);
    const std::uint32_t mode = record.fields.display_mode();
    const std::uint32_t bits = egl_pixmap_mode_bits(mode);
    if (layout.width < 1 || layout.width > max_pixmap_side || layout.height < 1 || layout.height > max_pixmap_side ||
        !bits || bits != layout.bits_per_pixel || config.buffer_size() != bits ||
        layout.byte_width < epoc::get_byte_width(layout.width, bits)) {
        return fail(controller, sys, egl_bad_match);
    }
    const pixmap_binding probe{sys, record.server, record.host, nullptr, mode, record.bitmap};
    if (!probe.matching_pixels()) {
        return fail(controller, sys, egl_bad_native_pixmap);
    }
    drivers::graphics_driver *driver = controller->get_graphics_driver();
    const vec2 size(probe.width(), probe.height());
    common::budget_charge charge;
    if (!controller->surface_fits(size, charge)) {
        return fail(controller, sys, egl_bad_alloc);
    }
    const std::uint64_t bitmap = drivers::create_bitmap(driver, size, config.buffer_size(), config.depth_format());
    if (!bitmap) {
        return fail(controller, sys, egl_bad_alloc);
    }
    auto surface = std::make_unique<egl_surface>(nullptr, scr, size, bitmap, config_value);
    surface->memory = std::move(charge);
    surface->scale = 1.0f;
    pixmap_binding binding = probe;
    binding.surface = surface.get();
    surface->write_back = std::make_shared<std::function<void()>>([binding] { binding.write_back(); });
    if (!winserv->get_bitmap_cache().retain_bitmap_texture(epoc::bitmap_source::of_server(record.host),
            surface->write_back)) {
        drivers::graphics_command_builder builder;
        builder.destroy_bitmap(bitmap);
        egl_context::flush_to_driver(driver, builder);
        return fail(controller, sys, egl_bad_alloc);
    }
    surface->upload = [binding] { binding.upload(); };
    surface->upload();
    return controller->add_surface(std::move(surface), caller_owner(sys, display));
}

unsigned eglCopyBuffers(system *sys, unsigned, unsigned surface_handle, guest_span<fbs_bitmap_object> pixmap) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    if (!pixmap.accessible(1)) {
        return fail(controller, sys, egl_bad_native_pixmap);
    }
    egl_surface *surface = controller->get_surface(surface_handle);
    if (!surface) {
        return fail(controller, sys, egl_bad_surface);
    }
    // The record is checked as creation checks it; the rows are written where the server put
    // them, each within the byte width of a bitmap whose rows all lie in its block.
    found_record record;
    if (!find_record(sys, pixmap, record) || record.fields.uid != egl_bitmap_uid || record.fields.compression != 0) {
        return fail(controller, sys, egl_bad_native_pixmap);
    }
    const epoc::fbs_bitmap_layout &layout = record.bitmap.layout;
    if (!pixels_of(record.server, layout, static_cast<std::int32_t>(layout.height))) {
        return fail(controller, sys, egl_bad_native_pixmap);
    }
    const std::uint32_t mode = record.fields.display_mode();
    const std::uint32_t bits = egl_pixmap_mode_bits(mode);
    if (!bits || bits != layout.bits_per_pixel || layout.width < 1 ||
        layout.byte_width < epoc::get_byte_width(layout.width, bits)) {
        LOG_WARN(hle_dispatcher, "Unhandle FBSBMP transformation from GLES1 surface for bpp={}", layout.bits_per_pixel);
        return fail(controller, sys, egl_bad_match);
    }
    drivers::graphics_driver *driver = controller->get_graphics_driver();
    if (surface->current_context) {
        surface->current_context->flush(controller, driver, true);
    }
    const std::int32_t width = std::min(surface->size.x, static_cast<std::int32_t>(layout.width));
    const std::int32_t height = std::min(surface->size.y, static_cast<std::int32_t>(layout.height));
    if (width <= 0 || height <= 0) {
        return egl_true;
    }
    if (!read_bitmap_into_guest(driver, surface->bitmap, record.server, record.host, record.bitmap, width, height, mode)) {
        LOG_ERROR(hle_dispatcher, "Failed to syncrhonize EGL bitmap data to guest bitmap!");
        return egl_false;
    }
    return egl_true;
}

int eglWaitNative(system *sys, int engine) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    if (engine != egl_core_native_engine) {
        return static_cast<int>(fail(controller, sys, egl_bad_parameter));
    }
    const egl_context *current = controller->current_context(current_thread_id(sys));
    if (!current) {
        return egl_true;
    }
    if (current->draw_surface && current->draw_surface->upload) {
        current->draw_surface->upload();
    }
    if (current->read_surface && current->read_surface != current->draw_surface && current->read_surface->upload) {
        current->read_surface->upload();
    }
    return egl_true;
}

int eglWaitGL(system *sys) {
    finish_current_surface(sys);
    return egl_true;
}

}  // namespace ulmaro::dispatch

/*
 * Runs an OpenGL driver on a thread of its own and keeps the last composed picture of screen 0 for
 * a PNG file. The calls go in order: start makes the context and driver, watch hooks the screen's
 * redraw callback, each composition then replaces the stored pixels until freeze, and write_png
 * converts them. The mutex and condition variable carry the two handshakes with the driver's
 * thread, ready and destroy; the pixels are not guarded by them.
 */
#include "screen_capture.h"

#include <cairo/cairo.h>

#include <exception>

#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/emu_window.h"
#include "kernel/kernel.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"
#include "support/headless_gl.h"
#include "system/window_server_port.h"

namespace ulmaro::guest {

// A std::thread still joinable at destruction would terminate the process, so stop also has to run
// after a failed start.
screen_capture::~screen_capture() {
    stop();
}

// Context and driver are created, used and destroyed on the new thread, because an OpenGL context
// is current on one thread at a time. The caller waits until that thread reports success or a
// reason.
bool screen_capture::start(std::string &error) {
    thread = std::thread([this] {
        std::unique_ptr<test::headless_gl> gl;
        std::unique_ptr<drivers::ogl_graphics_driver> made;
        std::string failure;
        try {
            // The driver draws into textures; its own screen is never shown.
            gl = std::make_unique<test::headless_gl>(test::headless_gl::api::core, vec2(16, 16));
            made = std::make_unique<drivers::ogl_graphics_driver>(drivers::window_system_info{}, gl->factory());
            if (!made->is_usable()) {
                failure = "the OpenGL driver has no usable context";
            }
        } catch (const std::exception &e) {
            failure = std::string("no headless OpenGL context: ") + e.what();
        }
        {
            const std::lock_guard lock(state_mutex);
            thread_error = failure;
            graphics = failure.empty() ? made.get() : nullptr;
            thread_ready = true;
        }
        state_changed.notify_all();
        if (failure.empty()) {
            made->run();
        }
        // Reached after run returns or after a failed setup. Waiting for the request keeps the
        // driver alive until stop is called.
        std::unique_lock lock(state_mutex);
        state_changed.wait(lock, [this] { return destroy_requested; });
        graphics = nullptr;
        // The driver goes before the context, which it needs to release its OpenGL objects.
        made.reset();
        gl.reset();
    });
    std::unique_lock lock(state_mutex);
    state_changed.wait(lock, [this] { return thread_ready; });
    if (!graphics) {
        error = thread_error;
        return false;
    }
    return true;
}

void screen_capture::stop() {
    // Makes a second call, or one without a start, do nothing.
    if (!thread.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(state_mutex);
        if (graphics) {
            graphics->abort();
        }
        destroy_requested = true;
    }
    state_changed.notify_all();
    thread.join();
}

bool screen_capture::watch(kernel_system &kern, std::string &error) {
    // The cast gives null both for a missing server and for one of another type.
    auto *server = dynamic_cast<ulmaro::window_server *>(find_window_server(kern));
    if (!server) {
        error = "the device has no window server to take a screenshot of";
        return false;
    }
    {
        const std::lock_guard guard(kern.lock());
        // The kernel lock keeps the list of screens still during the walk, which ends at the first
        // screen numbered 0.
        for (epoc::screen *scr = server->get_screens(); scr && !watched; scr = scr->next.get()) {
            watched = scr->number == 0 ? scr : nullptr;
        }
    }
    if (!watched) {
        error = "the window server has no screen 0";
        return false;
    }
    // Not taken off again: the screen goes with the system, before this capture.
    watched->add_screen_redraw_callback(nullptr, [this](void *, epoc::screen *scr, bool) { on_composed(*scr); });
    return true;
}

// On the timing thread, under the kernel lock and the screen's mutex, right after the
// composition's list was submitted: the read is queued behind it.
void screen_capture::on_composed(epoc::screen &scr) {
    if (frozen.load() || !graphics || !scr.screen_texture) {
        return;
    }
    const vec2 mode = scr.current_mode().size;
    // The texture is the mode scaled and cut to whole pixels: 176x208 at scale 1.5 gives 264x312,
    // a buffer of 329,472 bytes at four per pixel.
    const vec2 texture(static_cast<std::int32_t>(static_cast<float>(mode.x) * scr.texture_scale),
        static_cast<std::int32_t>(static_cast<float>(mode.y) * scr.texture_scale));
    if (texture.x <= 0 || texture.y <= 0) {
        return;
    }
    std::vector<std::uint8_t> read(static_cast<std::size_t>(texture.x) * static_cast<std::size_t>(texture.y) * 4);
    // Reads into a fresh buffer, so a failed read leaves the previous picture and its matching
    // size in place.
    if (drivers::read_bitmap(graphics, scr.screen_texture, vec2(0, 0), texture, 32, read.data())) {
        pixels = std::move(read);
        size = texture;
    }
}

bool screen_capture::write_png(const std::string &path, std::string &error) const {
    if (pixels.empty()) {
        error = "the window server composed no picture of screen 0";
        return false;
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.x, size.y);
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < size.y; y++) {
        // Rows of the surface are its stride apart, while the stored picture has no padding
        // between rows.
        auto *row = reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t *from = &pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.x) * 4];
        for (int x = 0; x < size.x; x++) {
            // Cairo's RGB24 pixel is a 32-bit word with red in bits 16 to 23, so the bytes 12 34
            // 56 FF (hexadecimal) become 00123456 and alpha is dropped.
            row[x] = (std::uint32_t{from[x * 4]} << 16) | (std::uint32_t{from[x * 4 + 1]} << 8) | from[x * 4 + 2];
        }
    }
    // Cairo has to be told of pixels written past it before it uses the surface again.
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace ulmaro::guest

#pragma once

// What the EGL tests share: a context of the tests' own that records what EGL asks of it, and a
// system with the real dispatcher and window server, a recording graphics driver, one window
// server client of the calling thread with a client window, and the guest's window object that
// names it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/libraries/egl/egl_context.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "kernel/session.h"
#include "services/framework/typical_server.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/client/window_server_client.h"
#include "support/recording_graphics_driver.h"
#include "support/test_canvas.h"
#include "utils/window_client.h"
#include "../dispatch/dispatch_fixture.h"

namespace ulmaro::test {

// Records its calls into a shared log; its flush submits the builder and starts the next list
// with the draw target, as the client APIs' contexts do. It draws on the budget given (else on
// one of its own).
class test_context : public dispatch::egl_context {
public:
    explicit test_context(std::vector<std::string> *log = nullptr, std::uint32_t type = dispatch::egl_context_type_es1,
        std::shared_ptr<common::memory_budget> memory = nullptr)
        : egl_context(std::move(memory))
        , log(log)
        , type(type) {}
    ~test_context() override { note("deleted " + std::to_string(id)); }

    void free(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) override {
        note("free " + std::to_string(id));
        egl_context::free(driver, commands);
    }
    void flush(egl_controller *, drivers::graphics_driver *driver, bool end_of_frame) override {
        note("flush " + std::to_string(id) + (end_of_frame ? " end" : ""));
        flush_to_driver(driver, builder);
        init_context_state();
    }
    std::uint32_t context_type() const override { return type; }
    void init_context_state() override {
        if (draw_surface && read_surface) {
            builder.bind_bitmap(draw_surface->bitmap, read_surface->bitmap);
        }
    }
    void on_surface_resized(drivers::graphics_driver *) override { note("resized " + std::to_string(id)); }
    void on_made_current() override { made_current++; }

    int made_current = 0;

private:
    void note(const std::string &line) {
        if (log) {
            log->push_back(line);
        }
    }
    std::vector<std::string> *log;
    std::uint32_t type;
};

struct egl_world {
    egl_world()
        : m("egl", epoc94, true) {
        m.d->init_static_strings(&driver);
        scr = m.winserv->get_screens();
        scr->hooks = nullptr;
        m.winserv->redraw_scheduler = &redraws;
        service::install_framework(m.kern());
        session = m.kern().create<service::session>(m.winserv, 0);
        const std::uint32_t status = m.pending_status(0);
        session->send_receive_sync(service::connect_function, kernel::ipc_arg(0x00050102, 0), status);
        session->get_server()->process_accepted_msg();
        client = m.winserv->get_client(session->unique_id());
        group = std::make_unique<epoc::window>(client, scr, scr->root.get(), epoc::window_kind::group);
        group->client_handle = 0x6000;
        top = std::make_unique<epoc::top_canvas>(client, scr, group.get());
        auto owned = std::make_unique<test_canvas>(client, scr, top.get(), 0x7000);
        canvas = owned.get();
        window_handle = client->add_object(std::move(owned));
        session_handle = m.kern().add_handle_for_thread(m.thr, session, kernel::owner_thread);
        // The session record, the word naming it, and the window object naming both.
        const std::uint32_t record[3] = {0, 0, session_handle};
        write(0x100, record, sizeof(record));
        const std::uint32_t slot = m.data + 0x100;
        write(0x110, &slot, 4);
        const std::uint32_t object[2] = {window_handle, m.data + 0x110};
        write(0x120, object, sizeof(object));
    }
    ~egl_world() { m.winserv->redraw_scheduler = nullptr; }

    // Active, with its whole area visible, so that a redraw of it can be scheduled.
    void show_window() {
        canvas->flags |= epoc::window_flag_active;
        canvas->visible_region.add_rect(canvas->absolute_rect());
    }

    egl_controller &egl() { return *dispatch::get_egl_controller(m.sys()); }
    std::uint64_t thread_id() { return m.thr->unique_id(); }
    std::uint32_t take_egl_error() { return egl().pop_egl_error(thread_id()); }

    void write(std::uint32_t offset, const void *data, std::uint32_t size) {
        EXPECT_TRUE(m.pr->get_memory().write(m.data + offset, data, size));
    }
    // A host view of guest data at the offset.
    template <typename T> T *host(std::uint32_t offset) {
        return reinterpret_cast<T *>(m.pr->resolve_range(m.data + offset, sizeof(T), true));
    }
    // The guest span of data at the offset, as the dispatch bridge hands a pointer over.
    template <typename T> guest_span<T> span(std::uint32_t offset) { return guest_span<T>(m.pr, m.data + offset); }
    guest_span<utils::window_client_interface> window_object() { return span<utils::window_client_interface>(0x120); }

    // A result word in guest data that holds the host value for the call and copies what the call
    // wrote back into it at the end of the expression.
    struct result_word {
        int &host;
        guest_span<int> word;
        ~result_word() {
            if (const std::optional<int> value = word.read()) {
                host = *value;
            }
        }
        operator guest_span<int>() const { return word; }
    };
    result_word out(int &host, std::uint32_t offset = 0xA00) {
        const guest_span<int> word = span<int>(offset);
        EXPECT_TRUE(word.write(host));
        return result_word{host, word};
    }

    // A guest attribute list at the offset; its address.
    ptr<const int> attributes(std::uint32_t offset, const std::vector<int> &list) {
        write(offset, list.data(), static_cast<std::uint32_t>(list.size() * 4));
        return ptr<const int>(m.data + offset);
    }

    // Makes the context current on the calling thread with the surface as draw and read
    // surface, as eglMakeCurrent does.
    bool make_current(std::uint32_t context, std::uint32_t surface) {
        egl_controller &c = egl();
        dispatch::egl_surface *s = c.get_surface(surface);
        if (!c.make_current(thread_id(), context, s, s)) {
            return false;
        }
        if (dispatch::egl_context *ctx = c.get_context(context)) {
            c.attach_surfaces(ctx, s, surface, s, surface);
        }
        return true;
    }

    // Before the machine, whose teardown frees what the EGL state holds on it.
    recording_graphics_driver driver;
    dispatch_machine m;
    recording_redraw_scheduler redraws;
    epoc::screen *scr = nullptr;
    service::session *session = nullptr;
    epoc::window_server_client *client = nullptr;
    std::unique_ptr<epoc::window> group;
    std::unique_ptr<epoc::top_canvas> top;
    test_canvas *canvas = nullptr;
    std::uint32_t window_handle = 0;
    std::uint32_t session_handle = 0;
};

}  // namespace ulmaro::test

// Random command buffers to a window-server client that holds live objects of every kind the
// server makes, through a real session and message: no record may be read past the buffer, no
// freed object reached, and every request ends answered or pending. The bytes "SELF" stand for
// the handle of the client itself, which is only known once the session exists; server-level
// commands name the objects by their handles and the window groups by their ids. An object the
// inputs freed comes back under a new handle (the counter in its upper half moves on), so the
// handles the objects first had stand for the handles they have now.

#include "fuzz_support.h"
#include "services/framework/ipc_context.h"
#include "services/window/graphic_context.h"
#include "services/window/screen_device.h"
#include "services/window/window_group.h"
#include "support/window_server_machine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

constexpr std::size_t max_input = 1 << 16;

struct harness {
    harness() {
        client = machine.connect(&session);
        fuzz::require(client != nullptr, "the session connects");
        epoc::screen *scr = machine.server->get_screens();
        fuzz::require(scr != nullptr, "the server has a screen");
        // One slot per kind; the inputs may free any of them.
        const auto stand_in = [this] { return std::make_unique<test::ws_stand_in>(client); };
        makers = {stand_in, stand_in, stand_in,
            [this, scr] { return std::make_unique<epoc::window_group>(client, scr, scr->root.get(), 0x1000); },
            [this, scr] { return std::make_unique<epoc::window_group>(client, scr, scr->root.get(), 0x2000); },
            [this, scr] { return std::make_unique<epoc::screen_device>(client, scr, 0x3000); },
            [this] { return std::make_unique<epoc::graphic_context>(client, nullptr); },
            [this, scr] {
                return std::make_unique<epoc::window>(client, scr, scr->root.get(), epoc::window_kind::client);
            }};
        handles.assign(makers.size(), 0);
    }

    // Every slot holds a live object again.
    void restock() {
        for (std::size_t i = 0; i < makers.size(); i++) {
            if (!handles[i] || !client->get_object(handles[i])) {
                handles[i] = client->add_object(makers[i]());
            }
        }
        if (first_handles.empty()) {
            first_handles = handles;
        }
    }

    // Objects the input created go again, so that inputs do not pile them up.
    void drop_created() {
        for (std::uint32_t index = 1; client->object_count() > makers.size(); index++) {
            const bool kept = std::any_of(handles.begin(), handles.end(),
                [index](std::uint32_t handle) { return (handle & 0xFFFF) == index; });
            if (const std::uint32_t handle = client->handle_in_slot(index); !kept && handle) {
                client->delete_object(handle);
            }
        }
    }

    test::window_server_machine machine;
    service::session *session = nullptr;
    epoc::window_server_client *client = nullptr;
    std::vector<std::function<std::unique_ptr<epoc::window_client_obj>()>> makers;
    std::vector<std::uint32_t> handles;
    std::vector<std::uint32_t> first_handles;
};

harness &the_harness() {
    static harness *h = new harness();
    return *h;
}

void replace_word(std::string &bytes, const std::string &marker, std::uint32_t value) {
    for (std::size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 4)) {
        std::memcpy(bytes.data() + at, &value, 4);
    }
}

std::string with_live_handles(std::string bytes, const harness &h) {
    replace_word(bytes, "SELF", h.client->self_handle());
    for (std::size_t i = 0; i < h.handles.size(); i++) {
        if (h.handles[i] != h.first_handles[i]) {
            replace_word(bytes, std::string(reinterpret_cast<const char *>(&h.first_handles[i]), 4), h.handles[i]);
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > max_input) {
        return 0;
    }
    harness &h = the_harness();
    h.restock();
    test::ws_buffer buffer;
    buffer.bytes = with_live_handles(std::string(reinterpret_cast<const char *>(data), size), h);
    h.machine.used = 0;
    h.machine.run(h.session, buffer);
    fuzz::require(h.machine.server->get_client(h.session->unique_id()) == h.client, "the client survives any buffer");
    // Creation commands may add objects; the table never holds more than the handles can name.
    fuzz::require(h.client->object_count() <= epoc::max_client_objects, "the object table stays bounded");
    h.drop_created();
    // The queues stay within their bound however the buffer asks for events.
    fuzz::require(h.client->events.size() <= epoc::event_queue_hard_cap, "the event queue stays bounded");
    return 0;
}

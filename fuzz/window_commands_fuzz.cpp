// Random command buffers to a window-server client that holds a few stand-in objects, through
// a real session and message: no record may be read past the buffer, no freed object reached,
// and every request ends answered or pending. The bytes "SELF" stand for the handle of the
// client itself, which is only known once the session exists.

#include "fuzz_support.h"
#include "services/framework/ipc_context.h"
#include "support/window_server_machine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

using namespace ulmaro;

namespace {

constexpr std::size_t stand_in_count = 3;
constexpr std::size_t max_input = 1 << 16;

struct harness {
    harness() {
        client = machine.connect(&session);
        fuzz::require(client != nullptr, "the session connects");
    }

    // Every stand-in slot holds an object again, as the inputs may free them.
    void restock() {
        while (client->object_count() < stand_in_count) {
            client->add_object(std::make_unique<test::ws_stand_in>(client));
        }
    }

    test::window_server_machine machine;
    service::session *session = nullptr;
    epoc::window_server_client *client = nullptr;
};

harness &the_harness() {
    static harness *h = new harness();
    return *h;
}

std::string with_self_handle(std::string bytes, std::uint32_t self) {
    const std::string marker = "SELF";
    for (std::size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 4)) {
        std::memcpy(bytes.data() + at, &self, 4);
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
    buffer.bytes = with_self_handle(std::string(reinterpret_cast<const char *>(data), size), h.client->self_handle());
    h.machine.used = 0;
    h.machine.run(h.session, buffer);
    fuzz::require(h.machine.server->get_client(h.session->unique_id()) == h.client, "the client survives any buffer");
    fuzz::require(h.client->object_count() <= stand_in_count, "no object appears from nowhere");
    // The queues stay within their bound however the buffer asks for events.
    fuzz::require(h.client->events.size() <= epoc::event_queue_hard_cap, "the event queue stays bounded");
    return 0;
}

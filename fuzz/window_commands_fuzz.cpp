// Random command buffers to a window-server client that holds live objects of every kind the
// server makes, through a real session and message: no record may be read past the buffer, no
// freed object reached, and every request ends answered or pending. The bytes "SELF" stand for
// the handle of the client itself, which is only known once the session exists; server-level
// commands name the objects by their handles and the window groups by their ids. An object the
// inputs freed comes back under a new handle (the counter in its upper half moves on), so the
// handles the objects first had stand for the handles they have now.
//
// There is no font and bitmap server, as on a device where none has started: window server
// bitmaps are guest records the guest keeps itself. A global guest chunk holds a copy of the
// input at its start, with nothing mapped after it; "CHNK" stands for the guest address of the
// copy of the bytes right after the marker, so a record can follow the handle that names it.
// One stocked window server bitmap is the record at the start of the chunk. "BUFA" likewise
// stands for the guest address of the bytes after it in the buffer itself, which the client's
// memory holds, so that a descriptor can follow the field that names it (messages to window
// groups). The client is a 1.0 client of the newest
// graphics context numbering; its redraw-storing window and the context draw, and after every
// input the screen is composed.

#include "fuzz_support.h"
#include "drivers/graphics/command_builder.h"
#include "kernel/chunk.h"
#include "services/framework/ipc_context.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/screen/screen.h"
#include "services/window/screen/screen_device.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/tree/window_group.h"
#include "services/window/bitmap/wsbitmap.h"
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
// A 1.0 client of build 0x98.
constexpr std::uint32_t client_version = 0x00980001;
constexpr std::uint32_t chunk_size = 2 * max_input;
// The slot of the first window group, under whose top canvas the drawn window hangs.
constexpr std::size_t group_slot = 3;
// The slot of the redraw-storing window.
constexpr std::size_t canvas_slot = 7;

struct harness {
    harness() {
        client = machine.connect(&session, client_version);
        fuzz::require(client != nullptr, "the session connects");
        scr = machine.server->get_screens();
        fuzz::require(scr != nullptr, "the server has a screen");
        kernel_system &kern = *machine.machine.kern;
        chunk = kern.create<kernel::chunk>(kern.get_memory_system(), nullptr, "fuzz bitmaps", 0, chunk_size,
            chunk_size, 3, kernel::chunk_type::normal, kernel::chunk_access::global, kernel::chunk_named);
        fuzz::require(chunk && chunk->host_base(), "the bitmap chunk exists");
        // One slot per kind; the inputs may free any of them.
        const auto stand_in = [this] { return std::make_unique<test::ws_stand_in>(client); };
        makers = {stand_in, stand_in, stand_in,
            [this] { return std::make_unique<epoc::window_group>(client, scr, scr->root.get(), 0x1000); },
            [this] { return std::make_unique<epoc::window_group>(client, scr, scr->root.get(), 0x2000); },
            [this] { return std::make_unique<epoc::screen_device>(client, scr, 0x3000); },
            [this] { return std::make_unique<epoc::graphic_context>(client, nullptr); },
            [this] {
                // Under the first group's top canvas while it lives, else cut off at the root.
                auto *group = dynamic_cast<epoc::window_group *>(client->get_object(handles[group_slot]));
                epoc::window *parent = group && group->top ? static_cast<epoc::window *>(group->top.get())
                                                           : scr->root.get();
                return std::make_unique<epoc::redraw_msg_canvas>(client, scr, parent, 12, 0x4000);
            },
            [this] { return std::make_unique<epoc::wsbitmap>(client, chunk->base(nullptr), nullptr); }};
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
    epoc::screen *scr = nullptr;
    kernel::chunk *chunk = nullptr;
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

// Each marker becomes the guest address of the bytes after it in a copy of the input at `base`.
void replace_address_markers(std::string &bytes, const std::string &marker, std::uint32_t base) {
    for (std::size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 4)) {
        const auto address = static_cast<std::uint32_t>(base + at + 4);
        std::memcpy(bytes.data() + at, &address, 4);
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
    std::uint8_t *chunk = h.chunk->host_base();
    std::memset(chunk, 0, chunk_size);
    std::memcpy(chunk, data, size);
    test::ws_buffer buffer;
    buffer.bytes = with_live_handles(std::string(reinterpret_cast<const char *>(data), size), h);
    replace_address_markers(buffer.bytes, "CHNK", h.chunk->base(nullptr));
    // The buffer is the first thing written into the client's memory.
    replace_address_markers(buffer.bytes, "BUFA", h.machine.base);
    h.machine.used = 0;
    h.machine.run(h.session, buffer);
    fuzz::require(h.machine.server->get_client(h.session->unique_id()) == h.client, "the client survives any buffer");
    // Creation commands may add objects; the table never holds more than the handles can name.
    fuzz::require(h.client->object_count() <= epoc::max_client_objects, "the object table stays bounded");
    h.drop_created();
    // The queues stay within their bound however the buffer asks for events.
    fuzz::require(h.client->events.size() <= epoc::event_queue_hard_cap, "the event queue stays bounded");
    for (const std::size_t slot : {group_slot, group_slot + 1}) {
        if (auto *group = dynamic_cast<epoc::window_group *>(h.client->get_object(h.handles[slot]))) {
            fuzz::require(group->messages.size() <= epoc::window_group::max_queued_messages &&
                              group->queued_message_bytes <= epoc::window_group::max_queued_message_bytes,
                "a group's messages stay bounded");
        }
    }
    if (auto *canvas = dynamic_cast<epoc::canvas_base *>(h.client->get_object(h.handles[canvas_slot]))) {
        fuzz::require(canvas->stored_drawing_bytes() <= epoc::canvas_base::max_stored_drawing_bytes,
            "a window's drawing stays bounded");
        fuzz::require(canvas->size.x <= epoc::canvas_base::max_side && canvas->size.y <= epoc::canvas_base::max_side,
            "a window's extent stays bounded");
    }
    // What the window keeps is composed, bitmaps and all.
    h.scr->flags |= epoc::screen_flag_full_redraw;
    drivers::graphics_command_builder frame;
    h.scr->redraw(nullptr, frame, true);
    return 0;
}

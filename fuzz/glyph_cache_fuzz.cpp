// The font and bitmap server's glyph caches under random requests and a guest that writes into
// them: two sessions (each in the address mode its connect picks) have glyphs of DejaVu Sans
// rasterised at an ordinary and at a huge size, whose entries fill the 2 MiB shared heap in a few
// dozen, so that entries are replaced and evicted all the time; between requests the guest
// rewrites slot words, entry words (their last-access values among them), the offset-mode list
// and the absolute-mode chain, and sessions end and come back. Every glyph is made or refused
// with -4, an absolute-mode answer names an entry of the code asked for, every slot holds a live
// entry of its own, and once every session has ended the heap holds what it held before: the
// server follows and frees only its own blocks. In a fuzz build the oracle is armed for the whole
// input, the sessions' ends included.
//
// The input is a run of 4-byte records: an operation, then three bytes it reads.

#include "fuzz_support.h"
#include "kernel/chunk.h"
#include "kernel/session.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/font.h"
#include "services/fbs/requests/glyph_cache.h"
#include "services/framework/chunk_allocator.h"
#include "services/framework/typical_server.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

using namespace ulmaro;

namespace {

constexpr std::size_t max_input = 1 << 12;
constexpr std::int32_t status_pending = static_cast<std::int32_t>(0x80000001);
constexpr std::uint32_t build_offset_mode = 0x00640004;
constexpr std::uint32_t build_absolute_mode = 0x00000004;
constexpr std::int32_t arg_des8 = 4;
constexpr std::int32_t arg_desc8 = 6;

struct harness {
    harness()
        : machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, &io) {
        const std::filesystem::path drive = fuzz::scratch_folder() / "c";
        std::filesystem::create_directories(drive);
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        fuzz::require(io.mount_host_dir(drive_c, drive_media::physical, internal, drive.string()), "C: mounts");
        service::install_framework(*machine.kern);
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        base = machine.make_data(pr, 0x1000);
        server = machine.kern->create<fbs_server>(nullptr);
        // The first session starts the server; then only the one face is in the store.
        client first;
        open_session(first, false);
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        const std::vector<std::uint8_t> face(std::istreambuf_iterator<char>(in), {});
        server->font_store = font_store{};
        fuzz::require(server->font_store.add_font_file(face, epoc::adapter::font_file_adapter_kind::freetype, false),
            "DejaVu Sans loads");
        close(first);
        baseline = active_blocks();
    }

    std::int32_t send(service::session *session, std::int32_t function, const kernel::ipc_arg &args) {
        pr->get_memory().write_value(base, status_pending);
        fuzz::require(machine.become(thr), "the client runs");
        fuzz::require(session->send_receive_sync(function, args, base) == 0, "the request is sent");
        server->process_accepted_msg();
        std::int32_t code = 0;
        pr->get_memory().read_value(base, code);
        fuzz::require(code != status_pending, "every request is answered");
        return code;
    }

    struct client {
        service::session *session = nullptr;
        fbscli *cli = nullptr;
        bool absolute = false;
        // The font argument of the two sizes.
        std::array<std::uint32_t, 2> fonts{};
    };

    void open_session(client &c, bool absolute) {
        c.absolute = absolute;
        c.session = machine.kern->create<service::session>(server, 0);
        fuzz::require(send(c.session, service::connect_function,
                          kernel::ipc_arg(absolute ? build_absolute_mode : build_offset_mode, 0)) == 0,
            "the session connects");
        fuzz::require(send(c.session, 0, kernel::ipc_arg()) > 0, "the session has its key");
        c.cli = static_cast<fbscli *>(server->find_session(c.session->unique_id()));
    }

    // A session with the face at both sizes.
    void open(client &c, bool absolute) {
        open_session(c, absolute);
        const std::array<std::int32_t, 2> heights = {16, 400};
        for (std::size_t i = 0; i < heights.size(); i++) {
            font_spec spec;
            spec.set_name(u"DejaVu Sans");
            spec.height = heights[i];
            spec.flags = typeface_proportional;
            pr->get_memory().write(base + 0x100, &spec, sizeof(spec));
            const std::uint32_t in[2] = {sizeof(spec) | (1u << 28), base + 0x100};
            pr->get_memory().write(base + 0x40, in, sizeof(in));
            const std::uint32_t out[3] = {2u << 28, sizeof(font_info), base + 0x200};
            pr->get_memory().write(base + 0x50, out, sizeof(out));
            fuzz::require(send(c.session, 35, kernel::ipc_arg(base + 0x40, base + 0x50, arg_desc8 | (arg_des8 << 3))) == 0,
                "the font is found");
            font_info info;
            pr->get_memory().read(base + 0x200, &info, sizeof(info));
            c.fonts[i] = absolute ? server->shared_chunk->base(nullptr) + static_cast<std::uint32_t>(info.address_offset)
                                  : info.handle;
        }
    }

    void close(client &c) {
        if (c.session) {
            send(c.session, kernel::disconnect_function, kernel::ipc_arg());
            machine.kern->destroy(c.session);
            c = client{};
        }
    }

    void rasterize(client &c, std::uint32_t code, bool huge) {
        const std::int32_t answer = send(c.session, 25, kernel::ipc_arg(c.fonts[huge ? 1 : 0], code, 0, 0));
        fuzz::require(answer >= 0 || answer == -4, "a glyph is made or refused for memory");
        if (c.absolute && answer > 0) {
            const std::uint8_t *entry =
                server->shared_chunk_base + (static_cast<std::uint32_t>(answer) - server->shared_chunk->base(nullptr));
            std::uint32_t held = 0;
            std::memcpy(&held, entry, 4);
            fuzz::require(held == code, "the answer names an entry of the code asked for");
        }
    }

    // The guest writes a word: into one of the session's slots, an entry a slot names, the
    // offset-mode list or the absolute-mode chain.
    void scribble(const client &c, std::uint8_t where, std::uint8_t pick, std::uint8_t value) {
        const std::uint32_t word = value * 0x01010101u ^ (pick << 8);
        std::uint8_t *at = nullptr;
        const session_glyph_cache *cache = c.cli ? c.cli->glyph_cache.get() : nullptr;
        switch (where % 4) {
        case 0:
            if (cache && cache->slots.storage()) {
                at = cache->slots.storage() + (pick % cache->slots.count()) * 4;
            }
            break;
        case 1:
            if (cache) {
                for (std::uint32_t i = 0; i < cache->slots.count() && !at; i++) {
                    if (std::uint8_t *entry = cache->slots.get((pick + i) % cache->slots.count())) {
                        at = entry + 4 * (value % 12);
                    }
                }
            }
            break;
        case 2:
            at = server->session_cache_list ? server->session_cache_list + (pick % 512) * 4 : nullptr;
            break;
        default:
            at = server->session_cache_link;
            break;
        }
        if (at) {
            std::memcpy(at, &word, 4);
        }
    }

    // Every entry a slot holds is a live block of the heap, held by that one slot.
    void check_entries(const std::array<client, 2> &clients) const {
        std::set<std::uint64_t> live;
        const epoc::chunk_allocator &heap = *server->shared_chunk_allocator;
        for (const auto &block : heap.blocks) {
            if (block.active) {
                live.insert(block.offset);
            }
        }
        std::set<const std::uint8_t *> held;
        for (const client &c : clients) {
            const session_glyph_cache *cache = c.cli ? c.cli->glyph_cache.get() : nullptr;
            for (std::uint32_t i = 0; cache && i < cache->slots.count(); i++) {
                if (const std::uint8_t *entry = cache->slots.get(i)) {
                    fuzz::require(live.contains(static_cast<std::uint64_t>(entry - heap.base)), "a slot holds a live block");
                    fuzz::require(held.insert(entry).second, "no two slots hold one entry");
                }
            }
        }
    }

    std::size_t active_blocks() const {
        std::size_t count = 0;
        for (const auto &block : server->shared_chunk_allocator->blocks) {
            count += block.active ? 1 : 0;
        }
        return count;
    }

    io_system io;
    test::kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t base = 0;
    fbs_server *server = nullptr;
    std::size_t baseline = 0;
};

harness &the_harness() {
    static harness *h = new harness();
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > max_input) {
        return 0;
    }
    harness &h = the_harness();
    const fuzz::armed_oracle armed;
    std::array<harness::client, 2> clients;
    h.open(clients[0], false);
    h.open(clients[1], true);
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        const std::uint8_t op = data[at];
        harness::client &c = clients[op >> 7];
        switch (op & 3) {
        case 0:
        case 1:
            // Printable codes and glyph indices (bit 31), at either size.
            h.rasterize(c, (data[at + 3] & 1) ? 0x80000000u | (data[at + 1] | (data[at + 2] & 7) << 8)
                                               : 0x20u + data[at + 1] % 0x5F,
                (op & 1) != 0);
            break;
        case 2:
            h.scribble(c, data[at + 1], data[at + 2], data[at + 3]);
            break;
        default: {
            const bool absolute = c.absolute;
            h.close(c);
            h.open(c, absolute);
            break;
        }
        }
    }
    h.check_entries(clients);
    for (harness::client &c : clients) {
        h.close(c);
    }
    fuzz::require(h.active_blocks() == h.baseline, "ended sessions leave the heap as it was");
    return 0;
}

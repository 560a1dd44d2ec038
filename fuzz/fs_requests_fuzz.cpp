// Random lengths, positions and descriptor sizes for the file server's read (34), write (35),
// read section (70), packed directory read (51) and session path (14), sent through a real
// session: descriptors may run up to and past the end of the client's memory, where an unmapped
// page follows. No request may touch memory outside what the descriptor names, every request is
// answered, and the session path completes with 0 only when the path is in the descriptor
// (otherwise with -9 or -38, the descriptor as it was). In a fuzz build the oracle is armed for
// the whole input: no request completes with success after a write into the client failed.
//
// The input is a run of 16-byte records: the request (its low 3 bits pick one of the five), flag
// bits, the descriptor's maximum length, its current length, how far its data reaches past the
// end of the client's memory, then the length and position arguments.

#include "fuzz_support.h"
#include "kernel/session.h"
#include "services/framework/typical_server.h"
#include "services/fs/fs_server.h"
#include "services/fs/fs_server_client.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace ulmaro;

namespace {

constexpr std::size_t max_input = 1 << 14;
constexpr std::uint32_t data_size = 0x10000;
constexpr std::int32_t status_pending = static_cast<std::int32_t>(0x80000001);

// Flag bits of a record.
constexpr std::uint8_t packed_position = 1;
constexpr std::uint8_t data_at_the_end = 2;
constexpr std::uint8_t wide_position = 4;

struct record {
    std::uint8_t request;
    std::uint8_t flags;
    std::uint16_t max_length;
    std::uint16_t length;
    std::uint16_t overhang;
    std::int32_t length_argument;
    std::int32_t position_argument;
};
static_assert(sizeof(record) == 16);

struct harness {
    harness() : machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, &io) {
        const std::filesystem::path drive = fuzz::scratch_folder() / "c";
        std::filesystem::create_directories(drive / "dir");
        for (const char *name : {"dir/a.txt", "dir/second-file.bin", "section.bin"}) {
            const std::string contents(300, 'f');
            fuzz::scratch_file(std::string("c/") + name, reinterpret_cast<const std::uint8_t *>(contents.data()),
                contents.size());
        }
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        fuzz::require(io.mount_host_dir(drive_c, drive_media::physical, internal, drive.string()), "C: mounts");
        service::install_framework(*machine.kern);
        pr = machine.make_process("client");
        thr = machine.make_thread(pr, "client");
        machine.start(thr);
        base = machine.make_data(pr, data_size);
        server = machine.kern->create<fs_server>(nullptr);
        session = machine.kern->create<service::session>(server, 0);
        fuzz::require(send(service::connect_function, kernel::ipc_arg(0x00010002, 0)) == 0, "the session connects");
        file = open_file();
        session_path = read_session_path();
    }

    std::int32_t send(std::int32_t function, const kernel::ipc_arg &args) {
        const std::uint32_t status = base;
        pr->get_memory().write_value(status, status_pending);
        fuzz::require(session->send_receive_sync(function, args, status) == 0, "the request is sent");
        server->process_accepted_msg();
        std::int32_t code = 0;
        pr->get_memory().read_value(status, code);
        return code;
    }

    // A descriptor over the data area: at its start, or reaching past the client's memory.
    std::uint32_t descriptor(const record &r) {
        const std::uint32_t header_at = base + 0x10;
        const std::uint32_t end = base + data_size;
        const std::uint32_t max = r.max_length;
        const std::uint32_t data_at = (r.flags & data_at_the_end) ? end + r.overhang % 64 - std::min(max, 0x8000u)
                                                                  : base + 0x100;
        const std::uint32_t header[3] = {std::uint32_t{r.length} | (2u << 28), max, data_at};
        pr->get_memory().write(header_at, header, sizeof(header));
        return header_at;
    }

    std::uint32_t text(const std::u16string &value) {
        const std::uint32_t at = base + 0x40;
        const std::uint32_t data = base + 0x60;
        pr->get_memory().write(data, value.data(), static_cast<std::uint32_t>(value.size() * 2));
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(value.size()) | (1u << 28), data};
        pr->get_memory().write(at, header, sizeof(header));
        return at;
    }

    std::uint32_t open_file() {
        const std::uint32_t out = base + 0x20;
        const std::uint32_t header[3] = {4 | (2u << 28), 4, base + 0x30};
        pr->get_memory().write(out, header, sizeof(header));
        const std::int32_t result = send(32, kernel::ipc_arg(text(u"C:\\work.bin"), 0x202, 0, out, 7 | (4 << 9)));
        fuzz::require(result == 0, "the work file opens");
        std::uint32_t handle = 0;
        pr->get_memory().read_value(base + 0x30, handle);
        return handle;
    }

    std::uint32_t open_listing() {
        const std::uint32_t out = base + 0x20;
        const std::uint32_t header[3] = {4 | (2u << 28), 4, base + 0x30};
        pr->get_memory().write(out, header, sizeof(header));
        const std::uint32_t uids = base + 0x3000;
        const std::uint32_t uid_header[3] = {12 | (2u << 28), 12, base + 0x3010};
        pr->get_memory().write(uids, uid_header, sizeof(uid_header));
        const std::int32_t result = send(49, kernel::ipc_arg(text(u"C:\\dir\\"), 0, uids, out, 7 | (6 << 6) | (4 << 9)));
        fuzz::require(result == 0, "the listing opens");
        std::uint32_t handle = 0;
        pr->get_memory().read_value(base + 0x30, handle);
        return handle;
    }

    // The session path, read into a descriptor with room for it.
    std::u16string read_session_path() {
        const std::uint32_t at = base + 0x200;
        const std::uint32_t header[2] = {3u << 28, 256};
        pr->get_memory().write(at, header, sizeof(header));
        fuzz::require(send(14, kernel::ipc_arg(at, 5)) == 0, "the session path is read");
        std::uint32_t length = 0;
        pr->get_memory().read_value(at, length);
        std::u16string path((length & 0xFFFFFF), u'\0');
        pr->get_memory().read(at + 8, path.data(), static_cast<std::uint32_t>(path.size() * 2));
        return path;
    }

    // The session path into a 16-bit descriptor over the data area: the answer is whole, or the
    // request fails and the descriptor keeps its length.
    void ask_session_path(const record &r) {
        const std::uint32_t header_at = descriptor(r);
        std::uint32_t header[3];
        pr->get_memory().read(header_at, header, sizeof(header));
        const std::int32_t code = send(14, kernel::ipc_arg(header_at, 5));
        answered(code);
        std::uint32_t info = 0;
        pr->get_memory().read_value(header_at, info);
        if (code != 0) {
            fuzz::require(code == -9 || code == -38, "an answer that is not written fails with -9 or -38");
            fuzz::require(info == header[0], "a failed answer leaves the descriptor's length");
            return;
        }
        fuzz::require((info & 0xFFFFFF) == session_path.size(), "a delivered path has its length");
        std::u16string got(session_path.size(), u'\0');
        fuzz::require(pr->get_memory().read(header[2], got.data(), static_cast<std::uint32_t>(got.size() * 2)),
            "a delivered path lies in mapped memory");
        fuzz::require(got == session_path, "a delivered path is the session path");
    }

    void run(const record &r) {
        const std::int32_t position = (r.flags & wide_position) ? r.position_argument : r.position_argument % 4096;
        if ((r.request & 7) >= 4) {
            ask_session_path(r);
            return;
        }
        switch (r.request & 3) {
        case 0: {
            std::uint32_t position_slot = static_cast<std::uint32_t>(position);
            std::int32_t function = 34;
            std::int32_t flags = 4;
            if (r.flags & packed_position) {
                const std::int64_t wide = position;
                pr->get_memory().write(base + 0x3100, &wide, 8);
                const std::uint32_t header[3] = {8 | (2u << 28), 8, base + 0x3100};
                pr->get_memory().write(base + 0x3120, header, sizeof(header));
                position_slot = base + 0x3120;
                function |= 0x40000;
                flags |= 6 << 6;
            }
            answered(send(function, kernel::ipc_arg(descriptor(r), static_cast<std::uint32_t>(r.length_argument),
                                         position_slot, file, flags)));
            break;
        }
        case 1:
            answered(send(35, kernel::ipc_arg(descriptor(r), static_cast<std::uint32_t>(r.length_argument),
                                  static_cast<std::uint32_t>(position), file, 6)));
            break;
        case 2:
            answered(send(70, kernel::ipc_arg(descriptor(r), text(u"C:\\section.bin"), static_cast<std::uint32_t>(position),
                                  static_cast<std::uint32_t>(r.length_argument), 4 | (7 << 3))));
            break;
        default: {
            const std::uint32_t listing = open_listing();
            answered(send(51, kernel::ipc_arg(descriptor(r), 0, 0, listing, 0)));
            send(27, kernel::ipc_arg(0, 0, 0, listing, 0));
            break;
        }
        }
    }

    static void answered(std::int32_t code) {
        fuzz::require(code != status_pending, "every request is answered");
        fuzz::require(code <= 0, "requests answer 0 or an error");
    }

    // The kernel keeps the file system: it is made first.
    io_system io;
    test::kernel_machine machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t base = 0;
    fs_server *server = nullptr;
    service::session *session = nullptr;
    std::uint32_t file = 0;
    std::u16string session_path;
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
    for (std::size_t at = 0; at + sizeof(record) <= size; at += sizeof(record)) {
        record r;
        std::memcpy(&r, data + at, sizeof(r));
        h.run(r);
    }
    // The work file starts every input at the same size.
    ulmaro::file *f = h.server->get_file(h.session->unique_id(), h.file);
    fuzz::require(f != nullptr, "the work file stays open");
    fuzz::require(f->size() < 0x40000000, "no write grows a file to 1 GB");
    f->resize(512);
    return 0;
}

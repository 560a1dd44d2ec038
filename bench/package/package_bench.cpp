// The package registry beside references: loading 10,000 registry files into records, beside
// listing and reading the same files without decoding them; and the registry server's list of
// a 5,000-file package (measured, then written, into the client's descriptor), beside one pass
// of a growable buffer writing the same bytes. The reference bytes are checked equal to the
// server's reply before anything is timed.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/scsu.h"
#include "common/stream.h"
#include "kernel/session.h"
#include "services/sisregistry/sisregistry_server.h"
#include "support/ipc_client.h"
#include "support/package_drives.h"
#include "utils/externalize.h"
#include "vfs/io_system.h"

using namespace ulmaro;

namespace {

// Four benchmarks form two pairs, and each pair shares one fixture that is built on first use and
// kept until the program ends. The first pair goes over the registry files that fill_registry
// stored, once through the loader and once as raw bytes. In the second pair, request sends a
// message to the server and runs its handler on the calling thread, while growable_files
// serialises the same record directly. The two results must match byte for byte, so a change to
// the record's layout has to be made on both sides.
constexpr int registry_records = 10000;
constexpr int package_files = 5000;

// Records come in pairs that share a uid: i = 6 and i = 7 both get 0x20000003, the even one as the
// installation and the odd one as an augmentation. The sid follows i itself, so it differs within
// a pair.
bool fill_registry(test::package_drives &made) {
    for (int i = 0; i < registry_records; i++) {
        manager::package_record r = test::make_package(0x20000000u + static_cast<std::uint32_t>(i / 2), u"Package",
            i % 2 ? manager::install_type_augmentation : manager::install_type_installation);
        r.sids = {0x30000000u + static_cast<std::uint32_t>(i)};
        r.files.resize(3);
        for (manager::file_description &f : r.files) {
            f.target = common::guest_path(u"c:\\sys\\bin\\package_file.exe");
        }
        made.packages.add_package(r, std::nullopt);
    }
    return true;
}

test::package_drives &registry() {
    static test::package_drives drives("bench_registry");
    // The static initialiser runs the filling once, on the first call and after drives exists; the
    // returned bool is there only to make that possible.
    static const bool filled = fill_registry(drives);
    (void)filled;
    return drives;
}

void load_registries(benchmark::State &state) {
    test::package_drives &d = registry();
    for (auto _ : state) {
        d.packages.load_registries();
        benchmark::DoNotOptimize(d.packages.packages_by_uid.size());
    }
    state.counters["records"] = static_cast<double>(d.packages.packages_by_uid.size());
}

// The same folders listed and the same files read whole, nothing decoded.
void read_registry_files(benchmark::State &state) {
    test::package_drives &d = registry();
    std::uint64_t files = 0;
    for (auto _ : state) {
        // Counted afresh in each pass, so the counter ends as the files of one pass and not the
        // sum over the iterations.
        files = 0;
        std::unique_ptr<directory> folders =
            d.io.open_directory(manager::packages::registry_root(drive_c), {}, include_dir);
        while (const std::optional<entry_info> folder = folders->get_next_entry()) {
            std::unique_ptr<directory> entries = d.io.open_directory(
                common::guest_path(common::add_path_u16(folder->full_path.text(), u"*.reg", true)), {}, include_file);
            while (const std::optional<entry_info> entry = entries->get_next_entry()) {
                std::unique_ptr<file> in = d.io.open_path(entry->full_path, read_mode | bin_mode);
                std::vector<std::uint8_t> bytes(in->size());
                in->read(bytes.data(), 1, static_cast<std::int32_t>(bytes.size()));
                in->close();
                benchmark::DoNotOptimize(bytes.data());
                files++;
            }
        }
    }
    state.counters["records"] = static_cast<double>(files);
}

// A registry server with one package of 5,000 files, a client with a subsession on it and a
// reply descriptor of 1 MiB.
struct files_reply {
    // Declared before client because members are destroyed in reverse order: the client's machine,
    // whose server was given a pointer to drives.packages, goes first.
    test::package_drives drives{"bench_files"};
    test::ipc_client client;
    service::session *session = nullptr;
    std::uint32_t status = 0;
    std::uint32_t reply = 0;
    std::uint32_t handle = 0;
    static constexpr std::uint32_t reply_room = 1u << 20;

    files_reply() {
        manager::package_record r = test::make_package(0x20001000, u"Many files");
        for (int i = 0; i < package_files; i++) {
            manager::file_description f;
            // The letter repeats every 26 files while index and length keep rising: file 27 is
            // file_b.dat with length 2700.
            f.target = common::guest_path(u"c:\\data\\many\\file_" + std::u16string(1, u'a' + i % 26) + u".dat");
            f.mime_type = u"application/octet-stream";
            f.length = static_cast<std::uint64_t>(i) * 100;
            f.index = static_cast<std::uint32_t>(i);
            f.operation = 1;
            r.files.push_back(f);
        }
        drives.packages.add_package(r, std::nullopt);
        auto *server = client.machine.kern->create<service::sisregistry_server>(nullptr, &drives.packages);
        session = client.machine.kern->create<service::session>(server, 0);
        client.send(session, service::connect_function, kernel::ipc_arg(1, 0));
        // The uid 0x20001000 in little-endian order. The length 4 is given because the first byte
        // is zero and would end a C string at once.
        const std::uint32_t uid_des = client.buffer8(std::string("\x00\x10\x00\x20", 4), 4);
        const std::uint32_t handle_des = client.buffer8(std::string(4, '\0'), 4);
        // Slots 0 and 3 hold descriptors, so the last argument carries a 4 at bit 0 and another at
        // bit 9, 0x804 together. The subsession handle comes back through slot 3.
        client.send(session, 0, kernel::ipc_arg(uid_des, 0, 0, handle_des, 4 | (4 << 9)));
        std::memcpy(&handle, client.contents<char>(handle_des).data(), 4);
        const std::uint32_t data = client.machine.make_data(client.pr, reply_room + 0x1000);
        // The descriptor's header sits just past the 1 MiB of data, in the extra 0x1000 bytes, so
        // a reply that fills the room does not overwrite it.
        reply = data + reply_room;
        // A pointer descriptor: type 2 in the top four bits with length 0 below it, then the
        // maximum length, then the address of the data.
        const std::uint32_t header[3] = {2u << 28, reply_room, data};
        client.pr->get_memory().write(reply, header, 12);
        status = client.alloc(8);
    }

    // Sends the files request and serves it; its completion code.
    std::int32_t request() {
        // The pending value is written before each send, so the completion of an earlier request
        // cannot be taken for this one. A request left uncompleted reads back as -2147483647,
        // which callers see as a failure.
        const std::uint32_t pending[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, pending, 8);
        session->send_receive_sync(47, kernel::ipc_arg(reply, 0, 0, handle, 4), status);
        // The handler runs here, on the calling thread, so the status can be read straight
        // afterwards and the serving is part of the measured time.
        session->get_server()->process_accepted_msg();
        return client.read(status);
    }
};

files_reply &files_fixture() {
    static files_reply made;
    return made;
}

// The reply's bytes in one pass through a growable buffer: the count, then each file.
std::string growable_files(const manager::package_record &r) {
    common::wo_growable_buf_stream out;
    // Copies the object's raw bytes, so the argument's type sets the width in the output. This is
    // why the count and the constant 1 below are made 32-bit explicitly.
    const auto put = [&](const auto &value) { out.write(&value, sizeof(value)); };
    const auto text = [&](const std::u16string &t) {
        // Twice the character count before compression, which leaves the low bit clear: the 24
        // characters of application/octet-stream give 48, however many bytes they pack into.
        epoc::write_cardinality(static_cast<std::uint32_t>(t.size() * 2), out);
        // Four bytes per character, twice the UTF-16 size, because SCSU can make some text longer
        // than its source.
        std::vector<std::uint8_t> packed(t.size() * 4);
        common::scsu_state scsu;
        const std::size_t size = common::scsu_compressor::compress(
            scsu, reinterpret_cast<const std::uint8_t *>(t.data()), t.size() * 2, packed.data(), packed.size());
        out.write(packed.data(), size);
    };
    put(static_cast<std::uint32_t>(r.files.size()));
    for (const manager::file_description &f : r.files) {
        text(f.target.text());
        text(f.mime_type);
        put(f.operation);
        put(f.operation_options);
        put(std::uint32_t{1});
        // Byte data sets the low bit, unlike the text above: a 16-byte hash gives 33, and an empty
        // one gives 1 with no bytes after it.
        epoc::write_cardinality(static_cast<std::uint32_t>(f.hash.data.size() * 2 + 1), out);
        out.write(f.hash.data.data(), f.hash.data.size());
        put(f.length);
        put(f.index);
        put(f.sid);
    }
    return out.content();
}

void sisregistry_files_reply(benchmark::State &state) {
    files_reply &f = files_fixture();
    if (f.request() != 0) {
        state.SkipWithError("the files request failed");
        return;
    }
    const std::string reference = growable_files(*f.drives.packages.package_by_uid(0x20001000, 0));
    if (f.client.contents<char>(f.reply) != reference) {
        state.SkipWithError("the reply differs from the reference bytes");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.request());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reference.size()));
}

void growable_buffer_files(benchmark::State &state) {
    const manager::package_record &r = *files_fixture().drives.packages.package_by_uid(0x20001000, 0);
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string bytes = growable_files(r);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

} // namespace

BENCHMARK(load_registries)->Unit(benchmark::kMillisecond);
BENCHMARK(read_registry_files)->Unit(benchmark::kMillisecond);
BENCHMARK(sisregistry_files_reply)->Unit(benchmark::kMicrosecond);
BENCHMARK(growable_buffer_files)->Unit(benchmark::kMicrosecond);

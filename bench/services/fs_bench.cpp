// The file server's request path beside what it stands on, in one run:
// - a request it answers with nothing but 0 (130), sent and served like bm_dispatch's trivial
//   session in framework_bench.cpp, beside one that answers the session path (14) into a
//   descriptor;
// - the resolution plus caging check of a guest path beside a plain copy of that path;
// - reads (34) of 4 KiB, 64 KiB and 1 MiB beside pread of the same sizes from the same file,
//   into host memory and into the same guest memory the request fills, each on a 64-byte
//   boundary;
// - packed listings (51) of a folder of 10,000 files beside opening each file, reading its 12
//   first bytes and closing it;
// - whether a path is open (63) with 10 and with 1,000 files open, beside a hash map lookup;
// - opening (30) and closing (28) a file with none, and with 1,000, other files open, the
//   host descriptors of those within the pool's share or 64 of them shared by all, beside a
//   host open and close;
// - the volume request (7) on a drive of none and of 200,000 files, and writes of 16 bytes that
//   grow a file and that overwrite it.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "services/fs/fs_server.h"
#include "services/fs/paths.h"
#include "support/server_rig.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;

namespace {

namespace fs = std::filesystem;

struct fs_rig : bench::server_rig<fs_server> {
    fs_rig() : server_rig(bench::rig_files{}, nullptr) {}
};

void bm_fs_noop_request(benchmark::State &state) {
    fs_rig rig;
    const kernel::ipc_arg args(1, 2, 0);
    for (auto _ : state) {
        rig.ss->send_receive_sync(130, args, rig.status);
        rig.svr->process_accepted_msg();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_noop_request);

void bm_fs_session_path(benchmark::State &state) {
    fs_rig rig;
    // A 16-bit buffer of 256 units after the status words.
    const std::uint32_t path = rig.status + 16;
    const std::uint32_t header[2] = {3u << 28, 256};
    rig.pr->get_memory().write(path, header, sizeof(header));
    const kernel::ipc_arg args(path, 5);
    for (auto _ : state) {
        rig.ss->send_receive_sync(14, args, rig.status);
        rig.svr->process_accepted_msg();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_session_path);

const common::guest_path session_path(u"C:\\Private\\10203040\\");
const common::guest_path given(u"Data\\Saves\\..\\Saves\\slot1.dat");

void bm_fs_resolve_and_cage(benchmark::State &state) {
    fs_rig rig;
    for (auto _ : state) {
        const std::optional<common::guest_path> path = epoc::make_absolute_path(session_path, given);
        benchmark::DoNotOptimize(epoc::check_data_caging(*path, rig.pr, epoc::write_policy_set()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_resolve_and_cage);

void bm_guest_path_copy(benchmark::State &state) {
    for (auto _ : state) {
        common::guest_path copy = given;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_guest_path_copy);

constexpr std::uint32_t read_room = 1 << 20;
constexpr std::uint32_t file_count = 10000;

// Drive C: over a scratch folder, a server on it, and a client with room for 1 MiB reads.
struct drive_rig {
    explicit drive_rig(std::size_t descriptors = 0)
        : folder(fs::temp_directory_path() / ("ulmaro-fs-bench-" + std::to_string(getpid())))
        , prepared(prepare(folder, io, descriptors))
        , rig(bench::rig_files{&io, 2 * read_room + 0x10000}, nullptr) {}
    ~drive_rig() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static bool prepare(const fs::path &folder, io_system &io, std::size_t descriptors) {
        fs::create_directories(folder);
        io.init();
        io.add_file_system(std::make_shared<physical_file_system>(epoc94, "",
            descriptors ? std::make_shared<host_descriptor_pool>(descriptors) : host_descriptor_pool::process_pool()));
        return io.mount_host_dir(drive_c, drive_media::physical, internal, folder.string());
    }

    std::int32_t send(std::int32_t function, const kernel::ipc_arg &args) {
        rig.ss->send_receive_sync(function, args, rig.status);
        rig.svr->process_accepted_msg();
        std::int32_t code = 0;
        rig.pr->get_memory().read_value(rig.status, code);
        return code;
    }
    // A TPtr at `at` over `max` bytes of data right after it.
    std::uint32_t buffer(std::uint32_t at, std::uint32_t length, std::uint32_t max) {
        const std::uint32_t header[3] = {length | (2u << 28), max, at + 12};
        rig.pr->get_memory().write(at, header, 12);
        return at;
    }
    std::uint32_t text(std::uint32_t at, const std::u16string &value) {
        rig.pr->get_memory().write(at + 8, value.data(), static_cast<std::uint32_t>(value.size() * 2));
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(value.size()) | (1u << 28), at + 8};
        rig.pr->get_memory().write(at, header, 8);
        return at;
    }
    // C:\big.bin of 1 MiB; its bytes.
    std::vector<char> write_big_file() {
        std::vector<char> bytes(read_room, 'r');
        std::FILE *out = std::fopen((folder / "big.bin").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return bytes;
    }
    // Opens with request 30; the handle.
    std::uint32_t open(const std::u16string &path) {
        const std::uint32_t out = buffer(scratch, 4, 4);
        send(30, kernel::ipc_arg(text(scratch + 0x20, path), 2, 0, out, 7 | (4 << 9)));
        std::uint32_t handle = 0;
        rig.pr->get_memory().read_value(out + 12, handle);
        return handle;
    }

    fs::path folder;
    io_system io;
    bool prepared;
    bench::server_rig<fs_server> rig;
    std::uint32_t scratch = rig.status + 0x10;
    std::uint32_t data = rig.status + 0x1000;
};

// Where the reads land: the descriptor's data (12 bytes past its header) on a 64-byte boundary,
// as the host buffer of bm_pread is, since a copy into memory a few words past one runs several
// times slower on some hosts.
std::uint32_t read_target(const drive_rig &d) {
    return ((d.data + 12 + 63) & ~63u) - 12;
}

void bm_fs_read(benchmark::State &state) {
    drive_rig d;
    const auto size = static_cast<std::uint32_t>(state.range(0));
    d.write_big_file();
    const std::uint32_t handle = d.open(u"C:\\big.bin");
    const std::uint32_t into = d.buffer(read_target(d), 0, size);
    const kernel::ipc_arg args(into, size, 0, handle, 4);
    for (auto _ : state) {
        if (d.send(34, args) != 0) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(bm_fs_read)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void bm_pread(benchmark::State &state) {
    drive_rig d;
    const auto size = static_cast<std::size_t>(state.range(0));
    d.write_big_file();
    std::unique_ptr<char, decltype(&std::free)> bytes(static_cast<char *>(std::aligned_alloc(64, read_room)), &std::free);
    const int fd = ::open((d.folder / "big.bin").c_str(), O_RDONLY);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pread(fd, bytes.get(), size, 0));
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(bm_pread)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void bm_pread_guest(benchmark::State &state) {
    drive_rig d;
    const auto size = static_cast<std::size_t>(state.range(0));
    d.write_big_file();
    std::uint8_t *into = d.rig.pr->get_memory().resolve_contiguous(read_target(d) + 12, read_room, 2);
    const int fd = ::open((d.folder / "big.bin").c_str(), O_RDONLY);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pread(fd, into, size, 0));
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(bm_pread_guest)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// A folder of 10,000 files of 16 bytes, made once for both listing benchmarks.
const fs::path &listing_folder() {
    static const fs::path folder = [] {
        const fs::path made = fs::temp_directory_path() / ("ulmaro-fs-listing-" + std::to_string(getpid()));
        fs::create_directories(made / "many");
        for (std::uint32_t i = 0; i < file_count; i++) {
            std::FILE *f = std::fopen((made / "many" / ("file" + std::to_string(i) + ".dat")).c_str(), "wb");
            std::fwrite("0123456789abcdef", 1, 16, f);
            std::fclose(f);
        }
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(listing_folder(), ignored);
        });
        return made;
    }();
    return folder;
}

void bm_fs_read_packed(benchmark::State &state) {
    const fs::path &files = listing_folder();
    io_system io;
    io.init();
    io.add_file_system(create_physical_file_system(epoc94, ""));
    io.mount_host_dir(drive_c, drive_media::physical, internal, files.string());
    bench::server_rig<fs_server> rig(bench::rig_files{&io, 0x20000}, nullptr);
    const auto send = [&](std::int32_t function, const kernel::ipc_arg &args) {
        rig.ss->send_receive_sync(function, args, rig.status);
        rig.svr->process_accepted_msg();
        std::int32_t code = 0;
        rig.pr->get_memory().read_value(rig.status, code);
        return code;
    };
    const std::uint32_t base = rig.status;
    const std::u16string path = u"C:\\many\\";
    rig.pr->get_memory().write(base + 0x108, path.data(), static_cast<std::uint32_t>(path.size() * 2));
    const std::uint32_t path_header[2] = {static_cast<std::uint32_t>(path.size()) | (1u << 28), base + 0x108};
    rig.pr->get_memory().write(base + 0x100, path_header, 8);
    const std::uint32_t uids[3] = {12 | (2u << 28), 12, base + 0x300};
    rig.pr->get_memory().write(base + 0x200, uids, 12);
    const std::uint32_t handle_out[3] = {4 | (2u << 28), 4, base + 0x400};
    rig.pr->get_memory().write(base + 0x210, handle_out, 12);
    const std::uint32_t buffer[3] = {2u << 28, 0x10000, base + 0x1000};
    std::uint64_t entries = 0;
    for (auto _ : state) {
        send(49, kernel::ipc_arg(base + 0x100, 0, base + 0x200, base + 0x210, 7 | (6 << 6) | (4 << 9)));
        std::uint32_t handle = 0;
        rig.pr->get_memory().read_value(base + 0x400, handle);
        std::int32_t result = 0;
        do {
            rig.pr->get_memory().write(base + 0x800, buffer, 12);
            result = send(51, kernel::ipc_arg(base + 0x800, 0, 0, handle, 0));
        } while (result == 0);
        send(27, kernel::ipc_arg(0, 0, 0, handle, 0));
        entries += file_count;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(entries));
}
BENCHMARK(bm_fs_read_packed)->Unit(benchmark::kMillisecond);

void bm_open_read_close(benchmark::State &state) {
    const fs::path many = listing_folder() / "many";
    std::uint64_t entries = 0;
    char head[12];
    for (auto _ : state) {
        for (const auto &entry : fs::directory_iterator(many)) {
            const int fd = ::open(entry.path().c_str(), O_RDONLY);
            benchmark::DoNotOptimize(::read(fd, head, sizeof(head)));
            ::close(fd);
        }
        entries += file_count;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(entries));
}
BENCHMARK(bm_open_read_close)->Unit(benchmark::kMillisecond);

void bm_fs_is_file_open(benchmark::State &state) {
    drive_rig d;
    const auto open_count = static_cast<std::uint32_t>(state.range(0));
    for (std::uint32_t i = 0; i < open_count; i++) {
        const std::string name = "open" + std::to_string(i) + ".txt";
        std::FILE *f = std::fopen((d.folder / name).c_str(), "wb");
        std::fclose(f);
        d.open(u"C:\\" + std::u16string(name.begin(), name.end()));
    }
    const std::uint32_t path = d.text(d.data, u"C:\\open5.txt");
    const std::uint32_t out = d.buffer(d.data + 0x100, 4, 4);
    const kernel::ipc_arg args(path, out, 7 | (4 << 3));
    for (auto _ : state) {
        d.send(63, args);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_is_file_open)->Arg(10)->Arg(1000);

void bm_unordered_map_find(benchmark::State &state) {
    std::unordered_map<common::guest_path, int> paths;
    for (std::int64_t i = 0; i < state.range(0); i++) {
        const std::string name = "C:\\open" + std::to_string(i) + ".txt";
        paths.emplace(common::guest_path(std::u16string(name.begin(), name.end())), 0);
    }
    const common::guest_path wanted(u"C:\\open5.txt");
    for (auto _ : state) {
        benchmark::DoNotOptimize(paths.find(wanted));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_unordered_map_find)->Arg(10)->Arg(1000);

// Arguments: the files held open beside, and the descriptors they share (0 for the pool's share
// of the host's limit).
void bm_fs_open_close(benchmark::State &state) {
    const auto open_count = static_cast<std::uint32_t>(state.range(0));
    drive_rig d(static_cast<std::size_t>(state.range(1)));
    for (std::uint32_t i = 0; i < open_count; i++) {
        const std::string name = "held" + std::to_string(i) + ".txt";
        std::FILE *f = std::fopen((d.folder / name).c_str(), "wb");
        std::fclose(f);
        if (!d.open(u"C:\\" + std::u16string(name.begin(), name.end()))) {
            state.SkipWithError("a file was not opened");
            return;
        }
    }
    std::FILE *f = std::fopen((d.folder / "target.txt").c_str(), "wb");
    std::fclose(f);
    for (auto _ : state) {
        const std::uint32_t handle = d.open(u"C:\\target.txt");
        if (!handle || d.send(28, kernel::ipc_arg(0, 0, 0, handle, 0)) != 0) {
            state.SkipWithError("the open or the close failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_open_close)->Args({0, 0})->Args({1000, 0})->Args({1000, 64});

void bm_host_open_close(benchmark::State &state) {
    drive_rig d;
    const std::string path = (d.folder / "target.txt").string();
    std::fclose(std::fopen(path.c_str(), "wb"));
    for (auto _ : state) {
        ::close(::open(path.c_str(), O_RDONLY));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_host_open_close);

// The volume request (7) on drive C holding none and 200,000 files, in folders of 1,000: what
// a guest that watches its room pays per ask.
void bm_fs_volume(benchmark::State &state) {
    drive_rig d;
    const auto count = static_cast<std::uint32_t>(state.range(0));
    for (std::uint32_t i = 0; i < count; i++) {
        const fs::path folder = d.folder / ("d" + std::to_string(i / 1000));
        if (i % 1000 == 0) {
            fs::create_directories(folder);
        }
        ::close(::open((folder / ("f" + std::to_string(i % 1000))).c_str(), O_WRONLY | O_CREAT, 0644));
    }
    const std::uint32_t out = d.buffer(d.data, 0, 572);
    const kernel::ipc_arg args(out, drive_c, 4);
    for (auto _ : state) {
        d.send(7, args);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_volume)->Arg(0)->Arg(200000)->Unit(benchmark::kMicrosecond);

// Writes (35) of 16 bytes that grow a file, each at its end, and that overwrite its start.
void bm_fs_write_16(benchmark::State &state) {
    drive_rig d;
    std::fclose(std::fopen((d.folder / "grown.bin").c_str(), "wb"));
    // Opened (30) for writing, shared with any.
    const std::uint32_t out = d.buffer(d.scratch, 4, 4);
    d.send(30, kernel::ipc_arg(d.text(d.scratch + 0x20, u"C:\\grown.bin"), 0x202, 0, out, 7 | (4 << 9)));
    std::uint32_t writable = 0;
    d.rig.pr->get_memory().read_value(out + 12, writable);
    const std::uint32_t bytes = d.buffer(d.data, 16, 16);
    const std::uint32_t position = state.range(0) ? 0x80000000u : 0;
    const kernel::ipc_arg args(bytes, 16, position, writable, 6);
    for (auto _ : state) {
        if (d.send(35, args) != 0) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_fs_write_16)->Arg(1)->Arg(0);

}  // namespace

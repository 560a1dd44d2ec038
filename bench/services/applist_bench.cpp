// The application list's first load beside its references, in one run: 1,000 EKA2
// registrations (300 .aif files on EKA1) loaded with every worker and with one, beside plainly
// opening and reading the same files through the same I/O system; and a rescan with nothing
// changed beside the same reading.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "kernel/kernel.h"
#include "services/applist/applist_fixture.h"
#include "services/applist/applist_server.h"
#include "support/kernel_machine.h"
#include "vfs/file_stream.h"

using namespace ulmaro;
namespace fs = std::filesystem;

namespace {

// Builds a drive of registrations in a scratch folder by copying one fixture file many times, and
// times the application list against it. Each copy gets its own UID at byte offset 8, counting up
// from 0x10100000, so the copies load as separate applications. The two drives are made once and
// shared by the benchmarks, which only read them; a kernel machine and server are created on top
// of a drive's I/O system. The drive's list of guest paths serves both as the plain reader's work
// list and as the expected number of registrations.
std::vector<std::uint8_t> with_uid3(std::vector<std::uint8_t> bytes, std::uint32_t uid) {
    std::memcpy(bytes.data() + 8, &uid, 4);
    return bytes;
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before the function returns.
void write_file(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
        static_cast<std::streamsize>(bytes.size()));
}

// A drive C: of count applications, in the EKA2 layout or the EKA1 one.
struct bench_drive {
    fs::path root;
    io_system io;
    std::vector<common::guest_path> files;

    // The folder name holds the layout flag and the process id, so the two drives, and runs at the
    // same time, stay apart. Whatever an earlier process with the same id left there is removed
    // first.
    bench_drive(bool eka1, std::size_t count)
        : root(fs::path(ULMARO_BINARY_DIR) / "test-scratch" /
              ("applist-bench-" + std::to_string(eka1) + "-" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        const std::string fixtures = ULMARO_TEST_APPLIST_DIR;
        if (eka1) {
            const auto aif = test::applist_fixture_bytes("readers/store_sections_3.aif");
            for (std::size_t i = 0; i < count; i++) {
                const std::string name = "App" + std::to_string(i);
                // EKA1 applications each have a folder of their own, so application 7 is
                // system/apps/App7/App7.aif with UID 0x10100007.
                write_file(root / "system/apps" / name / (name + ".aif"), with_uid3(aif, 0x10100000 + i));
                files.emplace_back("C:\\system\\apps\\" + name + "\\" + name + ".aif");
            }
        } else {
            const auto reg = test::applist_fixture_bytes("eka2/c/private/10003a3f/import/apps/game_reg.rsc");
            for (std::size_t i = 0; i < count; i++) {
                const std::string name = "app" + std::to_string(i) + "_reg.rsc";
                write_file(root / "private/10003a3f/apps" / name, with_uid3(reg, 0x10100000 + i));
                files.emplace_back("C:\\private\\10003a3f\\apps\\" + name);
            }
            // One copy of these two files is enough, since all the registrations are copies of the
            // same one. They are not added to files, so the plain reading leaves them out.
            write_file(root / "resource/apps/game_loc.rsc", test::applist_fixture_bytes("eka2/c/resource/apps/game_loc.rsc"));
            write_file(root / "resource/apps/game.mif", {1, 2, 3});
        }
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        io.mount_host_dir(drive_c, drive_media::physical, internal, root.string() + "/");
    }
    ~bench_drive() {
        // The I/O system is shut down before the folder it has mounted is deleted. The error code
        // overload keeps a failed removal from throwing out of the destructor.
        io.shutdown();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

bench_drive &drive_of(bool eka1) {
    // Both drives are built on the first call, whichever one is asked for, so that call writes all
    // 1,300 registrations. Callers make it before their timed loops.
    static bench_drive eka2_drive(false, 1000);
    static bench_drive eka1_drive(true, 300);
    return eka1 ? eka1_drive : eka2_drive;
}

// range(0): 1 for EKA1; range(1): workers, 0 for the host's thread count.
void bm_first_load(benchmark::State &state) {
    const bool eka1 = state.range(0) != 0;
    bench_drive &drive = drive_of(eka1);
    for (auto _ : state) {
        state.PauseTiming();
        // A new machine and server for each pass, made with the clock stopped, so that every timed
        // call is a first load.
        auto machine = std::make_unique<test::kernel_machine>(eka1 ? epoc6 : epoc94,
            static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, &drive.io);
        auto *server = machine->kern->create<service::applist_server>(nullptr, static_cast<std::size_t>(state.range(1)));
        state.ResumeTiming();
        // The lookup is what sets off the loading; the UID is that of application 0, present on
        // both drives.
        benchmark::DoNotOptimize(server->get_registration(0x10100000));
        state.PauseTiming();
        if (server->registrations.size() != drive.files.size()) {
            state.SkipWithError("not every registration loaded");
        }
        // Destroys the server along with the machine while the clock is still stopped, so teardown
        // is not timed and server must not be used after this.
        machine.reset();
        state.ResumeTiming();
    }
    state.counters["files"] = static_cast<double>(drive.files.size());
}
BENCHMARK(bm_first_load)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// The reference: each file opened and read whole, on the calling thread.
void bm_plain_read(benchmark::State &state) {
    bench_drive &drive = drive_of(state.range(0) != 0);
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        for (const common::guest_path &path : drive.files) {
            std::unique_ptr<file> f = drive.io.open_path(path, 0x900);
            // The buffer is kept from file to file, so it is reallocated only when a file is
            // larger than those before it.
            bytes.resize(f->size());
            f->read(bytes.data(), 1, static_cast<std::int32_t>(bytes.size()));
            benchmark::DoNotOptimize(bytes.data());
        }
    }
}
BENCHMARK(bm_plain_read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void bm_untouched_rescan(benchmark::State &state) {
    bench_drive &drive = drive_of(false);
    test::kernel_machine machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, &drive.io);
    auto *server = machine.kern->create<service::applist_server>(nullptr, 0);
    // Brings the first load forward, out of the timed loop. No application has UID 0, since the
    // lookup matters only for the loading it causes.
    server->get_registration(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(server->rescan_registries(&drive.io));
    }
}
BENCHMARK(bm_untouched_rescan)->Unit(benchmark::kMillisecond);

} // namespace

// The POSIX server's file path beside dd on the same host folder, in one run: 16 MiB written
// and read back in 4 KiB requests through the Open, Write, LSeek, Read and Close handlers,
// beside `dd bs=4k` writing and then reading a file of the same size there, and beside
// write(2) and read(2) of the same blocks.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kernel/session.h"
#include "services/framework/typical_server.h"
#include "services/posix/posix_server.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;

namespace {

namespace fs = std::filesystem;

// The two equal numbers are independent: bytes per request and requests per pass, 4096 * 4096 = 16
// MiB. The dd commands spell the block size as 4k, so a change here needs the same change there.
constexpr std::uint32_t block_size = 4096;
constexpr std::uint32_t block_count = 4096;

// Each benchmark builds one rig before its timed loop. The machine is given a pointer to io, so io
// is declared before it and must outlive it.
struct posix_bench_rig {
    posix_bench_rig()
        : root(fs::path(ULMARO_BINARY_DIR) / "bench-scratch" / ("posix-" + std::to_string(::getpid()))) {
        // The folder name holds the process id, which keeps concurrent runs apart; a leftover
        // under a reused id is cleared here.
        fs::remove_all(root);
        fs::create_directories(root / "c");
        io.init();
        io.add_file_system(create_physical_file_system(epoc6, ""));
        io.mount_host_dir(drive_c, drive_media::physical, internal, (root / "c").string() + "/");
        machine = std::make_unique<test::kernel_machine>(epoc6, static_cast<std::int32_t>(arm::cpu_backend::dynarmic),
            nullptr, &io);
        service::install_framework(*machine->kern);
        pr = machine->make_process("client");
        thr = machine->make_thread(pr, "client");
        machine->start(thr);
        // Two blocks of guest memory: status at 0, errno_word at 8, params at 16, path at 128, and
        // the transfer buffer filling the whole second block. The parameter block must stay within
        // the 112 bytes before path.
        data = machine->make_data(pr, 2 * block_size);
        status = data;
        errno_word = data + 8;
        params = data + 16;
        path = data + 128;
        buffer = data + block_size;
        const std::u16string name = u"C:\\posix.bin";
        // The size takes in the terminating null: 12 characters give 13 * 2 = 26 bytes.
        pr->get_memory().write(path, name.c_str(), static_cast<std::uint32_t>((name.size() + 1) * 2));
        std::vector<std::uint8_t> bytes(block_size, 0x5A);
        pr->get_memory().write(buffer, bytes.data(), block_size);
        // The kernel takes ownership of the server; svr is a borrowed pointer, good until the
        // machine is reset.
        svr = static_cast<service::posix_server *>(machine->kern->add_object(
            std::make_unique<service::posix_server>(nullptr, pr, common::guest_path(u"C:\\kit.app"))));
        ss = machine->kern->create<service::session>(svr, 4);
    }
    // The machine goes first because it uses io, and the folder last. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    ~posix_bench_rig() {
        machine.reset();
        io.shutdown();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // One request; what it left in ret.
    std::int32_t request(std::int32_t function, const service::posix_params &p) {
        // The whole block is written again for each request, which replaces the previous answer.
        // The result is then read from the same address, so ret must be the first field of
        // posix_params.
        pr->get_memory().write(params, &p, sizeof(p));
        ss->send_receive_sync(function, kernel::ipc_arg(errno_word, params, -1), status);
        svr->process_accepted_msg();
        std::int32_t ret = 0;
        pr->get_memory().read_value(params, ret);
        return ret;
    }

    fs::path root;
    io_system io;
    std::unique_ptr<test::kernel_machine> machine;
    kernel::process *pr = nullptr;
    kernel::thread *thr = nullptr;
    std::uint32_t data = 0, status = 0, errno_word = 0, params = 0, path = 0, buffer = 0;
    service::posix_server *svr = nullptr;
    service::session *ss = nullptr;
};

void bm_posix_write_read_16mib(benchmark::State &state) {
    posix_bench_rig rig;
    for (auto _ : state) {
        service::posix_params p{};
        p.int0 = 0x200 | 0x400 | 2;
        p.wide_path = rig.path;
        const std::int32_t fd = rig.request(service::posix_open, p);
        p.fid = fd;
        p.buffer = rig.buffer;
        p.length = block_size;
        for (std::uint32_t i = 0; i < block_count; i++) {
            benchmark::DoNotOptimize(rig.request(service::posix_write, p));
        }
        // int0 still holds the value given to the open, so it is cleared for the seek. Without the
        // seek the reads would start where the writes ended.
        p.int0 = 0;
        p.int1 = 0;
        rig.request(service::posix_lseek, p);
        for (std::uint32_t i = 0; i < block_count; i++) {
            benchmark::DoNotOptimize(rig.request(service::posix_read, p));
        }
        rig.request(service::posix_close, p);
    }
    // Each pass moves 2^25 bytes, written and read. The cast comes first so that the product is
    // 64-bit; in 32 bits it would wrap at 128 iterations.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * block_size * block_count);
}
BENCHMARK(bm_posix_write_read_16mib)->Unit(benchmark::kMillisecond)->UseRealTime();

void bm_dd_write_read_16mib(benchmark::State &state) {
    posix_bench_rig rig;
    const std::string file = (rig.root / "c" / "dd.bin").string();
    // The second dd starts only if the first succeeds, so one exit status covers both. The timing
    // includes starting the shell and both processes.
    const std::string commands = "dd if=/dev/zero of=" + file + " bs=4k count=" + std::to_string(block_count) +
        " status=none && dd if=" + file + " of=/dev/null bs=4k status=none";
    for (auto _ : state) {
        if (std::system(commands.c_str()) != 0) {
            state.SkipWithError("dd failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * block_size * block_count);
}
// Real time matters here: the work is done in child processes, whose CPU time is not this
// process's own.
BENCHMARK(bm_dd_write_read_16mib)->Unit(benchmark::kMillisecond)->UseRealTime();

void bm_syscalls_write_read_16mib(benchmark::State &state) {
    posix_bench_rig rig;
    const std::string file = (rig.root / "c" / "plain.bin").string();
    std::vector<char> block(block_size, 0x5A);
    for (auto _ : state) {
        // Truncating makes each pass write the file from empty, as dd does by default.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        for (std::uint32_t i = 0; i < block_count; i++) {
            benchmark::DoNotOptimize(::write(fd, block.data(), block_size));
        }
        ::lseek(fd, 0, SEEK_SET);
        for (std::uint32_t i = 0; i < block_count; i++) {
            benchmark::DoNotOptimize(::read(fd, block.data(), block_size));
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * block_size * block_count);
}
BENCHMARK(bm_syscalls_write_read_16mib)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

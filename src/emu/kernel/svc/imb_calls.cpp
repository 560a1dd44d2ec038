/*
 * Handles the guest's notice that it changed code in a range. Watchers are told first, then the
 * bytes are dumped if the configuration asks, and last the CPU core drops its cached instructions
 * for the range. Only the first two steps depend on the size and on readable memory. The number of
 * dumps is kept in the kernel object, so it spans all calls.
 */
#include "kernel/svc/imb_calls.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "common/log.h"
#include "common/path.h"
#include "config/state.h"
#include "cpu/arm_interface.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

// dumps/imb_<process>_0x<address>_<year>_<month>_<day>_<hour>_<minute>_<second>.dump under the base directory.
std::filesystem::path dump_path(std::uint64_t process_id, std::uint32_t address) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    const std::string name = fmt::format("imb_{}_0x{:X}_{}_{}_{}_{}_{}_{}.dump", process_id, address,
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::filesystem::path(common::absolute_path_from_base(common::host_path("dumps")).string()) / name;
}

// Dumps the bytes of the range that are mapped, from its start up to the first page that is not.
void dump_code(kernel_system *kern, kernel::process *pr, std::uint32_t address, std::uint32_t size) {
    std::uint32_t &written = kern->imb_dump_count();
    if (written >= imb_dump_limit) {
        if (written == imb_dump_limit) {
            LOG_WARN(kernel, "{} code dumps written in this run, no more are", imb_dump_limit);
            // Stepping past the limit, from 256 to 257, makes the warning appear only once.
            written++;
        }
        return;
    }
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t readable = size;
    const mem::guest_memory memory = pr->get_memory();
    if (!memory.read(address, bytes.data(), size)) {
        readable = 0;
        while (readable < size) {
            // Steps end at 4 KiB page borders. For address 0x8F80 and size 0x200 the first step is
            // 0x80 bytes, up to 0x9000, and the second the remaining 0x180. On the last page of
            // the address space page_end wraps to 0, and the unsigned subtraction still gives the
            // right distance.
            const std::uint32_t page_end = ((address + readable) | 0xFFF) + 1;
            const std::uint32_t step = std::min(size - readable, page_end - (address + readable));
            if (!memory.read(address + readable, bytes.data() + readable, step)) {
                break;
            }
            readable += step;
        }
    }
    const std::filesystem::path path = dump_path(pr->unique_id(), address);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), readable);
    written++;
}

}  // namespace

void imb_range(kernel_system *kern, std::uint32_t address, std::uint32_t size) {
    kernel::process *pr = kern->current_process();
    if (pr && size <= imb_range_watch_limit && pr->memory_accessible(address, 1, false)) {
        kern->run_imb_range_callbacks(pr, address, size);
        const config::state *conf = kern->get_config();
        if (conf && conf->dump_imb_range_code) {
            dump_code(kern, pr, address, size);
        }
    }
    // Stands outside the condition above, so ranges that are too large or not readable are cleared
    // as well.
    if (arm::core *cpu = kern->get_cpu()) {
        cpu->clear_icache_range(address, size);
    }
}

void register_imb_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, imb_range);
}

}  // namespace ulmaro::epoc

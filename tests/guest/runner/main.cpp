// ulmaro-guest-run: runs a static ARM program on one of the emulator's CPU backends
// (ulmaro-guest-run --help).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bare_machine.h"
#include "cpu/cpu_backend.h"
#include "cpu/dynarmic_core.h"
#include "elf_image.h"

namespace {

constexpr const char *usage_text =
    "Usage: ulmaro-guest-run [--cpu dynarmic|dyncom|soravel] [--stats] [--no-fastmem] PROGRAM.elf [ARGS...]\n"
    "\n"
    "Runs a static ARM program (an ELF that qemu-arm runs as well) on one of the emulator's CPU\n"
    "backends, with the Linux write and exit system calls served; ARGS become its arguments.\n"
    "\n"
    "  --cpu NAME     the backend: dynarmic (the default), dyncom or soravel\n"
    "  --stats        after the run, print the instructions run, the time taken and the\n"
    "                 recompiler's memory callbacks to stderr\n"
    "  --no-fastmem   the recompiler reaches memory through the page table only\n"
    "  -h, --help     show this help\n"
    "\n"
    "Exit status: the program's own exit status; 132 on an undefined instruction, 139 on a\n"
    "memory access fault, 159 on a system call the runner does not serve (as a shell reports\n"
    "a process ended by SIGILL, SIGSEGV or SIGSYS, with the reason on stderr); 2 on bad\n"
    "arguments or a program that cannot be loaded.\n";

static_assert(ulmaro::guest::exit_undefined_instruction == 132 && ulmaro::guest::exit_access_fault == 139 &&
                  ulmaro::guest::exit_bad_system_call == 159,
    "the help names these exit statuses");

// For bad arguments: the text goes to stderr with status 2, whereas a request for help prints it
// to stdout and returns 0.
int usage() {
    std::fputs(usage_text, stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace ulmaro;
    std::string cpu = "dynarmic";
    bool stats = false;
    bool fastmem = true;
    int i = 1;
    // Options end at the first word without a dash, which is the program; later words are its own,
    // so a --stats after PROGRAM.elf goes to the guest.
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--cpu") && i + 1 < argc) {
            cpu = argv[++i];
        } else if (!std::strcmp(argv[i], "--stats")) {
            stats = true;
        } else if (!std::strcmp(argv[i], "--no-fastmem")) {
            fastmem = false;
        } else {
            return usage();
        }
    }
    if (i >= argc || (cpu != "dynarmic" && cpu != "dyncom" && cpu != "soravel")) {
        return usage();
    }
    // The program's path comes first, so it doubles as the guest's argv[0].
    const std::vector<std::string> args(argv + i, argv + argc);

    guest::elf_image image;
    std::string error;
    if (!guest::load_elf_image(args[0], image, error)) {
        std::fprintf(stderr, "ulmaro-guest-run: %s: %s\n", args[0].c_str(), error.c_str());
        return 2;
    }
    const std::int32_t backend = arm::parse_cpu_backend_name(cpu);
    guest::bare_machine machine(backend, fastmem);
    if (!machine.ok()) {
        std::fprintf(stderr, "ulmaro-guest-run: %s\n", machine.error().c_str());
        return 2;
    }
    if (!machine.load(image, args)) {
        std::fprintf(stderr, "ulmaro-guest-run: %s: %s\n", args[0].c_str(), machine.error().c_str());
        return 2;
    }
    // Only run() is timed; reading the file and setting up the machine are left out.
    const auto start = std::chrono::steady_clock::now();
    const int status = machine.run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (machine.fault_needs_replay()) {
        // The program is deterministic: run it again, silently, with the
        // recompiler stopping on the failing access, which the replay names.
        guest::bare_machine replay(backend, fastmem, 1, true);
        replay.set_quiet(true);
        // The tests run left to right, so run() is reached only after a successful load. When the
        // replay faults as expected, its own fail() has printed the message with the pc, and
        // nothing is added here; otherwise the first run's message is printed without one.
        if (!replay.ok() || !replay.load(image, args) || replay.run() != guest::exit_access_fault ||
            replay.fault_needs_replay()) {
            std::fprintf(stderr, "ulmaro-guest-run: %s (the precise run did not reproduce it)\n",
                machine.fault_message().c_str());
        }
    }
    if (stats) {
        // The counts and the time are those of the first run, whether or not a replay followed.
        std::fprintf(stderr, "instructions: %llu\ntime: %.6f s\n",
            static_cast<unsigned long long>(machine.executed_instructions()), elapsed.count());
        // The cast is null for the other backends, which leave this line out.
        if (auto *recompiler = dynamic_cast<arm::dynarmic_core *>(&machine.cpu())) {
            std::fprintf(stderr, "memory callbacks: %llu\n",
                static_cast<unsigned long long>(recompiler->callback_access_count()));
        }
    }
    // This is the first run's status, so an access fault gives 139 even when the replay ended
    // differently.
    return status;
}

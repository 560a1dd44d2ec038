#pragma once

// The process that stands for a program launched on the host side: spawning the pseudo
// executable "native://Ulmaro_HostLaunch.exe" makes one instead of loading an image. It carries
// the command line and a primary thread that never runs, so guest code can hold handles to it,
// log on and rendezvous; starting it runs the kernel's host-launch callbacks.

#include <string>

#include "kernel/process.h"

namespace ulmaro::kernel {

// The pseudo path that spawns a host-launch process.
inline constexpr char16_t host_launch_path[] = u"native://Ulmaro_HostLaunch.exe";

class guomen_process : public process {
public:
    guomen_process(kernel_system *kern, mem::memory_system *mem, const std::u16string &cmd_line);

    void do_state(state_archive &archive) override;
    // Once started, rendezvous requests complete at once with 0.
    bool complete_request_early(epoc::notify_info &request, bool rendezvous) override;
    // Runs the host-launch callbacks until one accepts the process; true once one has.
    bool run() override;

    bool is_started() const { return started; }

private:
    bool started = false;
};

}  // namespace ulmaro::kernel

/*
 * Builds a process whose primary thread has nothing to execute, and takes an accepting launch
 * callback as its start: run then does the rendezvous with 0 and sets the flag that later calls
 * test.
 */
#include "kernel/guomen_process.h"

#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace ulmaro::kernel {

guomen_process::guomen_process(kernel_system *kern, mem::memory_system *mem, const std::u16string &cmd_line)
    : process(kern, mem, "Door crossing process", common::guest_path(host_launch_path), cmd_line) {
    thread *main = kern->create<thread>(mem, kern->get_ntimer(), this, local_access, "Main", 0, 4096, 0, 4096, true, 0,
        0, 0);
    set_primary_thread(main);
    // There is no code to run: any end of the thread ends the process.
    main->set_flags(main->get_flags() | thread_flag_process_critical);
}

void guomen_process::do_state(state_archive &archive) {
    process::do_state(archive);
    // Comes after the base state; moving it would change the layout of the archive.
    archive.raw(started);
}

bool guomen_process::complete_request_early(epoc::notify_info &request, bool) {
    if (!started) {
        return false;
    }
    request.complete(0);
    return true;
}

bool guomen_process::run() {
    if (started) {
        return true;
    }
    // A refusal leaves started false, so a later run asks the callbacks again.
    if (!kern->run_guomen_launch_callbacks(this)) {
        return false;
    }
    rendezvous(0);
    started = true;
    return true;
}

}  // namespace ulmaro::kernel

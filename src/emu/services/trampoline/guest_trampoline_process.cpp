#include "services/trampoline/guest_trampoline_process.h"

#include <cstring>
#include <exception>

#include "common/allocator.h"
#include "common/armemitter/arm_emitter.h"
#include "common/log.h"
#include "common/virtual_memory.h"
#include "cpu/arm_interface.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/thread.h"

namespace ulmaro::service {

namespace {

// The thread's image: its stack and heap sizes and priority.
constexpr std::uint32_t stack_size = 0x10000;
constexpr std::uint32_t min_heap = 0x10000;
constexpr std::uint32_t max_heap = 0xF0000;
constexpr std::int32_t thread_priority = 450;

// The EKA2 fast executive call that waits for any request.
constexpr std::uint32_t wait_for_any_request_call = 0x800000;
constexpr std::uint32_t host_call_number = 0xFF;

} // namespace

std::array<std::uint8_t, guest_trampoline_process::code_size> guest_trampoline_process::generate_code(
    std::uint32_t &host_call_offset) {
    using namespace common::armgen;
    std::array<std::uint8_t, code_size> code{};
    std::uint8_t *const start = code.data();
    armx_emitter emit(start);
    emit.set_cc(CC_AL);

    // Two start-up calls: export 1360 with the thread's initial R4 and stack pointer, then
    // export 196 with the first call's result.
    emit.mov(R0, R4);
    emit.mov(R1, R13);
    emit.add(R11, R15, 184);
    emit.ldr(R12, R11, 4);
    emit.push(1, R11);
    emit.blx(R12);
    emit.ldr(R12, R11, 8);
    emit.blx(R12);
    emit.pop(1, R11);
    emit.ldr(R11, R11, 0);
    emit.svc(wait_for_any_request_call);
    emit.b(start + 64);
    // 48 to 63 stay zero: the host finds the host-call point by the calling process.
    emit.set_write_ptr(start + 64);
    host_call_offset = static_cast<std::uint32_t>(emit.code_ptr() - start);
    emit.svc(host_call_number);
    // The call record the host step wrote at the control chunk's start.
    emit.ldr(R12, R11, 0);
    emit.ldr(R0, R11, 4);
    emit.ldr(R1, R11, 8);
    emit.ldr(R2, R11, 12);
    emit.ldr(R3, R11, 16);
    emit.push(1, R11);
    emit.blx(R12);
    emit.pop(1, R11);
    emit.b(start + 64);
    return code;
}

guest_trampoline_process::guest_trampoline_process(kernel_system &kern, hle::lib_manager &libs,
    const std::string &name, std::uint32_t uid)
    : kern(kern)
    , libs(libs) {
    try {
        if (!create(name, uid)) {
            LOG_ERROR(service_track, "The guest process {} could not be made", name);
        }
    } catch (const std::exception &e) {
        LOG_ERROR(service_track, "The guest process {} could not be made: {}", name, e.what());
        last_call_allocations.clear();
        arg_allocator.reset();
    }
}

guest_trampoline_process::~guest_trampoline_process() {
    if (host_call_hook) {
        kern.unregister_host_call_callback(host_call_hook);
    }
}

bool guest_trampoline_process::create(const std::string &name, std::uint32_t uid) {
    guest_process = kern.create<kernel::process>(kern.get_memory_system(), name, common::guest_path(u"Nowhere"), u"");
    if (!guest_process) {
        return false;
    }
    kern.process_created_hook(guest_process);

    control_chunk = kern.create<kernel::chunk>(kern.get_memory_system(), guest_process, name + "_HLEControl", 0,
        control_chunk_size, control_chunk_size, common::prot_read_write, kernel::chunk_type::normal,
        kernel::chunk_access::local, kernel::chunk_named);
    if (!control_chunk || !control_chunk->host_base()) {
        return false;
    }
    arg_allocator = std::make_unique<common::block_allocator>(control_chunk->host_base() + arg_space_offset,
        control_chunk_size - arg_space_offset);

    kernel::codeseg *euser = libs.load(common::guest_path(u"euser.dll"));
    if (!euser) {
        return false;
    }

    auto *seg = kern.get_by_name<kernel::codeseg>(codeseg_name);
    if (!seg) {
        std::array<std::uint8_t, code_size> code = generate_code(host_call_offset);
        kernel::codeseg_create_info info;
        info.full_path = common::guest_path(u"Nowhere");
        info.uids[0] = 0x1000007A;
        info.uids[1] = 0;
        info.uids[2] = uid;
        info.code_size = code_size;
        info.text_size = code_size;
        info.code_pointer = code.data();
        info.entry_point = 0;
        seg = kern.create<kernel::codeseg>(codeseg_name, std::move(info));
    }
    data_offset = 200;

    seg->attach(guest_process, false);
    seg->unmark();
    // The code imports nothing, so the user library it calls is mapped into the process here;
    // a library loaded into RAM has no address in a process it is not attached to.
    euser->attach(guest_process, false);
    euser->unmark();

    std::uint8_t *code_host = nullptr;
    code_address = seg->get_code_run_addr(guest_process, &code_host);
    if (!code_host) {
        return false;
    }
    const std::uint32_t words[3] = {control_chunk->base(guest_process), euser->lookup(guest_process, euser_start_export),
        euser->lookup(guest_process, euser_init_export)};
    std::memcpy(code_host + data_offset, words, sizeof(words));

    request_queue.emplace_back();

    if (guest_process->attach_image(seg, stack_size, min_heap, max_heap, thread_priority) != 0) {
        return false;
    }
    kernel::thread *primary = get_primary_thread();
    if (!primary) {
        return false;
    }
    primary->rename(name + "_HLEThread");
    host_call_hook = kern.register_host_call_callback(
        [this](kernel::thread *thr, std::uint32_t svc_address) { return on_host_call(thr, svc_address); });
    guest_process->run();
    return true;
}

kernel::thread *guest_trampoline_process::get_primary_thread() {
    return guest_process ? guest_process->primary_thread() : nullptr;
}

void guest_trampoline_process::queue_guest_call(std::uint32_t function, std::uint32_t arg0, std::uint32_t arg1) {
    if (request_queue.empty()) {
        return;
    }
    bool call_waiting = false;
    for (const request &r : request_queue) {
        call_waiting = call_waiting || r.kind == request_kind::guest_call;
    }
    request &last = request_queue.back();
    last.kind = request_kind::guest_call;
    last.function = function;
    last.args = {arg0, arg1, 0, 0};
    request_queue.emplace_back();
    if (!call_waiting) {
        if (kernel::thread *thr = get_primary_thread()) {
            thr->signal_request(1);
        }
    }
}

void guest_trampoline_process::queue_host_callback(void *user, host_callback function) {
    if (request_queue.empty()) {
        return;
    }
    request &last = request_queue.back();
    last.kind = request_kind::host_callback;
    last.callback = std::move(function);
    last.user = user;
    request_queue.emplace_back();
}

std::uint32_t guest_trampoline_process::allocate_argument(std::uint32_t size, std::uint8_t **host) {
    if (!arg_allocator || request_queue.empty()) {
        return 0;
    }
    void *block = arg_allocator->allocate(size);
    if (!block) {
        return 0;
    }
    request_queue.back().allocations.push_back(block);
    auto *bytes = static_cast<std::uint8_t *>(block);
    if (host) {
        *host = bytes;
    }
    return control_chunk->base(guest_process) + static_cast<std::uint32_t>(bytes - control_chunk->host_base());
}

void guest_trampoline_process::free_last_call() {
    for (void *block : last_call_allocations) {
        arg_allocator->free(block);
    }
    last_call_allocations.clear();
}

bool guest_trampoline_process::run_host_step(guest_trampoline_process &trampoline) {
    std::deque<request> &queue = trampoline.request_queue;
    if (queue.empty() || queue.front().kind == request_kind::empty) {
        return false;
    }
    if (queue.front().kind == request_kind::host_callback) {
        while (queue.front().kind == request_kind::host_callback) {
            // Taken off first: the callback may queue more.
            request taken = std::move(queue.front());
            queue.pop_front();
            taken.callback(trampoline, taken.user);
            // Its argument blocks go when the next guest call is set up, as a call's do.
            trampoline.last_call_allocations.insert(trampoline.last_call_allocations.end(),
                taken.allocations.begin(), taken.allocations.end());
        }
        return true;
    }
    trampoline.free_last_call();
    request &call = queue.front();
    std::uint32_t record[5] = {call.function, call.args[0], call.args[1], call.args[2], call.args[3]};
    std::memcpy(trampoline.control_chunk->host_base(), record, sizeof(record));
    trampoline.last_call_allocations = std::move(call.allocations);
    queue.pop_front();
    return true;
}

bool guest_trampoline_process::on_host_call(kernel::thread *thr, std::uint32_t svc_address) {
    if (!thr || !guest_process || thr->owning_process() != guest_process ||
        svc_address != code_address + host_call_offset) {
        return false;
    }
    // Host callbacks alone leave no new call record: the code after the host-call point would
    // run the previous call again, so the step goes on to the next request.
    for (;;) {
        const bool callbacks = !request_queue.empty() && request_queue.front().kind == request_kind::host_callback;
        if (!run_host_step(*this)) {
            // Nothing to run: the thread sleeps until the next queued call signals it, and then
            // comes back to the host-call point instead of running the old call record again.
            kern.get_cpu()->set_pc(svc_address);
            thr->wait_request_signal();
            break;
        }
        if (!callbacks) {
            break;
        }
    }
    return true;
}

} // namespace ulmaro::service

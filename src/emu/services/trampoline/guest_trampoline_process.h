#pragma once

// A guest process for a server implemented in host code: guest programs see it under the
// server's name and UID, and its one thread runs guest code on the server's behalf. It has no
// executable: its code is generated. The thread makes two start-up calls into euser.dll, waits
// for its first request, then loops on a host-call point where the host hands it the next
// queued guest call (function and arguments placed in the process's control chunk) or runs
// queued host callbacks.
//
// The generated code carries no host address: the host-call point is found from the calling
// thread's process, so a guest that reads or overwrites the code learns and changes nothing.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ulmaro {
class kernel_system;
namespace common {
class block_allocator;
}
namespace hle {
class lib_manager;
}
namespace kernel {
class chunk;
class codeseg;
class process;
class thread;
} // namespace kernel
} // namespace ulmaro

namespace ulmaro::service {

class guest_trampoline_process {
public:
    using host_callback = std::function<void(guest_trampoline_process &trampoline, void *user)>;

    static constexpr const char *codeseg_name = "JumpJupTrampoline";
    static constexpr std::uint32_t code_size = 280;
    static constexpr std::uint32_t control_chunk_size = 4096;
    static constexpr std::uint32_t arg_space_offset = 256;
    static constexpr std::uint32_t euser_start_export = 1360;
    static constexpr std::uint32_t euser_init_export = 196;

    // The creation's failures are logged, not reported: the process is then missing.
    guest_trampoline_process(kernel_system &kern, hle::lib_manager &libs, const std::string &name, std::uint32_t uid);
    ~guest_trampoline_process();
    guest_trampoline_process(const guest_trampoline_process &) = delete;
    guest_trampoline_process &operator=(const guest_trampoline_process &) = delete;

    // Signals the thread once, unless a guest call queued earlier is still waiting to be taken.
    void queue_guest_call(std::uint32_t function, std::uint32_t arg0 = 0, std::uint32_t arg1 = 0);
    // Runs when the thread next reaches the host-call point; does not wake it.
    void queue_host_callback(void *user, host_callback function);
    // A block of the control chunk for the next call queued; its guest address in the process,
    // 0 when the space is used up.
    std::uint32_t allocate_argument(std::uint32_t size, std::uint8_t **host = nullptr);

    // The host side of the host-call point: whether a request was taken.
    static bool run_host_step(guest_trampoline_process &trampoline);

    kernel::thread *get_primary_thread();

    // The 280 bytes of the code (without the per-process data words), and the host-call point.
    static std::array<std::uint8_t, code_size> generate_code(std::uint32_t &host_call_offset);

    kernel::process *guest_process = nullptr;
    kernel::chunk *control_chunk = nullptr;
    std::uint32_t host_call_offset = 64;
    std::uint32_t data_offset = 200;

private:
    enum class request_kind { empty, guest_call, host_callback };

    struct request {
        request_kind kind = request_kind::empty;
        std::vector<void *> allocations;
        std::uint32_t function = 0;
        std::array<std::uint32_t, 4> args{};
        host_callback callback;
        void *user = nullptr;
    };

    bool create(const std::string &name, std::uint32_t uid);
    bool on_host_call(kernel::thread *thr, std::uint32_t svc_address);
    void free_last_call();

    kernel_system &kern;
    hle::lib_manager &libs;
    std::unique_ptr<common::block_allocator> arg_allocator;
    std::vector<void *> last_call_allocations;
    // Never empty: the last request is the empty one the next queueing fills.
    std::deque<request> request_queue;
    std::uint32_t code_address = 0;
    std::uint32_t host_call_hook = 0;
};

} // namespace ulmaro::service

#pragma once

// The loader server: guest programs start processes, load libraries, ask
// for image information and delete files through it. It is a host server
// of the kernel: its requests are in the server's table, which the service
// framework serves; a kernel without the framework has it take each
// delivered message itself. Either way each request runs over the kernel
// message and is answered at once, inside the client's send.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"
#include "kernel/server.h"

namespace ulmaro::kernel {
struct ipc_msg;
class process;
class thread;
}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

// The request record of LoadProcess and LoadLibrary from epoc7 on.
struct ldr_info {
    std::uint32_t uid[3];
    std::uint32_t owner_type;
    std::uint32_t handle;
    std::uint32_t secure_id;
    std::uint32_t unused;
    std::uint32_t min_stack_size;
};
static_assert(sizeof(ldr_info) == 32);
static_assert(offsetof(ldr_info, owner_type) == 12);
static_assert(offsetof(ldr_info, handle) == 16);
static_assert(offsetof(ldr_info, min_stack_size) == 28);

// The same up to epoc6: a 1684-byte record of which these fields are used.
namespace ldr_info_eka1 {
inline constexpr std::uint32_t size = 1684;
inline constexpr std::uint32_t uid3 = 8;
inline constexpr std::uint32_t file_name = 80;
inline constexpr std::uint32_t search_paths = 1120;
inline constexpr std::uint32_t results = 1640;
inline constexpr std::uint32_t handle = 1652;
inline constexpr std::uint32_t owner_type = 1656;
}  // namespace ldr_info_eka1

}  // namespace ulmaro::epoc

namespace ulmaro::service {

// One loader request over its kernel message: the argument reads and writes
// the service framework's request context offers, done in the sending
// thread's process through the guest descriptors.
class loader_request {
public:
    loader_request(kernel_system *kern, kernel::ipc_msg *msg);

    kernel::thread *requester() const;
    kernel::process *requester_process() const;
    std::int32_t function() const;
    std::uint32_t raw_argument(int i) const;

    // A 16-bit descriptor argument as a path; none when it cannot be read or holds a NUL.
    std::optional<common::guest_path> get_path_argument(int i);
    std::optional<std::u16string> get_string_argument(int i);
    // A record of `size` bytes from an 8-bit descriptor: a descriptor of
    // another length is logged and clamped, the rest zero; none without one.
    std::optional<std::vector<std::uint8_t>> get_packed_argument(int i, std::size_t size);
    const std::uint8_t *get_descriptor_argument_ptr(int i);
    // The guest address of the data of the descriptor in argument i; 0 without one.
    std::uint32_t get_descriptor_argument_address(int i);
    std::uint32_t get_argument_data_size(int i);
    std::uint32_t get_argument_max_data_size(int i);
    // Copies into the 8-bit descriptor and sets its length: -38 without one or for a constant
    // one, -9 (overflow) when the data does not fit and may not be cut.
    [[nodiscard]] std::int32_t write_data_to_descriptor_argument(int i, const void *data, std::uint32_t size,
        bool shorten);
    // Answers the request once.
    void complete(std::int32_t code);

private:
    kernel_system *kern;
    kernel::ipc_msg *msg;
    bool completed = false;
};

class loader_server : public server {
public:
    // Makes the process of an executable without starting it: the executable's
    // path, command line, required third UID (0 for any), minimum stack size
    // and the error when none is made. The kernel's process spawner serves it.
    using process_spawner = std::function<kernel::process *(const common::guest_path &, const std::u16string &,
        std::uint32_t, std::uint32_t, std::int32_t &)>;

    static constexpr std::int32_t load_process_op = 1;
    static constexpr std::int32_t load_library_op = 2;
    static constexpr std::int32_t load_logical_device_op = 3;
    static constexpr std::int32_t load_physical_device_op = 4;
    static constexpr std::int32_t load_locale_op = 5;
    static constexpr std::int32_t get_info_op = 7;
    static constexpr std::int32_t get_info_from_header_op = 10;
    static constexpr std::int32_t delete_op = 13;
    static constexpr std::int32_t check_library_hash_op = 14;

    loader_server(kernel_system *kern, system *sys, process_spawner spawner);

    // Serves the oldest delivered message: through the framework when the kernel has it.
    void process_accepted_msg() override;

    void load_process(loader_request &req);
    void load_library(loader_request &req);
    void load_device(loader_request &req);
    void load_locale(loader_request &req);
    void get_info(loader_request &req);
    void get_info_from_header(loader_request &req);
    void delete_file(loader_request &req);
    void check_library_hash(loader_request &req);

private:
    using handler = void (loader_server::*)(loader_request &);
    struct request_entry {
        std::int32_t opcode;
        handler run;
        const char *name;
    };

    const request_entry *find_request(std::int32_t opcode) const;
    std::optional<common::guest_path> eka1_record_path(loader_request &req, std::uint32_t offset);
    bool is_eka1() const;

    std::vector<request_entry> requests;
    process_spawner spawner;
};

}  // namespace ulmaro::service

/*
 * Describes what a guest handle refers to and opens further handles to existing kernel objects.
 * The open calls share one path: find the object by name, find handle or id, then add a handle for
 * the requested owner. Their result is one signed number, the new handle on success or an error
 * code otherwise. The two info calls return nothing and only log their failures.
 */
#include "kernel/svc/handle_calls.h"

#include <array>
#include <cstring>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

// Shared last step of the opens by name and by find handle. A refusal by the handle table becomes
// error_general, so that the invalid handle value never reaches the guest as a result.
std::int32_t open_found(kernel_system *kern, kernel::kernel_obj *object, kernel::owner_type owner) {
    const std::uint32_t handle = kern->add_handle(object, owner);
    if (handle == kernel::invalid_handle) {
        LOG_ERROR(kernel, "Unable to instantiate handle for object opening with owner={}", static_cast<int>(owner));
        return error_general;
    }
    return static_cast<std::int32_t>(handle);
}

// Threads and processes are found by their 64-bit id in their id-ordered lists.
std::int32_t open_by_id(kernel_system *kern, kernel::object_type kind, std::uint32_t id, kernel::owner_type owner,
    const char *what) {
    kernel::kernel_obj *object = kern->find_by_uid(kind, id);
    if (!object) {
        LOG_ERROR(kernel, "Unable to find {} with ID: {}", what, id);
        return error_not_found;
    }
    // Unlike open_found, this adds the handle explicitly for the current thread; a refusal becomes
    // error_general here too.
    const std::uint32_t handle = kern->add_handle_current_thread(object, owner);
    return handle == kernel::invalid_handle ? error_general : static_cast<std::int32_t>(handle);
}

}  // namespace

void handle_info(kernel_system *kern, std::uint32_t handle, guest_span<kernel::handle_info> info) {
    // The handle is resolved for the current thread. When it names nothing, the guest's record is
    // left as it was.
    kernel::kernel_obj *object = kern->resolve_handle(handle, kern->current_thread());
    if (!object) {
        LOG_WARN(kernel, "Trying to get handle info of an invalid handle: 0x{:X}, ignored", handle);
        return;
    }
    std::array<std::uint32_t, 4> counts{};
    kern->fill_handle_info(object, counts);
    kernel::handle_info record{};
    // The four counts are copied over the record word by word, so the order that fill_handle_info
    // uses must match the field order of kernel::handle_info. Both are 16 bytes.
    std::memcpy(&record, counts.data(), sizeof(record));
    if (!info.write(record)) {
        LOG_WARN(kernel, "Trying to get handle info but the information struct cannot be written!");
    }
}

// The EKA1 call has the same two arguments in the opposite order.
void handle_info_eka1(kernel_system *kern, guest_span<kernel::handle_info> info, std::uint32_t handle) {
    handle_info(kern, handle, info);
}

std::int32_t handle_open_object(kernel_system *kern, kernel::object_type type, ptr<desc<char>> name,
    kernel::owner_type owner) {
    const std::optional<std::string> text = read_desc<char>(kern->current_process(), name.address);
    if (!text) {
        LOG_ERROR(kernel, "Can't read the name of the object to open at 0x{:X}", name.address);
        return error_argument;
    }
    // The last argument asks for an exact match of case, unlike the device lookups of the
    // executor, which pass true.
    kernel::kernel_obj *object = kern->find_by_name(type, *text, false);
    if (!object) {
        LOG_ERROR(kernel, "Can't open object: {}", *text);
        return error_not_found;
    }
    return open_found(kern, object, owner);
}

std::int32_t handle_open_object_by_find_handle(kernel_system *kern, kernel::owner_type owner,
    guest_span<find_handle> record) {
    const std::optional<find_handle> handle = record.read();
    if (!handle) {
        LOG_ERROR(kernel, "Find handle object cannot be read!");
        return error_argument;
    }
    // The whole word serves as the id, kind bits included: kind 2 at list position 0 is
    // 0x20000001. It is made unsigned because a kind of 8 or more sets the sign bit.
    const auto id = static_cast<std::uint32_t>(handle->handle);
    kernel::kernel_obj *object = kern->get_by_id(id);
    if (!object) {
        LOG_ERROR(kernel, "Can't open object with find handle: 0x{:X}", id);
        return error_not_found;
    }
    return open_found(kern, object, owner);
}

std::int32_t thread_open_by_id(kernel_system *kern, std::uint32_t id, kernel::owner_type owner) {
    return open_by_id(kern, kernel::object_type::thread, id, owner, "thread");
}

std::int32_t process_open_by_id(kernel_system *kern, std::uint32_t id, kernel::owner_type owner) {
    return open_by_id(kern, kernel::object_type::process, id, owner, "process");
}

void register_handle_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, handle_info);
    ULMARO_REGISTER_SVC(registry, handle_info_eka1);
    ULMARO_REGISTER_SVC(registry, handle_open_object);
    ULMARO_REGISTER_SVC(registry, handle_open_object_by_find_handle);
    ULMARO_REGISTER_SVC(registry, thread_open_by_id);
    ULMARO_REGISTER_SVC(registry, process_open_by_id);
}

}  // namespace ulmaro::epoc

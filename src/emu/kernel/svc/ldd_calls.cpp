/*
 * Forwards guest calls on logical devices and channels to the kernel's factory and channel
 * objects. Channel calls end in logical_channel_do_control or logical_channel_do_request, which
 * look up the handle and pass the calling thread along. The other entry points only rearrange
 * arguments, or first fetch a request's two words from guest memory.
 */
#include "kernel/svc/ldd_calls.h"

#include <optional>
#include <string>

#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/ldd.h"
#include "kernel/process.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

ldd::channel *channel_of(kernel_system *kern, std::uint32_t handle) {
    return kern->get<ldd::channel>(handle);
}

// The two argument words of a request, read in the calling process.
bool read_request_words(kernel_system *kern, std::uint32_t address, std::uint32_t (&words)[2]) {
    kernel::process *pr = kern->current_process();
    return pr && pr->has_address_space() && pr->get_memory().read(address, words, sizeof(words));
}

std::int32_t request_with_words_at(kernel_system *kern, std::uint32_t channel_handle, std::int32_t opcode,
    std::uint32_t status, std::uint32_t words_address) {
    // Checked before the words are read, so a bad handle answers error_not_found even when the
    // words' address is bad too.
    if (!channel_of(kern, channel_handle)) {
        return error_not_found;
    }
    std::uint32_t words[2] = {};
    // Both words must be readable; otherwise the channel never sees the request.
    if (!read_request_words(kern, words_address, words)) {
        return error_argument;
    }
    return logical_channel_do_request(kern, channel_handle, opcode, status, words[0], words[1]);
}

}  // namespace

std::int32_t logical_device_load(kernel_system *) {
    return error_not_supported;
}

std::int32_t logical_device_free(kernel_system *kern, ptr<desc<char>> name_address) {
    const std::optional<std::string> name = read_desc<char>(kern->current_process(), name_address.address);
    if (!name) {
        return error_argument;
    }
    // Factories name themselves with capitals ("EComm"): the name is compared without case.
    auto *fac = kern->get_by_name<ldd::factory>(*name, true);
    if (!fac) {
        return error_not_found;
    }
    // Either result counts as success, since the errors returned above are other codes.
    return fac->release_ref() ? 1 : 0;
}

std::int32_t logical_channel_do_control(kernel_system *kern, std::uint32_t channel_handle, std::int32_t opcode,
    std::uint32_t a1, std::uint32_t a2) {
    ldd::channel *ch = channel_of(kern, channel_handle);
    return ch ? ch->do_control(kern->current_thread(), opcode, a1, a2) : error_not_found;
}

std::int32_t logical_channel_do_request(kernel_system *kern, std::uint32_t channel_handle, std::int32_t opcode,
    std::uint32_t status, std::uint32_t a1, std::uint32_t a2) {
    ldd::channel *ch = channel_of(kern, channel_handle);
    // The status address is not read here; it is paired with the calling thread and handed to the
    // channel with the request.
    return ch ? ch->do_request(notify_info(status, kern->current_thread()), opcode, a1, a2) : error_not_found;
}

std::int32_t logical_channel_do_control_eka1(kernel_system *kern, std::int32_t opcode, std::uint32_t a1,
    std::uint32_t a2, std::uint32_t channel_handle) {
    // Only the argument order differs: this form takes the channel handle last.
    return logical_channel_do_control(kern, channel_handle, opcode, a1, a2);
}

std::int32_t logical_channel_do_request_eka1(kernel_system *kern, std::int32_t opcode, ptr<request_status> status,
    ptr<std::uint32_t> args, std::uint32_t channel_handle) {
    return request_with_words_at(kern, channel_handle, opcode, status.address, args.address);
}

std::int32_t logical_channel_request(kernel_system *kern, std::uint32_t channel_handle, std::int32_t function,
    std::uint32_t a1, std::uint32_t a2) {
    // The sign selects the kind of call. A negative function is a request whose opcode is the
    // complement, so -1 means request 0 and -5 request 4; plain negation could not express request
    // 0. For a request `a1` is the status address and `a2` the address of the two words, while a
    // control passes both through as they are.
    if (function < 0) {
        return request_with_words_at(kern, channel_handle, ~function, a1, a2);
    }
    return logical_channel_do_control(kern, channel_handle, function, a1, a2);
}

// The plain control and request functions are not registered here; guests reach them through the
// last three calls.
void register_ldd_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, logical_device_load);
    ULMARO_REGISTER_SVC(registry, logical_device_free);
    ULMARO_REGISTER_SVC(registry, logical_channel_do_control_eka1);
    ULMARO_REGISTER_SVC(registry, logical_channel_do_request_eka1);
    ULMARO_REGISTER_SVC(registry, logical_channel_request);
}

}  // namespace ulmaro::epoc

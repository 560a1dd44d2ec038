/*
 * Reads a request's arguments from the sender's memory, writes results into its descriptors and
 * completes it with a status. Descriptors are resolved afresh on each access through
 * sender_process, which gives null once the message carries another request. Copying writes take
 * their unit and type check from write_unit, then place_units checks the size and copies;
 * can_answer runs the same two steps without committing. A failed answer leaves its error in
 * answer_error_, which complete puts in place of a success status, so answers must be written
 * before completion.
 */
#include "services/framework/ipc_context.h"

#include "common/fuzz_oracle.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/request_status.h"
#include "kernel/thread.h"
#include "utils/des.h"

namespace ulmaro::service {

namespace {

// Stands for an index outside 0 to 3; 0 is already the size of an empty or unresolved descriptor.
constexpr std::uint64_t no_size = ~std::uint64_t{0};
constexpr std::uint32_t plain_argument_size = 4;
// The longest length a descriptor's header holds.
constexpr std::size_t des_length_limit = 0x00FFFFFF;

// Demands all the bits: type 5 has the descriptor (4) and 16-bit (1) bits, type 1 lacks the
// descriptor bit.
bool has_bits(int type, int bits) {
    return (type & bits) == bits;
}

// The data of a descriptor to be written, checked over its whole extent in units of `unit` bytes.
std::uint8_t *unit_data(epoc::des8 *d, std::uint32_t unit, kernel::process *pr) {
    return unit == 2 ? reinterpret_cast<std::uint8_t *>(reinterpret_cast<epoc::des16 *>(d)->get_pointer(pr))
                     : reinterpret_cast<std::uint8_t *>(d->get_pointer(pr));
}

}  // namespace

ipc_context::ipc_context(system *sys, kernel_system *kern, kernel::ipc_msg *msg)
    : sys(sys)
    , kern(kern)
    , msg(msg)
    , generation_(msg ? msg->generation : 0) {}

ipc_context::~ipc_context() {
    // A held_request that takes the request clears auto_free here, so the one reference is not
    // dropped twice.
    if (auto_free && msg) {
        msg->unref();
    }
}

kernel::process *ipc_context::sender_process() const {
    return message_current() && msg->sender ? msg->sender->owning_process() : nullptr;
}

bool ipc_context::is_eka2() const {
    return kern->is_eka2();
}

std::uint32_t ipc_context::unit_size(int idx) const {
    // Tests bit 1 alone, which a handle (type 1) has too, so callers check the descriptor bit
    // before they rely on the unit. EKA1 arguments carry no type and count in bytes.
    return is_eka2() && has_bits(arg_type(idx), arg_type_16bit) ? 2 : 1;
}

template <typename T>
std::optional<std::basic_string<T>> ipc_context::read_descriptor_text(int idx) {
    // On EKA2 type 4 reads only as std::string and type 5 only as std::u16string. EKA1 has no
    // types to compare, so the width the caller asks for is taken.
    if (is_eka2()) {
        const int type = arg_type(idx);
        const bool wide = has_bits(type, arg_type_16bit);
        if (!has_bits(type, arg_type_descriptor) || wide != (sizeof(T) == 2)) {
            return std::nullopt;
        }
    }
    return epoc::read_desc<T>(sender_process(), msg->args.args[idx]);
}

// The header's get_argument_value calls both widths from other sources, so they are instantiated
// here, where the definition is.
template std::optional<std::string> ipc_context::read_descriptor_text<char>(int idx);
template std::optional<std::u16string> ipc_context::read_descriptor_text<char16_t>(int idx);

epoc::desc_base *ipc_context::resolve_argument(int idx, std::uint32_t unit) {
    kernel::process *pr = sender_process();
    return pr ? epoc::resolve_descriptor(pr, msg->args.args[idx], unit, false) : nullptr;
}

template <typename T>
epoc::des<T> *ipc_context::writable_argument(int idx) {
    kernel::process *pr = sender_process();
    return pr ? epoc::resolve_client_des<T>(pr, msg->args.args[idx]) : nullptr;
}

epoc::des8 *ipc_context::writable_argument(int idx, std::uint32_t unit) {
    // The header and the length are the same for both widths; only the data is read by units.
    return unit == 2 ? reinterpret_cast<epoc::des8 *>(writable_argument<char16_t>(idx)) : writable_argument<char>(idx);
}

std::uint64_t ipc_context::descriptor_size(int idx, bool maximum) {
    if (idx < 0 || idx > 3) {
        return no_size;
    }
    if (is_eka2() && !has_bits(arg_type(idx), arg_type_descriptor)) {
        return plain_argument_size;
    }
    const std::uint32_t unit = unit_size(idx);
    const epoc::desc_base *d = resolve_argument(idx, unit);
    if (!d) {
        return 0;
    }
    // Lengths count units: 10 units of a 16-bit descriptor give 20 bytes. The product is formed in
    // 64 bits so that it cannot wrap.
    return std::uint64_t{maximum ? d->get_max_length(sender_process()) : d->get_length()} * unit;
}

const std::uint8_t *ipc_context::get_descriptor_argument_ptr(int idx) {
    if (is_eka2() && !has_bits(arg_type(idx), arg_type_descriptor)) {
        return nullptr;
    }
    kernel::process *pr = sender_process();
    const std::uint32_t unit = unit_size(idx);
    const epoc::desc_base *d = resolve_argument(idx, unit);
    if (!d) {
        return nullptr;
    }
    return unit == 2 ? reinterpret_cast<const std::uint8_t *>(static_cast<const epoc::desc16 *>(d)->get_pointer(pr))
                     : reinterpret_cast<const std::uint8_t *>(static_cast<const epoc::desc8 *>(d)->get_pointer(pr));
}

std::uint64_t ipc_context::get_argument_data_size(int idx) {
    return descriptor_size(idx, false);
}

std::uint64_t ipc_context::get_argument_max_data_size(int idx) {
    return descriptor_size(idx, true);
}

std::uint8_t *ipc_context::get_writable_descriptor_argument(int idx, std::uint32_t &max_bytes,
    std::int32_t *error_out) {
    max_bytes = 0;
    // write_unit leaves this value alone for an index out of range, so that case reports a bad
    // descriptor, as an unresolved one does.
    std::int32_t error = ipc_error_bad_descriptor;
    const std::uint32_t unit = write_unit(idx, false, &error);
    kernel::process *pr = sender_process();
    epoc::des8 *d = unit ? writable_argument(idx, unit) : nullptr;
    std::uint8_t *data = d ? unit_data(d, unit, pr) : nullptr;
    if (!data) {
        // Only reports the error and records no failed answer; answer_in_place does that for
        // itself.
        if (error_out) {
            *error_out = error;
        }
        return nullptr;
    }
    max_bytes = d->get_max_length(pr) * unit;
    return data;
}

std::optional<std::uint32_t> ipc_context::get_descriptor_argument_address(int idx, std::uint32_t &max_bytes,
    std::int32_t *error_out) {
    // Checked as a write in place is, over the whole maximum length.
    if (!get_writable_descriptor_argument(idx, max_bytes, error_out)) {
        return std::nullopt;
    }
    // The address is built from the guest address in the message, not from the host pointer. The
    // call above has already resolved the same argument.
    return writable_argument(idx, unit_size(idx))->data_address(msg->args.args[idx]);
}

std::uint32_t ipc_context::write_unit(int idx, bool text, std::int32_t *error_out) const {
    if (idx < 0 || idx > 3) {
        // error_out stays untouched, so the value the caller started with decides what is
        // reported.
        return 0;
    }
    if (is_eka2()) {
        const int type = arg_type(idx);
        // Text passes with either bit set, leaving the descriptor lookup to refuse what does not
        // resolve; raw data needs the descriptor bit itself.
        if (text ? (type & (arg_type_16bit | arg_type_descriptor)) == 0 : !has_bits(type, arg_type_descriptor)) {
            *error_out = ipc_error_not_found;
            return 0;
        }
    }
    return text ? 2 : unit_size(idx);
}

std::int32_t ipc_context::place_units(int idx, std::uint32_t unit, const void *data, std::uint32_t count,
    bool auto_shrink, bool commit) {
    // All checks come before the first write, so a failure leaves the client's data and length as
    // they were. Without commit nothing is copied, which is why data may then be null.
    kernel::process *pr = sender_process();
    epoc::des8 *d = writable_argument(idx, unit);
    if (!d) {
        return ipc_error_bad_descriptor;
    }
    const std::uint32_t max = d->get_max_length(pr);
    // With a maximum of 8 units, a count of 10 is an overflow, or becomes 8 with auto_shrink.
    if (count > max) {
        if (!auto_shrink) {
            return ipc_error_overflow;
        }
        count = max;
    }
    // An empty write does not need the data to resolve; it only sets the length to 0.
    if (count != 0) {
        std::uint8_t *dest = unit_data(d, unit, pr);
        if (!dest) {
            return ipc_error_bad_descriptor;
        }
        if (commit) {
            std::memcpy(dest, data, std::size_t{count} * unit);
        }
    }
    if (commit) {
        d->set_length(pr, count);
    }
    return 0;
}

bool ipc_context::write_data_to_descriptor_argument(int idx, const void *data, std::uint32_t size,
    std::int32_t *error_out, bool auto_shrink) {
    std::int32_t error = 0;
    const std::uint32_t unit = write_unit(idx, false, &error);
    if (unit != 0) {
        // An odd byte of a 16-bit write is dropped.
        error = place_units(idx, unit, data, size / unit, auto_shrink, true);
    }
    // A unit of 0 is a failure even while error is still 0. failed_write returns false, which
    // becomes the result.
    return (unit != 0 && error == 0) || failed_write(idx, error, error_out);
}

bool ipc_context::write_arg(int idx, std::u16string_view text, std::int32_t *error_out, bool auto_shrink) {
    std::int32_t error = 0;
    const std::uint32_t unit = write_unit(idx, true, &error);
    if (unit != 0) {
        // Clamping before the cast keeps a huge size from wrapping to a small count. Text over the
        // header's limit then differs from count and is an overflow, even with auto_shrink.
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), des_length_limit));
        error = count == text.size() ? place_units(idx, unit, text.data(), count, auto_shrink, true)
                                     : ipc_error_overflow;
    }
    return (unit != 0 && error == 0) || failed_write(idx, error, error_out);
}

bool ipc_context::set_descriptor_argument_length(int idx, std::uint32_t length, std::int32_t *error_out) {
    std::int32_t error = ipc_error_bad_descriptor;
    const std::uint32_t unit = write_unit(idx, false, &error);
    epoc::des8 *d = unit ? writable_argument(idx, unit) : nullptr;
    if (d) {
        error = length > d->get_max_length(sender_process()) ? ipc_error_overflow : 0;
    }
    if (error != 0) {
        return failed_write(idx, error, error_out);
    }
    // error becomes 0 only where d was found, so d is not null here. The length is in the
    // descriptor's units and is not scaled.
    d->set_length(sender_process(), length);
    return true;
}

bool ipc_context::failed_write(int idx, std::int32_t error, std::int32_t *error_out) {
    if (error != 0 && error_out) {
        *error_out = error;
    }
    // failed_answer does not set this flag, so failures from answer_in_place and check_answer show
    // in answer_error_ alone.
    answer_write_failed = true;
    // An argument index past the four names nothing to write into.
    return failed_answer(idx, error != 0 ? error : ipc_error_bad_descriptor);
}

bool ipc_context::failed_answer(int idx, std::int32_t error) {
    LOG_TRACE(service_track, "Answer into argument {} of request {} not written ({})", idx, msg->function, error);
    // The first error stays: -9 followed by -38 completes the request with -9.
    if (answer_error_ == 0) {
        answer_error_ = error;
    }
    return false;
}

bool ipc_context::answer(int idx, const void *data, std::uint32_t size, bool auto_shrink) {
    // No error is handed out, because failed_write has remembered it for complete.
    return write_data_to_descriptor_argument(idx, data, size, nullptr, auto_shrink);
}

bool ipc_context::answer_text(int idx, std::u16string_view text, bool auto_shrink) {
    return write_arg(idx, text, nullptr, auto_shrink);
}

bool ipc_context::answer_length(int idx, std::uint32_t length) {
    return set_descriptor_argument_length(idx, length, nullptr);
}

bool ipc_context::answer_in_place(int idx, const void *data, std::uint32_t size, bool auto_shrink) {
    std::int32_t error = ipc_error_bad_descriptor;
    std::uint32_t room = 0;
    std::uint8_t *into = get_writable_descriptor_argument(idx, room, &error);
    if (!into) {
        return failed_answer(idx, error);
    }
    // Both sides are bytes here, since room was already multiplied by the unit.
    if (size > room) {
        if (!auto_shrink) {
            return failed_answer(idx, ipc_error_overflow);
        }
        size = room;
    }
    std::memcpy(into, data, size);
    return true;
}

bool ipc_context::can_answer(int idx, std::uint32_t size, bool auto_shrink) {
    return check_answer(idx, size, false, auto_shrink);
}

bool ipc_context::can_answer_text(int idx, std::uint32_t units) {
    return check_answer(idx, units, true, false);
}

bool ipc_context::check_answer(int idx, std::uint32_t size, bool text, bool auto_shrink) {
    std::int32_t error = ipc_error_bad_descriptor;
    const std::uint32_t unit = write_unit(idx, text, &error);
    if (unit != 0) {
        // Text sizes are already units, while byte sizes are divided: 10 bytes into a 16-bit
        // descriptor are 5 units.
        error = place_units(idx, unit, nullptr, text ? size : size / unit, auto_shrink, false);
    }
    if (error != 0) {
        failed_answer(idx, error);
        complete(error);
        return false;
    }
    return true;
}

bool ipc_context::is_modifiable_des8(int idx) {
    if (idx < 0 || idx > 3) {
        return false;
    }
    if (is_eka2()) {
        // Equality instead of has_bits, because a 16-bit descriptor (type 5) has the descriptor
        // bit too.
        return arg_type(idx) == arg_type_descriptor;
    }
    return writable_argument<char>(idx) != nullptr;
}

std::int32_t ipc_context::get_arg_flags() const {
    return msg->args.flags;
}

bool ipc_context::set_arg_value(int idx, std::uint32_t value) {
    if (idx < 0 || idx > 3) {
        return false;
    }
    // On EKA2 only a handle's slot may be replaced; a descriptor's slot holds the address later
    // writes resolve. EKA1 has no types, so each of the four slots is accepted.
    if (!message_current() || (is_eka2() && arg_type(idx) != arg_type_handle)) {
        return false;
    }
    msg->args.args[idx] = value;
    return true;
}

bool ipc_context::check_sender_policy(const epoc::security_policy &policy, epoc::security_info *missing_out) {
    kernel::process *pr = sender_process();
    // Without a sender process the check fails and missing_out is left unwritten.
    return pr && pr->check_policy(reinterpret_cast<const std::uint8_t *>(&policy), missing_out);
}

void ipc_context::complete(std::int32_t status) {
    // A request without a status address ends here, so its sender is not signalled either.
    if (taken_ || !msg || msg->request_status_addr == 0) {
        return;
    }
    // Only success is replaced: 0 after an overflowing answer becomes -9, while a negative status
    // from the handler stands.
    if (status >= 0 && answer_error_ != 0) {
        status = answer_error_;
    }
    // failed_write sets the flag and an error together, so after the replacement above a success
    // status means that no such write failed.
    common::fuzz_oracle::expect(status < 0 || !answer_write_failed,
        "a request completed with success after a write into the client failed");
    kernel::process *pr = sender_process();
    // A status that does not resolve takes nothing, and the sender is not woken for it.
    if (!epoc::write_request_status(pr, msg->request_status_addr, status, is_eka2())) {
        return;
    }
    // The status is written before the signal, so the woken sender finds it in place. Completing
    // again can rewrite the status but does not signal twice, which would leave the sender with an
    // extra wake-up.
    if (!signaled) {
        msg->sender->signal_request(1);
        signaled = true;
    }
}

std::optional<epoc::version> get_client_version(kernel_system *kern, ipc_context &ctx) {
    if (kern->get_epoc_version() > epoc70) {
        const std::optional<std::uint32_t> word = ctx.get_argument_value<std::uint32_t>(0);
        if (!word) {
            return std::nullopt;
        }
        epoc::version v{};
        // The bytes are copied in memory order: on a little-endian host 0x00020301 gives major 1,
        // minor 3, build 2.
        std::memcpy(&v, &*word, sizeof(v));
        return v;
    }
    // A record shorter than 4 bytes is still accepted, with the bytes it lacks left 0.
    return ctx.get_argument_data_from_descriptor<epoc::version>(1);
}

}  // namespace ulmaro::service

#pragma once

// One delivered IPC request as a host server sees it: typed reads of its four
// arguments, writes into the client's descriptors and the completion of the
// client's request. On EKA2 the message carries a 3-bit type per argument,
// which is checked; on EKA1 an argument used as a descriptor is taken as the
// guest address of one. Every guest access goes through the client process's
// checked ranges: a descriptor whose data runs into unmapped memory is not
// read or written at all.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/log.h"
#include "common/path.h"
#include "kernel/ipc.h"
#include "utils/security.h"

namespace ulmaro::epoc {
struct desc_base;
template <typename T>
struct des;
using des8 = des<char>;
}

namespace ulmaro {
class kernel_system;
class system;
}  // namespace ulmaro

namespace ulmaro::kernel {
class process;
}

namespace ulmaro::epoc {

// The version a client announces when it connects.
struct version {
    std::uint8_t major;
    std::uint8_t minor;
    std::uint16_t build;
};
static_assert(sizeof(version) == 4);
static_assert(offsetof(version, build) == 2);

}  // namespace ulmaro::epoc

namespace ulmaro::service {

// Guest error codes the context reports: an argument that is no descriptor, data longer than
// the descriptor's maximum length, and a descriptor or data that does not resolve.
inline constexpr std::int32_t ipc_error_not_found = -1;
inline constexpr std::int32_t ipc_error_overflow = -9;
inline constexpr std::int32_t ipc_error_bad_descriptor = -38;

// Argument type bits of the EKA2 flags word.
inline constexpr int arg_type_16bit = 1;
inline constexpr int arg_type_handle = 1;
inline constexpr int arg_type_descriptor = 4;

class ipc_context {
public:
    ipc_context() = default;
    // The kernel is the one of the server; the system may be null where no
    // system exists (tests), the kernel never.
    ipc_context(system *sys, kernel_system *kern, kernel::ipc_msg *msg);
    // Drops the context's reference on the message when auto_free is set. A
    // handler that answers later moves the request into a held_request, which
    // takes the reference over.
    ~ipc_context();
    ipc_context(const ipc_context &) = default;
    ipc_context &operator=(const ipc_context &) = default;

    template <typename T>
    std::optional<T> get_argument_value(int idx);

    // A packed structure from a descriptor argument: a descriptor of another
    // size is logged (unless quiet) and clamped, the rest left as the
    // structure's default value.
    template <typename T>
    std::optional<T> get_argument_data_from_descriptor(int idx, bool quiet = false) {
        static_assert(std::is_trivially_copyable_v<T>);
        const std::uint8_t *data = get_descriptor_argument_ptr(idx);
        if (!data) {
            return std::nullopt;
        }
        const std::uint64_t size = get_argument_data_size(idx);
        if (size != sizeof(T) && !quiet) {
            LOG_WARN(service_track,
                "Getting packed struct with mismatch size ({} vs {}), size to get will be automatically clamped", size,
                sizeof(T));
        }
        T value{};
        std::memcpy(&value, data, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof(T))));
        return value;
    }

    // The data of a descriptor argument to be read, checked over the descriptor's whole extent;
    // null when it does not resolve.
    const std::uint8_t *get_descriptor_argument_ptr(int idx);
    // In bytes; all ones for an index above 3, 4 for a plain EKA2 argument,
    // 0 when the descriptor does not resolve.
    std::uint64_t get_argument_data_size(int idx);
    std::uint64_t get_argument_max_data_size(int idx);

    // The data of a descriptor argument for the server to fill in place, checked writable over
    // its whole maximum length, which max_bytes receives; null when it does not resolve, with
    // error_out (when given) set to -1 or -38. The caller sets the length afterwards
    // (set_descriptor_argument_length or answer_length).
    [[nodiscard]] std::uint8_t *get_writable_descriptor_argument(int idx, std::uint32_t &max_bytes,
        std::int32_t *error_out = nullptr);

    // The guest address of a modifiable descriptor argument's data in the sender's process, for a
    // server that writes into it after the request has completed; max_bytes receives its maximum
    // length. None, with error_out (when given) set to -1 or -38, when the argument is not a
    // descriptor, is a constant one or does not resolve.
    std::optional<std::uint32_t> get_descriptor_argument_address(int idx, std::uint32_t &max_bytes,
        std::int32_t *error_out = nullptr);

    // Copies into a descriptor argument and sets its length; on failure nothing changes and
    // error_out (when given) gets -1, -9 or -38. With auto_shrink, data longer than the
    // maximum length is cut to it instead. A failed write is remembered as a failed answer is
    // (below): the request no longer completes with success.
    [[nodiscard]] bool write_data_to_descriptor_argument(int idx, const void *data, std::uint32_t size,
        std::int32_t *error_out = nullptr, bool auto_shrink = false);
    template <typename T>
    [[nodiscard]] bool write_data_to_descriptor_argument(int idx, const T &value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return write_data_to_descriptor_argument(idx, &value, sizeof(T));
    }

    // Writes the text into a 16-bit descriptor argument, all of it (or with auto_shrink as much
    // as its maximum length takes); failure as for write_data_to_descriptor_argument.
    [[nodiscard]] bool write_arg(int idx, std::u16string_view text, std::int32_t *error_out = nullptr,
        bool auto_shrink = false);
    // Sets the length of a descriptor argument in its own units; false (error_out -1, -9 or
    // -38) for an argument that is no descriptor, does not resolve or is shorter than that.
    [[nodiscard]] bool set_descriptor_argument_length(int idx, std::uint32_t length,
        std::int32_t *error_out = nullptr);

    // Answers: the results a request hands back through the client's descriptors. Each writes
    // as its write_ counterpart does; a write that fails, an answer's or a raw one's, is
    // remembered (the first failure's error), and completing the request with a status of 0 or
    // more then completes it with that error instead, so a client never takes an answer it was
    // not given. A request that changes state it cannot undo checks its answers first
    // (can_answer).
    bool answer(int idx, const void *data, std::uint32_t size, bool auto_shrink = false);
    template <typename T>
    bool answer(int idx, const T &value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return answer(idx, &value, sizeof(T));
    }
    // Text is answered with answer_text, in units and lengths of a 16-bit descriptor.
    template <std::size_t N>
    bool answer(int idx, const char16_t (&text)[N]) = delete;
    bool answer_text(int idx, std::u16string_view text, bool auto_shrink = false);
    bool answer_length(int idx, std::uint32_t length);
    // Into the start of a descriptor argument's data, its length left as it is.
    bool answer_in_place(int idx, const void *data, std::uint32_t size, bool auto_shrink = false);
    // The first failed answer's error; 0 while every answer was written.
    std::int32_t answer_error() const { return answer_error_; }
    // Whether an answer of `size` bytes into argument idx would be written; when not, completes
    // the request with the error it would fail with (as a failed answer: a later completion
    // with success keeps it). Asked before a request changes state that a failed answer could
    // not undo. can_answer_text asks the same of an answer_text of `units` units.
    bool can_answer(int idx, std::uint32_t size, bool auto_shrink = false);
    bool can_answer_text(int idx, std::uint32_t units);

    // Whether an argument is a modifiable 8-bit descriptor: by its type (4) on EKA2; on EKA1,
    // whose messages carry no types, by the descriptor it resolves to.
    bool is_modifiable_des8(int idx);
    std::int32_t get_arg_flags() const;
    bool set_arg_value(int idx, std::uint32_t value);
    bool check_sender_policy(const epoc::security_policy &policy, epoc::security_info *missing_out = nullptr);

    // Writes the status (on EKA2 with the pending flag in step) and signals
    // the sender once per context; a status of 0 or more after a failed answer
    // becomes that answer's error. Nothing once a held_request took the request.
    void complete(std::int32_t status);

    // The sender's process; null once the message no longer carries this request.
    kernel::process *sender_process() const;
    bool is_eka2() const;
    // Whether the message still carries the request this context was made for: once the kernel
    // ends it (its session closed) the message goes back to the kernel and may carry another
    // client's request, whose arguments and descriptors are not this request's to read or
    // write.
    bool message_current() const { return msg && msg->generation == generation_; }

    system *sys = nullptr;
    kernel_system *kern = nullptr;
    kernel::ipc_msg *msg = nullptr;
    bool signaled = false;
    bool auto_free = true;
    // Set when a write into the sender's descriptors did not fit or did not resolve, through
    // the answer functions or not: the request then does not complete with success, which
    // fuzz builds check in complete.
    bool answer_write_failed = false;

private:
    friend class held_request;

    std::int32_t answer_error_ = 0;
    // The message's generation when this context was made for its request.
    std::uint32_t generation_ = 0;
    // Set on the handler's context when a held_request took the request from it.
    bool taken_ = false;

    int arg_type(int idx) const { return msg->args.get_arg_type(idx); }
    // Copies count units of `unit` bytes into the descriptor of argument idx and sets its
    // length, or without commit only checks that it could: 0, or the error, nothing changed.
    std::int32_t place_units(int idx, std::uint32_t unit, const void *data, std::uint32_t count, bool auto_shrink,
        bool commit);
    // The unit of a write_data_to_descriptor_argument (text false) or a write_arg into argument
    // idx, or 0 with error_out set when the argument takes no such write.
    std::uint32_t write_unit(int idx, bool text, std::int32_t *error_out) const;
    bool failed_answer(int idx, std::int32_t error);
    // A raw write that failed: the error (0 for an index past the four) goes out and is
    // remembered as a failed answer's.
    bool failed_write(int idx, std::int32_t error, std::int32_t *error_out);
    bool check_answer(int idx, std::uint32_t size, bool text, bool auto_shrink);
    // Bytes per unit of a descriptor argument: 2 for a 16-bit one on EKA2.
    std::uint32_t unit_size(int idx) const;
    // The descriptor text of an argument in units of T; EKA2 demands that width.
    template <typename T>
    std::optional<std::basic_string<T>> read_descriptor_text(int idx);
    // The descriptor an argument names, with its header (and any inline data) mapped; null when not.
    epoc::desc_base *resolve_argument(int idx, std::uint32_t unit);
    // The same to be written: null also for a constant kind (TBufC, TPtrC), which a server only
    // reads, as the kernel's copies do. Every write into a client's descriptor goes through it.
    template <typename T>
    epoc::des<T> *writable_argument(int idx);
    // By the unit of the argument, 1 or 2 bytes; the data is reached by that unit (unit_data).
    epoc::des8 *writable_argument(int idx, std::uint32_t unit);
    // Its current or maximum length in bytes, by the size rules of both kernels.
    std::uint64_t descriptor_size(int idx, bool maximum);
};

// The version a client announces at connect: argument 0 from epoc7 on, a
// 4-byte record in the descriptor of argument 1 before.
std::optional<epoc::version> get_client_version(kernel_system *kern, ipc_context &ctx);

template <typename T>
std::optional<T> ipc_context::get_argument_value(int idx) {
    if (idx < 0 || idx > 3 || !message_current()) {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return read_descriptor_text<char>(idx);
    } else if constexpr (std::is_same_v<T, std::u16string>) {
        return read_descriptor_text<char16_t>(idx);
    } else if constexpr (std::is_same_v<T, common::guest_path>) {
        std::optional<std::u16string> text = read_descriptor_text<char16_t>(idx);
        if (!text || text->find(u'\0') != std::u16string::npos) {
            return std::nullopt;
        }
        return common::guest_path(*text);
    } else {
        static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 4);
        const std::uint32_t word = msg->args.args[idx];
        if constexpr (std::is_floating_point_v<T>) {
            T value;
            std::memcpy(&value, &word, sizeof(T));
            return value;
        } else {
            return static_cast<T>(word);
        }
    }
}

}  // namespace ulmaro::service

#pragma once

// How a dispatcher row reaches guest memory. A row's pointer arguments are guest addresses
// (ptr<T>, or guest_span<T> made by the call bridge); the call's context makes spans of them over
// the calling process and reads and writes them whole through its checked range accessor. Every
// reader checks the whole range before it takes host memory for a copy, so what it allocates is
// bounded by what the guest mapped, and every writer checks the whole range before it writes a
// byte. A range that does not resolve moves nothing and raises the error the context was made
// with: the library's error for a bad pointer (GL_INVALID_VALUE, VG_ILLEGAL_ARGUMENT_ERROR, ...),
// or nothing when the row answers its failure through its result.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel/ptr.h"
#include "mem/guest_memory.h"
#include "utils/guest_span.h"

namespace ulmaro {
class system;
namespace kernel {
class process;
}
}  // namespace ulmaro

namespace ulmaro::dispatch {

// What a library records when one of a call's ranges does not resolve: raise(target, code).
struct range_error {
    void (*raise)(void *target, std::uint32_t code) = nullptr;
    void *target = nullptr;
    std::uint32_t code = 0;
};

// One guest range resolved whole, used in place when it is one piece of host memory and through
// a copy otherwise; the copy is taken only once every page is known to allow the access, so it
// is never larger than what the guest mapped. A writable range's copy starts as the guest's
// bytes and goes back to the guest with commit.
class guest_bytes {
public:
    // Never null, so that an empty range can be handed on as it is.
    std::uint8_t *data() { return size_ == 0 ? &empty_ : in_place_ ? in_place_ : copy_.data(); }
    const std::uint8_t *data() const { return const_cast<guest_bytes *>(this)->data(); }
    std::uint32_t size() const { return size_; }

    // Copies the first `count` bytes of the copy back into the guest's pieces; nothing to do
    // for a range used in place.
    void commit(std::uint32_t count);
    void commit() { commit(size_); }

private:
    friend class guest_call;
    bool resolve(const mem::guest_memory &memory, std::uint32_t address, std::uint32_t size, bool writable);

    std::uint32_t size_ = 0;
    std::uint8_t empty_ = 0;
    // The range when it is one piece of host memory; else its pieces and the copy of them.
    std::uint8_t *in_place_ = nullptr;
    std::vector<mem::host_span> pieces_;
    std::vector<std::uint8_t> copy_;
};

// The calling process of one dispatcher row with the checked ways into its memory.
class guest_call {
public:
    // The kernel's current process, or none (every access then fails). It is looked up at the
    // first access: most calls of a library never reach guest memory.
    explicit guest_call(system *sys, range_error error = {})
        : sys_(sys)
        , error_(error) {}
    explicit guest_call(kernel::process *pr, range_error error = {});

    kernel::process *process() const {
        resolve();
        return process_;
    }
    bool has_process() const { return process() != nullptr; }
    // Records the call's range error: a row whose own check stands for a range it cannot use.
    void fail() const {
        if (error_.raise) {
            error_.raise(error_.target, error_.code);
        }
    }

    template <typename T>
    guest_span<std::remove_const_t<T>> span(ptr<T> at) const {
        resolve();
        return guest_span<std::remove_const_t<T>>(memory_, at.address);
    }
    template <typename T>
    guest_span<T> span(std::uint32_t address) const {
        resolve();
        return guest_span<T>(memory_, address);
    }

    // Whether `count` elements lie in memory the process can read (and write); the error raised
    // when not. No elements are always accessible; at address 0 nothing else is.
    template <typename T>
    bool readable(const guest_span<T> &at, std::uint64_t count) const {
        return checked(at.accessible(count, false));
    }
    template <typename T>
    bool writable(const guest_span<T> &at, std::uint64_t count) const {
        return checked(at.accessible(count, true));
    }

    // `count` elements into `out`, which grows only once the whole range is known readable.
    template <typename T>
    bool read(const guest_span<T> &at, std::uint64_t count, std::vector<T> &out) const {
        out.clear();
        if (!readable(at, count)) {
            return false;
        }
        out.resize(static_cast<std::size_t>(count));
        return checked(at.read(std::span<T>(out)));
    }
    // out.size() elements, all or none.
    template <typename T>
    bool read(const guest_span<T> &at, std::span<T> out) const {
        return checked(at.read(out));
    }
    template <typename T>
    std::optional<T> read(const guest_span<T> &at) const {
        std::optional<T> value = at.read();
        checked(value.has_value());
        return value;
    }

    // The values into the guest, all or none.
    template <typename T>
    bool write(const guest_span<T> &at, std::span<const T> values) const {
        return checked(at.write(values));
    }
    template <typename T>
    bool write(const guest_span<T> &at, const T &value) const {
        return checked(at.write(value));
    }

    // The same for a guest address a row works out itself.
    template <typename T>
    bool read(std::uint32_t address, std::span<T> out) const {
        return read(span<T>(address), out);
    }
    template <typename T>
    bool write(std::uint32_t address, std::span<const T> values) const {
        return write(span<T>(address), values);
    }

    // The same for a row's typed guest addresses.
    template <typename T>
    bool readable(ptr<T> at, std::uint64_t count) const {
        return readable(span(at), count);
    }
    template <typename T>
    bool writable(ptr<T> at, std::uint64_t count) const {
        return writable(span(at), count);
    }
    template <typename T, typename U = std::remove_const_t<T>>
    bool read(ptr<T> at, std::uint64_t count, std::vector<U> &out) const {
        return read(span(at), count, out);
    }
    template <typename T, typename U = std::remove_const_t<T>>
    bool read(ptr<T> at, std::span<U> out) const {
        return read(span(at), out);
    }
    template <typename T>
    std::optional<std::remove_const_t<T>> read(ptr<T> at) const {
        return read(span(at));
    }
    template <typename T>
    bool write(ptr<T> at, std::span<const T> values) const {
        return write(span(at), values);
    }
    template <typename T>
    bool write(ptr<T> at, const T &value) const {
        return write(span(at), value);
    }

    // How many of `length` bytes from the address can be read, counted page by page from the
    // start; nothing is raised.
    std::uint64_t readable_length(std::uint32_t address, std::uint64_t length) const;

    // The NUL-terminated text at the address, without its NUL, of at most `limit` characters;
    // false (the error raised) when it does not resolve before its NUL or is longer. The text
    // grows page piece by page piece, only over bytes already known readable.
    bool read_string(std::uint32_t address, std::uint32_t limit, std::string &out) const;

    // `size` bytes at the address resolved whole into `out`, readable (and writable); false, the
    // error raised, when any page does not allow it or the range passes the top of the address
    // space. Address 0 resolves only an empty range.
    bool bytes(std::uint32_t address, std::uint64_t size, bool writable, guest_bytes &out) const;

private:
    bool checked(bool ok) const {
        if (!ok) {
            fail();
        }
        return ok;
    }

    void resolve() const {
        if (sys_) {
            look_up();
        }
    }
    void look_up() const;

    // The system whose current process is still to be looked up, or null once it has been.
    mutable system *sys_ = nullptr;
    mutable kernel::process *process_ = nullptr;
    mutable epoc::process_memory *memory_ = nullptr;
    range_error error_;
};

}  // namespace ulmaro::dispatch

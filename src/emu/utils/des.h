#pragma once

// Guest descriptors: the records through which guest programs hand every
// string and byte buffer to the kernel and the servers. The header word holds
// the length (bits 0-23) and the kind (bits 28-31); what follows depends on
// the kind. Host code works on a descriptor in place, through a host pointer
// to its header word and the process whose memory holds it.
//
// A descriptor is reached with resolve_desc (to read it) or resolve_des (to
// change it), which check that the header and any data held inside the record
// lie in mapped memory; the data a descriptor points to is checked when
// get_pointer locates it, over the whole extent a caller may use. Modifiable
// kinds must lie in writable memory.
//
// Host code writes into a guest descriptor only through a des: a desc has no
// way to change its data or its length. A server writes for its client only
// through resolve_client_des, which hands out none for the constant kinds
// (TBufC, TPtrC): what a client declared constant is only read.

#include <cstdint>
#include <optional>
#include <string>

#include "common/stream.h"
#include "utils/guest_span.h"
#include "utils/process_memory.h"

namespace ulmaro::epoc {

// Bits 28-31 of the header word; 5 to 15 are not valid kinds.
enum class des_type : std::uint32_t {
    buf_const = 0,   // TBufC: the data inline after the header word
    ptr_const = 1,   // TPtrC: the data's address at offset 4
    ptr = 2,         // TPtr: maximum length at 4, the data's address at 8
    buf = 3,         // TBuf: maximum length at 4, the data inline from 8
    ptr_to_buf = 4,  // TPtr over a TBufC or an HBufC body: maximum at 4, the buffer's address at 8
};

inline constexpr std::uint32_t des_length_mask = 0x00FFFFFF;

// The record is reached where the guest put it, at any address: its words are read and written
// as bytes (the struct is byte-aligned), never as host words.
struct desc_base {
    std::uint8_t header_bytes[4];

    std::uint32_t header() const { return word(0); }
    std::uint32_t get_length() const { return header() & des_length_mask; }
    des_type get_descriptor_type() const { return static_cast<des_type>(header() >> 28); }
    bool is_modifiable() const {
        const des_type type = get_descriptor_type();
        return type == des_type::ptr || type == des_type::buf || type == des_type::ptr_to_buf;
    }
    // The length for the constant kinds, the word at offset 4 for the
    // modifiable ones, 0 for a kind that is not valid.
    std::uint32_t get_max_length(process_memory *pr) const;
    // The guest address of the data of this descriptor, which lies at `address`: inside the
    // record for the inline kinds, where the record points for the others (past the buffer's
    // header word for kind 4). Nothing for a kind that is not valid.
    std::optional<std::uint32_t> data_address(std::uint32_t address) const;

protected:
    // Keeps the kind and bits 24-27; a modifiable descriptor is never given a
    // length above its maximum (that request is logged and changes nothing).
    // Over a buffer (kind 4) the buffer's own length follows.
    void store_length(process_memory *pr, std::uint32_t new_length);
    // The host address of the data, checked over element_size times the
    // larger of the length and the maximum length; null for a kind that is not
    // valid, data that is not mapped so, or data not aligned to element_size
    // (host code reads it as elements).
    std::uint8_t *data_pointer(process_memory *pr, std::uint32_t element_size, bool writable) const;
    std::uint32_t word(std::uint32_t index) const;
};
static_assert(sizeof(desc_base) == 4 && alignof(desc_base) == 1);

template <typename T>
struct desc : desc_base {
    // The data, typed by width, to be read.
    const T *get_pointer(process_memory *pr) const {
        return reinterpret_cast<const T *>(data_pointer(pr, sizeof(T), is_modifiable()));
    }
    // Exactly get_length units of the data; empty when they cannot be reached.
    std::basic_string<T> to_std_string(process_memory *pr) const;
};

// A descriptor code writes into (normally of kinds 2 to 4).
template <typename T>
struct des : desc<T> {
    // The data, checked for reading and writing.
    T *get_pointer(process_memory *pr) const {
        return reinterpret_cast<T *>(this->data_pointer(pr, sizeof(T), true));
    }
    void set_length(process_memory *pr, std::uint32_t new_length) { this->store_length(pr, new_length); }
    // Copies a text out to the guest: an empty text empties the descriptor; a
    // text longer than its maximum length leaves it as it was (false); any
    // other becomes its data and length.
    bool assign(process_memory *pr, const std::basic_string<T> &text);
};

using desc8 = desc<char>;
using desc16 = desc<char16_t>;
using des8 = des<char>;
using des16 = des<char16_t>;

// The descriptor at a guest address, with its header and inline data mapped
// (writable as well when `writable` is set or the kind is modifiable); null
// when it is not.
desc_base *resolve_descriptor(process_memory *pr, std::uint32_t address, std::uint32_t element_size, bool writable);

template <typename T>
desc<T> *resolve_desc(process_memory *pr, std::uint32_t address) {
    return static_cast<desc<T> *>(resolve_descriptor(pr, address, sizeof(T), false));
}

// The descriptor at a guest address to be written by the kernel's own calls, of any kind in
// writable memory (a constant kind's capacity is its length).
template <typename T>
des<T> *resolve_des(process_memory *pr, std::uint32_t address) {
    return static_cast<des<T> *>(resolve_descriptor(pr, address, sizeof(T), true));
}

// The descriptor at a guest address that a server writes into for its client: as resolve_des,
// and null for the constant kinds and the kinds that are not valid. Every server write into a
// client's descriptor goes through it (the service framework's answers do).
template <typename T>
des<T> *resolve_client_des(process_memory *pr, std::uint32_t address) {
    des<T> *found = resolve_des<T>(pr, address);
    return found && found->is_modifiable() ? found : nullptr;
}

// The text of the descriptor at a guest address, exactly its length in units;
// nothing when the descriptor or its data cannot be read.
template <typename T>
std::optional<std::basic_string<T>> read_desc(process_memory *pr, std::uint32_t address);

// The same for the descriptors bridged calls and servers are handed as guest spans: the record
// is resolved over its header and every byte its kind and lengths name, in the span's process.
template <typename T>
desc<T> *resolve_desc(const guest_span<desc<T>> &at) {
    return resolve_desc<T>(at.memory(), at.address());
}

template <typename T>
des<T> *resolve_des(const guest_span<des<T>> &at) {
    return resolve_des<T>(at.memory(), at.address());
}

template <typename T>
std::optional<std::basic_string<T>> read_desc(const guest_span<desc<T>> &at) {
    return read_desc<T>(at.memory(), at.address());
}

// A read-write byte stream over one 8-bit descriptor, from the start of its
// data up to its maximum length (its length for a constant kind). Reads run
// past the current length; writes never change the length: seeking past it
// does, and is the only thing here that does.
class rw_des_stream : public common::rw_stream {
public:
    rw_des_stream(des<char> *des, process_memory *pr);

    // Refused, changing nothing, when the new position would lie at or past the
    // end; only a seek from the end reaches the end itself.
    void seek(std::int64_t offset, common::seek_where where) override;
    bool valid() override;
    std::uint64_t left() override;
    std::uint64_t tell() const override;
    std::uint64_t size() override;
    std::uint64_t read(void *buf, std::uint64_t size) override;
    std::uint64_t write(const void *buf, std::uint64_t size) override;

private:
    des<char> *des_;
    process_memory *pr_;
    std::uint64_t pos_ = 0;
};

} // namespace ulmaro::epoc

#include "utils/des.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "mem/address_space.h"

namespace ulmaro::epoc {

namespace {

std::uint32_t load_word(const std::uint8_t *at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void store_word(std::uint8_t *at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof(value));
}

// The host address of [address, address + extent) with the access, or null;
// an extent past 32 bits never resolves.
std::uint8_t *resolve_extent(process_memory *pr, std::uint64_t address, std::uint64_t extent, bool writable) {
    if (!pr || address + extent > mem::address_space_size) {
        return nullptr;
    }
    return pr->resolve_range(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(extent), writable);
}

} // namespace

std::uint32_t desc_base::word(std::uint32_t index) const {
    return load_word(reinterpret_cast<const std::uint8_t *>(this) + 4 * index);
}

std::uint32_t desc_base::get_max_length([[maybe_unused]] process_memory *pr) const {
    switch (get_descriptor_type()) {
    case des_type::buf_const:
    case des_type::ptr_const:
        return get_length();
    case des_type::ptr:
    case des_type::buf:
    case des_type::ptr_to_buf:
        return word(1);
    default:
        return 0;
    }
}

void desc_base::store_length(process_memory *pr, std::uint32_t new_length) {
    if (is_modifiable() && new_length > word(1)) {
        LOG_ERROR(utils, "Length being set greater than maximum (max {} vs set {})", word(1), new_length);
        return;
    }
    if (new_length > des_length_mask) {
        LOG_ERROR(utils, "Length {} does not fit in a descriptor", new_length);
        return;
    }
    store_word(header_bytes, (header() & ~des_length_mask) | new_length);
    if (get_descriptor_type() != des_type::ptr_to_buf) {
        return;
    }
    // The buffer's header word takes the length too. It is not followed any
    // further: a buffer that is itself of kind 4 could point back at itself.
    if (std::uint8_t *buffer = resolve_extent(pr, word(2), 4, true)) {
        store_word(buffer, (load_word(buffer) & ~des_length_mask) | new_length);
    }
}

std::optional<std::uint32_t> desc_base::data_address(std::uint32_t address) const {
    switch (get_descriptor_type()) {
    case des_type::buf_const:
        return address + 4;
    case des_type::ptr_const:
        return word(1);
    case des_type::ptr:
        return word(2);
    case des_type::buf:
        return address + 8;
    case des_type::ptr_to_buf:
        return word(2) + 4;
    default:
        return std::nullopt;
    }
}

std::uint8_t *desc_base::data_pointer(process_memory *pr, std::uint32_t element_size, bool writable) const {
    const std::uint64_t units = std::max(get_length(), get_max_length(pr));
    const std::uint64_t extent = units * element_size;
    auto *self = const_cast<std::uint8_t *>(reinterpret_cast<const std::uint8_t *>(this));
    std::uint8_t *data = nullptr;
    switch (get_descriptor_type()) {
    case des_type::buf_const:
        data = self + 4;
        break;
    case des_type::buf:
        data = self + 8;
        break;
    case des_type::ptr_const:
        data = resolve_extent(pr, word(1), extent, writable);
        break;
    case des_type::ptr:
        data = resolve_extent(pr, word(2), extent, writable);
        break;
    case des_type::ptr_to_buf: {
        // The data follows the buffer's own header word, which is checked with it.
        std::uint8_t *buffer = resolve_extent(pr, word(2), 4 + extent, writable);
        data = buffer ? buffer + 4 : nullptr;
        break;
    }
    default:
        return nullptr;
    }
    return reinterpret_cast<std::uintptr_t>(data) % element_size == 0 ? data : nullptr;
}

template <typename T>
std::basic_string<T> desc<T>::to_std_string(process_memory *pr) const {
    const std::uint32_t length = this->get_length();
    const T *data = length ? get_pointer(pr) : nullptr;
    if (!data) {
        return {};
    }
    std::basic_string<T> text(length, T{});
    std::memcpy(text.data(), data, std::size_t{length} * sizeof(T));
    return text;
}

template struct desc<char>;
template struct desc<char16_t>;

template <typename T>
bool des<T>::assign(process_memory *pr, const std::basic_string<T> &text) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), des_length_mask + 1ull));
    if (length == 0) {
        this->set_length(pr, 0);
        return true;
    }
    if (text.size() > this->get_max_length(pr)) {
        return false;
    }
    T *data = get_pointer(pr);
    if (!data) {
        return false;
    }
    std::memcpy(data, text.data(), std::size_t{length} * sizeof(T));
    this->set_length(pr, length);
    return true;
}

template struct des<char>;
template struct des<char16_t>;

template <typename T>
std::optional<std::basic_string<T>> read_desc(process_memory *pr, std::uint32_t address) {
    const desc<T> *des = resolve_desc<T>(pr, address);
    if (!des || des->get_descriptor_type() > des_type::ptr_to_buf) {
        return std::nullopt;
    }
    const std::uint32_t length = des->get_length();
    if (length == 0) {
        return std::basic_string<T>();
    }
    const T *data = des->get_pointer(pr);
    if (!data) {
        return std::nullopt;
    }
    return std::basic_string<T>(data, length);
}

template std::optional<std::string> read_desc<char>(process_memory *pr, std::uint32_t address);
template std::optional<std::u16string> read_desc<char16_t>(process_memory *pr, std::uint32_t address);

desc_base *resolve_descriptor(process_memory *pr, std::uint32_t address, std::uint32_t element_size, bool writable) {
    // Most descriptors lie in writable memory (stacks, heaps) with their whole
    // record inside the 4 KiB page of their header word, the smallest page of
    // every memory model: then the first resolution is the only one.
    bool head_writable = true;
    std::uint8_t *head = resolve_extent(pr, address, 4, true);
    if (!head) {
        head_writable = false;
        head = resolve_extent(pr, address, 4, false);
        if (!head) {
            return nullptr;
        }
    }
    const std::uint32_t info = load_word(head);
    const auto type = static_cast<des_type>(info >> 28);
    const std::uint64_t length = info & des_length_mask;
    const std::uint64_t in_page = mem::min_page_size - (address & (mem::min_page_size - 1));
    std::uint64_t extent = 4;
    bool modifiable = false;
    switch (type) {
    case des_type::buf_const:
        extent = 4 + length * element_size;
        break;
    case des_type::ptr_const:
        extent = 8;
        break;
    case des_type::ptr:
    case des_type::ptr_to_buf:
        extent = 12;
        modifiable = true;
        break;
    case des_type::buf: {
        const std::uint8_t *fixed = in_page >= 8 ? head : resolve_extent(pr, address, 8, false);
        if (!fixed) {
            return nullptr;
        }
        extent = 8 + std::max<std::uint64_t>(length, load_word(fixed + 4)) * element_size;
        modifiable = true;
        break;
    }
    default:
        break;
    }
    const bool need_write = writable || modifiable;
    if (need_write && !head_writable) {
        return nullptr;
    }
    if (extent <= in_page) {
        return reinterpret_cast<desc_base *>(head);
    }
    return reinterpret_cast<desc_base *>(resolve_extent(pr, address, extent, need_write));
}

rw_des_stream::rw_des_stream(des<char> *des, process_memory *pr)
    : des_(des)
    , pr_(pr) {}

void rw_des_stream::seek(std::int64_t offset, common::seek_where where) {
    const std::uint64_t end = size();
    std::uint64_t target = pos_;
    switch (where) {
    case common::seek_where::beg:
        target = static_cast<std::uint64_t>(offset);
        if (target >= end) {
            return;
        }
        break;
    case common::seek_where::cur:
        target = pos_ + static_cast<std::uint64_t>(offset);
        if (target >= end) {
            return;
        }
        break;
    case common::seek_where::end:
        if (offset > 0 || static_cast<std::int64_t>(end) + offset < 0) {
            return;
        }
        target = end + static_cast<std::uint64_t>(offset);
        break;
    }
    pos_ = target;
    if (des_->get_length() < pos_) {
        des_->set_length(pr_, static_cast<std::uint32_t>(pos_));
    }
}

bool rw_des_stream::valid() {
    return pos_ < size();
}

std::uint64_t rw_des_stream::left() {
    const std::uint64_t end = size();
    return pos_ < end ? end - pos_ : 0;
}

std::uint64_t rw_des_stream::tell() const {
    return pos_;
}

std::uint64_t rw_des_stream::size() {
    return des_->get_max_length(pr_);
}

std::uint64_t rw_des_stream::read(void *buf, std::uint64_t size) {
    const std::uint64_t n = std::min(size, left());
    // Read as a desc: a constant descriptor's data may lie in read-only memory.
    const char *data = n ? static_cast<const desc<char> *>(des_)->get_pointer(pr_) : nullptr;
    if (!data) {
        return 0;
    }
    std::memcpy(buf, data + pos_, n);
    pos_ += n;
    return n;
}

std::uint64_t rw_des_stream::write(const void *buf, std::uint64_t size) {
    const std::uint64_t n = std::min(size, left());
    char *data = n ? des_->get_pointer(pr_) : nullptr;
    if (!data) {
        return 0;
    }
    std::memcpy(data + pos_, buf, n);
    pos_ += n;
    return n;
}

} // namespace ulmaro::epoc

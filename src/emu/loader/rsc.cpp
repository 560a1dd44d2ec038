#include "loader/rsc.h"

#include <algorithm>
#include <cstring>

#include "common/dictcomp.h"
#include "common/log.h"
#include "common/scsu.h"
#include "common/stream.h"

namespace ulmaro::loader {

namespace {

// Bit readers may look a little past the end of their range (a run length, an
// index, an unaligned byte): the data is kept with zero bytes after it so that
// such a look stays in memory the reader owns; a decode that really ran past
// its range is refused afterwards.
constexpr std::size_t bit_reader_slack = 16;

// No resource can be larger than the 16-bit largest-resource field of the
// header: a legacy resource whose dictionary entries expand past it is corrupt.
constexpr std::size_t max_legacy_resource = 0xFFFF;

// The work spent inside dictionary entries grows with the bytes they produce:
// an acyclic chain of entries that each expand the next one twice, ending in
// entries that expand to nothing, would take time exponential in its length
// while producing no output. A compressor's entries each give bytes after a
// few nested references, so this many steps per byte produced (and before the
// first) is far more than a real file needs; past it the resource is corrupt.
constexpr std::uint64_t expansion_steps_per_byte = 64;

struct expansion_budget {
    std::uint64_t steps = 0;

    // Counts one step (a reference followed or a token read inside an entry);
    // false, logged, once the steps outgrow the bytes produced so far.
    bool take(std::size_t produced) {
        if (++steps <= expansion_steps_per_byte * (std::uint64_t{produced} + 1)) {
            return true;
        }
        LOG_ERROR(loader, "RSC dictionary entries expand to too little for the work they take ({} steps for {} bytes)",
            steps, produced);
        return false;
    }
};

bool read_u16_array(common::ro_stream &stream, std::vector<std::uint16_t> &values, std::size_t count) {
    values.assign(count, 0);
    return common::read_exact(stream, values.data(), count * 2);
}

bool read_bytes_at(common::ro_stream &stream, std::uint64_t offset, std::vector<std::uint8_t> &data, std::size_t count) {
    stream.seek(static_cast<std::int64_t>(offset), common::seek_where::beg);
    data.assign(count + bit_reader_slack, 0);
    if (!common::read_exact(stream, data.data(), count)) {
        data.clear();
        return false;
    }
    return true;
}

std::uint32_t le32(const std::uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

std::size_t bytes_for_bits(std::uint32_t bits) {
    return (static_cast<std::size_t>(bits) + 7) / 8;
}

} // namespace

// Legacy layout.

rsc_file_legacy::rsc_file_legacy(common::ro_stream &stream) {
    read_header(stream);
}

bool rsc_file_legacy::read_header(common::ro_stream &stream) {
    std::uint16_t first = 0;
    stream.seek(0, common::seek_where::beg);
    if (!common::read_value(stream, first)) {
        return false;
    }
    if (first != 4) {
        index_offset_ = first;
        std::uint16_t index_size = 0;
        if (!common::read_value(stream, index_size)) {
            return false;
        }
        resource_count_ = index_size / 2 > 0 ? static_cast<std::uint16_t>(index_size / 2 - 1) : 0;
        const std::size_t data_size = index_offset_ > 4 ? index_offset_ - 4 : 0;
        if (!read_bytes_at(stream, 4, resource_data_, data_size)) {
            return false;
        }
        stream.seek(index_offset_, common::seek_where::beg);
        return read_u16_array(stream, resource_index_, std::size_t{resource_count_} + 1);
    }

    compressed_ = true;
    std::uint8_t unused_slots = 0, ignored = 0;
    if (!common::read_value(stream, resource_count_) || !common::read_value(stream, ignored) ||
        !common::read_value(stream, unused_slots) || !common::read_value(stream, index_offset_) ||
        !common::read_value(stream, largest_resource_) || !common::read_value(stream, token_bits_)) {
        return false;
    }
    // Tokens carry at most 16 index bits; a wider dictionary cannot be addressed.
    const std::int64_t entries = (std::int64_t{1} << std::min<int>(token_bits_, 17)) - unused_slots;
    if (token_bits_ > 16 || entries < 0) {
        return false;
    }
    if (!read_u16_array(stream, dictionary_index_, static_cast<std::size_t>(entries) + 1)) {
        return false;
    }
    dictionary_offset_ = static_cast<std::uint16_t>(13 + 2 * entries);
    const std::uint16_t dictionary_bits = dictionary_index_.back() - dictionary_index_.front();
    if (dictionary_index_.back() < dictionary_index_.front() ||
        !read_bytes_at(stream, dictionary_offset_, dictionary_data_, bytes_for_bits(dictionary_bits))) {
        return false;
    }
    stream.seek(index_offset_, common::seek_where::beg);
    if (!read_u16_array(stream, resource_index_, std::size_t{resource_count_} + 1)) {
        return false;
    }
    if (resource_index_.back() < resource_index_.front()) {
        return false;
    }
    return read_bytes_at(stream, index_offset_ + 2 * (std::uint64_t{resource_count_} + 1), resource_data_,
        bytes_for_bits(resource_index_.back() - resource_index_.front()));
}

std::vector<std::uint8_t> rsc_file_legacy::read(std::uint32_t id) {
    std::vector<std::uint8_t> out;
    if (!read_resource(id, out, false)) {
        out.clear();
    }
    return out;
}

bool rsc_file_legacy::read_resource(std::uint32_t n, std::vector<std::uint8_t> &out, bool dictionary) {
    if (!compressed_) {
        if (dictionary || n < 1 || n > resource_count_ || n >= resource_index_.size()) {
            return false;
        }
        const std::uint16_t base = resource_index_[0];
        const std::uint16_t start = resource_index_[n - 1];
        const std::uint16_t end = resource_index_[n];
        if (resource_data_.empty() || start < base || end < start ||
            std::size_t{end} - base > resource_data_.size() - bit_reader_slack) {
            return false;
        }
        out.insert(out.end(), resource_data_.begin() + (start - base), resource_data_.begin() + (end - base));
        return true;
    }

    // One frame per bit range being decoded: the resource, then each
    // dictionary entry it expands, innermost last. An acyclic chain of
    // entries is no deeper than the dictionary has entries, so a deeper stack
    // means an entry that refers to itself.
    struct frame {
        const std::vector<std::uint8_t> *data;
        std::uint32_t position;
        std::uint32_t end;
    };
    const std::size_t max_depth = dictionary_index_.size() + 1;
    std::vector<frame> stack;
    const auto push = [&](std::uint32_t k, bool from_dictionary) {
        const std::vector<std::uint16_t> &index = from_dictionary ? dictionary_index_ : resource_index_;
        const std::vector<std::uint8_t> &data = from_dictionary ? dictionary_data_ : resource_data_;
        if (k < 1 || k >= index.size() || index[k] < index[k - 1] || index[k - 1] < index[0] || data.empty() ||
            stack.size() >= max_depth) {
            return false;
        }
        const std::uint32_t bits = static_cast<std::uint32_t>((data.size() - bit_reader_slack) * 8);
        const std::uint32_t start = index[k - 1] - index[0];
        const std::uint32_t end = index[k] - index[0];
        if (end > bits) {
            return false;
        }
        stack.push_back({&data, start, end});
        return true;
    };
    if (!dictionary && (n < 1 || n > resource_count_)) {
        return false;
    }
    if (!push(n, dictionary)) {
        return false;
    }
    const std::size_t out_start = out.size();
    expansion_budget budget;
    while (!stack.empty()) {
        frame &f = stack.back();
        if (f.position >= f.end) {
            stack.pop_back();
            continue;
        }
        if (stack.size() > 1 && !budget.take(out.size() - out_start)) {
            return false;
        }
        // Up to 16 bits least significant first; false past the range's end.
        const auto bits_at = [&](std::uint32_t at, int count, std::uint32_t &value) {
            if (at + static_cast<std::uint32_t>(count) > f.end) {
                return false;
            }
            value = 0;
            for (int i = 0; i < count; i++) {
                const std::uint32_t bit = at + static_cast<std::uint32_t>(i);
                value |= static_cast<std::uint32_t>(((*f.data)[bit / 8] >> (bit % 8)) & 1) << i;
            }
            return true;
        };
        std::uint32_t head = 0;
        if (!bits_at(f.position, 1, head)) {
            return false;
        }
        if (head == 0) {
            std::uint32_t k = 0;
            if (!bits_at(f.position + 1, token_bits_, k)) {
                return false;
            }
            f.position += 1 + token_bits_;
            if (!push(k + 1, true)) {
                return false;
            }
            continue;
        }
        // The ones after the first say how the literal bytes are counted.
        int ones = 1;
        while (ones < 4) {
            std::uint32_t bit = 0;
            if (!bits_at(f.position + static_cast<std::uint32_t>(ones), 1, bit)) {
                return false;
            }
            if (bit == 0) {
                break;
            }
            ones++;
        }
        std::uint32_t literal_count = static_cast<std::uint32_t>(ones);
        std::uint32_t at = f.position + static_cast<std::uint32_t>(ones) + 1;
        std::uint32_t value = 0;
        if (ones == 3) {
            // 1 1 1 0, then 3 bits m: m + 3 bytes
            if (!bits_at(at, 3, value)) {
                return false;
            }
            literal_count = value + 3;
            at += 3;
        } else if (ones == 4) {
            // 1 1 1 1, then 8 bits m: m bytes
            at = f.position + 4;
            if (!bits_at(at, 8, value)) {
                return false;
            }
            literal_count = value;
            at += 8;
        }
        for (std::uint32_t i = 0; i < literal_count; i++) {
            std::uint32_t byte = 0;
            if (!bits_at(at + 8 * i, 8, byte)) {
                return false;
            }
            out.push_back(static_cast<std::uint8_t>(byte));
        }
        f.position = at + 8 * literal_count;
        if (out.size() > max_legacy_resource) {
            return false;
        }
    }
    return true;
}

// Newer layouts.

rsc_file_morden::rsc_file_morden(common::ro_stream &stream) {
    if (!read_header(stream)) {
        resource_count_ = 0;
    }
}

std::uint32_t rsc_file_morden::get_uid(int n) {
    return n >= 1 && n <= 3 ? uids_[n - 1] : 0;
}

bool rsc_file_morden::read_header(common::ro_stream &stream) {
    std::uint8_t head[16] = {};
    stream.seek(0, common::seek_where::beg);
    if (!common::read_exact(stream, head, sizeof(head))) {
        return false;
    }
    for (int i = 0; i < 3; i++) {
        uids_[i] = le32(head + 4 * i);
    }
    may_contain_unicode_ = uids_[0] == uid_plain || uids_[0] == uid_dictionary;
    dictionary_compressed_ = uids_[0] == uid_dictionary;
    std::uint8_t flags = 0;
    std::uint16_t largest = 0;
    if (!common::read_value(stream, flags) || !common::read_value(stream, largest)) {
        return false;
    }
    room_ = std::uint32_t{largest} + 1;
    const std::uint64_t file_size = stream.size();
    if (file_size < 2) {
        return false;
    }
    std::uint16_t last_word = 0;
    stream.seek(static_cast<std::int64_t>(file_size - 2), common::seek_where::beg);
    if (!common::read_value(stream, last_word)) {
        return false;
    }

    if (!dictionary_compressed_) {
        resource_index_offset_ = last_word;
        if (resource_index_offset_ + std::uint64_t{2} > file_size) {
            return false;
        }
        resource_count_ = static_cast<std::uint16_t>((file_size - resource_index_offset_) / 2 - 1);
        if (resource_count_ == 0) {
            return true;
        }
        if (!read_bytes_at(stream, 19, unicode_bits_, (resource_count_ + 7) / 8)) {
            return false;
        }
        unicode_bits_.resize((resource_count_ + 7) / 8);
        stream.seek(resource_index_offset_, common::seek_where::beg);
        if (!read_u16_array(stream, resource_index_, resource_count_)) {
            return false;
        }
        resource_data_offset_ = resource_index_[0];
        if (resource_data_offset_ > resource_index_offset_) {
            return false;
        }
        const std::size_t size = resource_index_offset_ - resource_data_offset_;
        if (!read_bytes_at(stream, resource_data_offset_, resource_data_, size)) {
            return false;
        }
        resource_data_.resize(size);
        return true;
    }

    signature_generated_ = (flags & 0x40) != 0;
    first_is_bit_array_ = (flags & 0x20) != 0;
    token_bits_ = static_cast<std::uint8_t>((flags & 7) + 3);
    // The resource count sits at offset 19; with it the resource index (the
    // file's tail), the resource data before it and the dictionary before
    // that can be found.
    std::uint16_t count = 0;
    stream.seek(19, common::seek_where::beg);
    if (!common::read_value(stream, count)) {
        return false;
    }
    resource_count_ = count;
    if (count == 0) {
        return true;
    }
    std::uint64_t position = 21;
    if (!first_is_bit_array_) {
        if (!read_bytes_at(stream, position, unicode_bits_, (count + 7) / 8)) {
            return false;
        }
        unicode_bits_.resize((count + 7) / 8);
        position += unicode_bits_.size();
    }
    dictionary_data_offset_ = static_cast<std::uint32_t>(position);
    resource_data_bits_ = last_word;
    if (2 * std::uint64_t{count} + bytes_for_bits(last_word) + 2 + position > file_size) {
        return false;
    }
    resource_index_offset_ = static_cast<std::uint32_t>(file_size - 2 * std::uint64_t{count});
    resource_data_offset_ = static_cast<std::uint32_t>(resource_index_offset_ - bytes_for_bits(last_word));
    stream.seek(resource_index_offset_, common::seek_where::beg);
    if (!read_u16_array(stream, resource_index_, count)) {
        return false;
    }
    std::uint16_t dictionary_bits = 0;
    stream.seek(resource_data_offset_ - 2, common::seek_where::beg);
    if (!common::read_value(stream, dictionary_bits)) {
        return false;
    }
    dictionary_data_bits_ = dictionary_bits;
    dictionary_index_offset_ = static_cast<std::uint32_t>(position + bytes_for_bits(dictionary_bits));
    if (std::uint64_t{dictionary_index_offset_} + 2 > resource_data_offset_) {
        return false;
    }
    dictionary_entries_ = (resource_data_offset_ - dictionary_index_offset_) / 2;
    stream.seek(dictionary_index_offset_, common::seek_where::beg);
    if (!read_u16_array(stream, dictionary_index_, static_cast<std::size_t>(dictionary_entries_)) ||
        !read_bytes_at(stream, dictionary_data_offset_, dictionary_data_, bytes_for_bits(dictionary_bits)) ||
        !read_bytes_at(stream, resource_data_offset_, resource_data_, bytes_for_bits(last_word))) {
        return false;
    }
    if (first_is_bit_array_) {
        std::vector<std::uint8_t> bits(room_);
        const std::int32_t size = decompress(bits.data(), static_cast<std::int32_t>(room_), 0);
        if (size < 0) {
            return false;
        }
        bits.resize(static_cast<std::size_t>(size));
        unicode_bits_ = std::move(bits);
    }
    return true;
}

bool rsc_file_morden::own_res_id(std::uint32_t id) const {
    const std::uint32_t offset = id & ~0xFFFu;
    const std::uint32_t number = id & 0xFFF;
    if (offset != 0 && offset != id_offset_) {
        return false;
    }
    const std::int64_t last = std::int64_t{resource_count_} + (signature_generated_ ? 1 : 0) - (first_is_bit_array_ ? 1 : 0);
    return number >= 1 && number <= last;
}

bool rsc_file_morden::range_of(const std::vector<std::uint16_t> &index, std::uint32_t k, std::uint32_t bit_count,
    bit_range &range) {
    if (k >= index.size()) {
        return false;
    }
    range.start = k == 0 ? 0 : index[k - 1];
    range.end = index[k];
    return range.start <= range.end && static_cast<std::uint32_t>(range.end) <= bit_count;
}

std::int32_t rsc_file_morden::decompress(std::uint8_t *out, std::int32_t capacity, std::uint32_t position) {
    if (!dictionary_compressed_) {
        if (position >= resource_index_.size()) {
            return -1;
        }
        const std::int64_t start = resource_index_[position];
        const std::int64_t end =
            position + 1 < resource_index_.size() ? resource_index_[position + 1] : resource_index_offset_;
        const std::int64_t size = end - start;
        if (size < 1 || size > capacity) {
            LOG_WARN(loader,
                "Size of resource is larger than maximum size decompress buffer container can hold, truncing down ({} "
                "vs {})",
                capacity, size);
        }
        if (size < 1) {
            return 0;
        }
        const std::int64_t from = start - resource_data_offset_;
        if (from < 0 || end - resource_data_offset_ > static_cast<std::int64_t>(resource_data_.size())) {
            return -1;
        }
        // What fits is returned at its own length: no zero tail stands in for the rest.
        const std::int64_t copied = std::min<std::int64_t>(size, capacity);
        std::memcpy(out, resource_data_.data() + from, static_cast<std::size_t>(copied));
        return static_cast<std::int32_t>(copied);
    }

    // One bit reader per range being decoded, the innermost dictionary entry
    // on top. An acyclic chain of entries is no deeper than the dictionary has
    // entries: a deeper stack means an entry that refers to itself.
    bit_range range{};
    if (!range_of(resource_index_, position, resource_data_bits_, range)) {
        return -1;
    }
    const std::size_t max_depth = dictionary_index_.size() + 1;
    std::vector<common::dictcomp> stack;
    stack.emplace_back(resource_data_.data(), range.start, range.end, token_bits_);
    std::int32_t room = capacity;
    std::int32_t produced = 0;
    expansion_budget budget;
    while (!stack.empty()) {
        common::dictcomp &reader = stack.back();
        if (reader.current_bit >= reader.end_bit) {
            stack.pop_back();
            continue;
        }
        if (stack.size() > 1 && !budget.take(static_cast<std::size_t>(produced))) {
            return -1;
        }
        const std::int32_t entry = reader.read_dict_index();
        if (entry < 0) {
            // A 0 bit opens a literal run; the bit reader leaves it for the
            // caller, and the run's length code follows it.
            reader.current_bit++;
            const std::int32_t length = reader.read_bytes(out + produced, room, false);
            if (length < 0 || reader.current_bit > reader.end_bit) {
                return -1;
            }
            produced += length;
            room -= length;
            continue;
        }
        if (reader.current_bit > reader.end_bit ||
            !range_of(dictionary_index_, static_cast<std::uint32_t>(entry), dictionary_data_bits_, range) ||
            stack.size() >= max_depth) {
            return -1;
        }
        stack.emplace_back(dictionary_data_.data(), range.start, range.end, token_bits_);
    }
    return produced;
}

bool rsc_file_morden::is_compressed_unicode(std::int32_t position, bool first_is_bit_array) const {
    const std::int32_t index = first_is_bit_array ? position - 1 : position;
    if (index < 0 || static_cast<std::size_t>(index / 8) >= unicode_bits_.size()) {
        return false;
    }
    return (unicode_bits_[static_cast<std::size_t>(index / 8)] >> (index % 8)) & 1;
}

std::vector<std::uint8_t> rsc_file_morden::read(std::uint32_t id) {
    if (!own_res_id(id)) {
        LOG_ERROR(loader, "RSC file doesn't own the resource id: 0x{:X}", id);
        return {};
    }
    const std::uint32_t number = id & 0xFFF;
    if (signature_generated_ && number == 1) {
        std::vector<std::uint8_t> signature(8);
        const std::uint32_t words[2] = {4, (uids_[1] << 12) | 1};
        std::memcpy(signature.data(), words, sizeof(words));
        return signature;
    }
    const std::uint32_t position = number - 1 - (signature_generated_ ? 1 : 0) + (first_is_bit_array_ ? 1 : 0);
    std::vector<std::uint8_t> bytes(room_);
    const std::int32_t size = decompress(bytes.data(), static_cast<std::int32_t>(room_), position);
    if (size < 0) {
        LOG_ERROR(loader, "RSC file decompress encounters error: 0x{:X}", size);
        return {};
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (!is_compressed_unicode(static_cast<std::int32_t>(position), first_is_bit_array_)) {
        return bytes;
    }
    return expand_unicode_runs(bytes);
}

// Runs alternate between compressed Unicode and plain bytes, the first being
// Unicode; a Unicode run starts at an even output offset (0xAB pads it). A run
// that would pass the resource's end or the room makes the resource corrupt.
std::vector<std::uint8_t> rsc_file_morden::expand_unicode_runs(const std::vector<std::uint8_t> &bytes) const {
    std::vector<std::uint8_t> out(room_);
    std::size_t i = 0;
    std::size_t p = 0;
    bool unicode = true;
    while (i < bytes.size()) {
        std::size_t length = bytes[i];
        if (length & 0x80) {
            i++;
            if (i >= room_ || i >= bytes.size()) {
                return {};
            }
            length = ((length & 0x7F) << 8) | bytes[i];
        }
        i++;
        if (length > 0) {
            if (length > bytes.size() - i) {
                return {};
            }
            if (unicode) {
                if (p % 2 != 0) {
                    if (p >= out.size()) {
                        return {};
                    }
                    out[p++] = 0xAB;
                }
                common::scsu_state state;
                std::size_t consumed = length;
                p += common::scsu_expander::expand(state, bytes.data() + i, consumed, out.data() + p, out.size() - p);
            } else {
                if (length > out.size() - p) {
                    return {};
                }
                std::memcpy(out.data() + p, bytes.data() + i, length);
                p += length;
            }
            i += length;
        }
        unicode = !unicode;
    }
    out.resize(p);
    return out;
}

bool rsc_file_morden::confirm_signature() {
    const std::vector<std::uint8_t> resource = read(1);
    if (resource.size() != 8) {
        return false;
    }
    signature_[0] = le32(resource.data());
    signature_[1] = le32(resource.data() + 4);
    id_offset_ = signature_[1] & ~0xFFFu;
    return true;
}

// The front.

rsc_file::rsc_file(common::ro_stream &stream) {
    std::uint32_t first = 0;
    stream.seek(0, common::seek_where::beg);
    const bool whole = common::read_value(stream, first);
    stream.seek(0, common::seek_where::beg);
    if (!whole) {
        return;
    }
    std::unique_ptr<rsc_file_impl_base> reader;
    if (first == rsc_file_morden::uid_plain || first == rsc_file_morden::uid_dictionary) {
        reader = std::make_unique<rsc_file_morden>(stream);
    } else {
        reader = std::make_unique<rsc_file_legacy>(stream);
    }
    impl_ = std::move(reader);
}

std::vector<std::uint8_t> rsc_file::read(std::uint32_t id) {
    if (!impl_) {
        LOG_ERROR(loader, "RSC implementation has not been created!");
        return {};
    }
    return impl_->read(id);
}

std::uint32_t rsc_file::get_uid(int n) {
    if (!impl_) {
        LOG_ERROR(loader, "RSC implementation has not been created!");
        return 0;
    }
    return impl_->get_uid(n);
}

std::uint16_t rsc_file::get_total_resources() {
    if (!impl_) {
        LOG_ERROR(loader, "RSC implementation has not been created!");
        return 0;
    }
    return impl_->get_total_resources();
}

bool rsc_file::confirm_signature() {
    if (!impl_) {
        LOG_ERROR(loader, "RSC implementation has not been created!");
        return false;
    }
    return impl_->confirm_signature();
}

} // namespace ulmaro::loader

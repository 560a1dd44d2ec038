/*
 * Measures, without unpacking anything, what memory the decoders of a RAR archive's entries would
 * take, and refuses the archive at the first entry past the bound. check_rar finds the signature
 * and picks a walk. The RAR 5 walk reads a dictionary size from each file header; the RAR 4 walk
 * steps from block to block and runs rar4_walk over each packed entry's bits, since filter
 * programs are declared inside the compressed data. Tables, programs and byte totals belong to one
 * entry, while filter records are also counted over the whole archive. A header that cannot be
 * read ends a walk quietly.
 */
#include "common/archive_rar.h"

#include "common/archive_bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace ulmaro::common::archive_directory {

namespace {

// The two signatures differ at the seventh byte (0x00 against 0x01), so neither is taken for the
// other.
constexpr std::array<std::uint8_t, 7> rar4_signature = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::array<std::uint8_t, 8> rar5_signature = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// libarchive looks for the archive after a self-extractor's code at 16-byte steps, within the
// file's first 128 KiB for RAR 4 and 512 KiB for RAR 5.
constexpr std::uint64_t rar4_sfx_search = 128 << 10;
constexpr std::uint64_t rar5_sfx_search = 512 << 10;

// Where the archive's signature is: at the first byte, or after a self-extractor's code.
std::optional<std::uint64_t> rar_signature_at(
    int fd, std::uint64_t file_size, const std::uint8_t *signature, std::size_t length, std::uint64_t search) {
    // The area is `length` bytes longer than the search so that a signature at the last step still
    // fits: for RAR 4, one at 131072 ends at 131079, the area's size.
    std::vector<std::uint8_t> area(static_cast<std::size_t>(std::min(file_size, search + length)));
    if (area.size() < length || !read_at(fd, 0, area.data(), area.size())) {
        return std::nullopt;
    }
    if (std::memcmp(area.data(), signature, length) == 0) {
        return 0;
    }
    // Only a file that starts as a Windows or ELF executable is searched further, so the
    // signature's bytes inside another kind of file do not make it an archive. The four-byte
    // comparison stays inside the area, which holds at least seven bytes here.
    if (!(area[0] == 'M' && area[1] == 'Z') && std::memcmp(area.data(), "\x7F\x45LF", 4) != 0) {
        return std::nullopt;
    }
    for (std::size_t at = 16; at + length <= area.size(); at += 16) {
        if (std::memcmp(&area[at], signature, length) == 0) {
            return at;
        }
    }
    return std::nullopt;
}


enum rar4_block_type : std::uint8_t {
    rar4_mark = 0x72,
    rar4_main = 0x73,
    rar4_file = 0x74,
    rar4_comment = 0x75,
    rar4_av = 0x76,
    rar4_sub = 0x77,
    rar4_protect = 0x78,
    rar4_sign = 0x79,
    rar4_newsub = 0x7A,
    rar4_end = 0x7B,
};
// On a block other than a file's, this flag says that four bytes after the base header give the
// size of data following the header.
constexpr std::uint16_t rar4_long_block = 0x8000;
constexpr std::uint16_t rar4_solid = 0x0010;
constexpr std::uint16_t rar4_large = 0x0100;
constexpr std::size_t rar4_base_size = 7;
constexpr std::size_t rar4_file_fixed_size = 32;
constexpr std::uint8_t rar4_method_store = 0x30;
constexpr std::uint8_t rar4_method_best = 0x35;

// Offsets count from the start of the file open on fd. Sizes are as the header declares them, so
// `packed` can claim more than the file holds; next_file clamps it when stepping on, and
// bit_reader when reading.
struct rar4_file_block {
    std::uint64_t header = 0;
    std::uint64_t data = 0;
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
    std::uint8_t method = 0;
    std::string name;
};

// The blocks of a RAR 4 archive in the order libarchive reads them, from `at`; a block libarchive
// refuses, or the end block, ends them.
class rar4_blocks {
public:
    rar4_blocks(int fd, std::uint64_t file_size, std::uint64_t at)
        : fd_(fd)
        , file_size_(file_size)
        , at_(at) {}

    // The next file block, `at` its header; nothing at the end.
    std::optional<rar4_file_block> next_file() {
        // Each turn moves at_ on by at least the seven base bytes, so the loop ends on any input.
        // A block with a large declared size may put at_ past the end of the file; the first test
        // below catches that before the subtraction can wrap.
        for (;;) {
            std::uint8_t base[rar4_base_size];
            if (at_ > file_size_ || file_size_ - at_ < rar4_base_size || !read_at(fd_, at_, base, sizeof(base))) {
                return std::nullopt;
            }
            const std::uint8_t type = base[2];
            const auto flags = static_cast<std::uint16_t>(little_endian(base + 3, 2));
            const std::uint64_t size = little_endian(base + 5, 2);
            switch (type) {
            // The signature is itself read as a block: its third byte, 'r', is 0x72, the type of a
            // mark. That is why a walk can start at the signature and step over it by the size of
            // a base header.
            case rar4_mark:
                if (std::memcmp(base, rar4_signature.data(), rar4_signature.size()) != 0) {
                    return std::nullopt;
                }
                at_ += rar4_base_size;
                break;
            case rar4_main:
                if (size < 13) {
                    return std::nullopt;
                }
                at_ += size;
                break;
            case rar4_file:
            case rar4_newsub: {
                std::optional<rar4_file_block> block = file_block(flags, size);
                if (!block) {
                    return std::nullopt;
                }
                // The clamp keeps a declared 64-bit size from wrapping at_ round to an earlier
                // block. With 100 bytes left and 5000 declared, at_ becomes the file's size and
                // the next call finds nothing. A rar4_newsub block has the layout of a file block,
                // so it is parsed alike and then passed over.
                const std::uint64_t left = file_size_ - std::min(file_size_, block->data);
                at_ = block->data + std::min(block->packed, left);
                if (type == rar4_file) {
                    // libarchive reads no solid entry, nor anything after one.
                    if (flags & rar4_solid) {
                        return std::nullopt;
                    }
                    return block;
                }
                break;
            }
            case rar4_comment:
            case rar4_av:
            case rar4_sub:
            case rar4_protect:
            case rar4_sign:
            case rar4_end: {
                // A size below the seven base bytes would leave the walk inside the header it has
                // just read, so it ends the archive as the end block does.
                if (type == rar4_end || size < rar4_base_size) {
                    return std::nullopt;
                }
                std::uint64_t skip = size;
                if (flags & rar4_long_block) {
                    std::uint8_t added[4];
                    if (size < rar4_base_size + 4 || !read_at(fd_, at_ + rar4_base_size, added, sizeof(added))) {
                        return std::nullopt;
                    }
                    skip += little_endian(added, 4);
                }
                at_ += skip;
                break;
            }
            default:
                return std::nullopt;
            }
        }
    }

    std::uint64_t position() const { return at_; }

private:
    std::optional<rar4_file_block> file_block(std::uint16_t flags, std::uint64_t size) {
        // Relies on next_file having checked that at_ is within the file, or the subtraction would
        // wrap. The size comes from a two-byte field, so header_ holds at most 65535 bytes.
        if (size < rar4_file_fixed_size || size > file_size_ - at_) {
            return std::nullopt;
        }
        header_.resize(static_cast<std::size_t>(size));
        if (!read_at(fd_, at_, header_.data(), header_.size())) {
            return std::nullopt;
        }
        const std::uint8_t *h = header_.data();
        rar4_file_block block;
        block.header = at_;
        block.data = at_ + size;
        block.packed = little_endian(h + 7, 4);
        block.unpacked = little_endian(h + 11, 4);
        block.method = h[25];
        const std::size_t name_size = static_cast<std::size_t>(little_endian(h + 26, 2));
        std::size_t name_at = rar4_file_fixed_size;
        // The large form adds eight bytes with the high halves of both sizes, which moves the name
        // from offset 32 to 40. A low half of 0 and a high half of 1 make 4 GiB.
        if (flags & rar4_large) {
            if (size < rar4_file_fixed_size + 8) {
                return std::nullopt;
            }
            block.packed |= little_endian(h + 32, 4) << 32;
            block.unpacked |= little_endian(h + 36, 4) << 32;
            name_at += 8;
        }
        // strnlen below looks at up to name_size bytes, so the name has to end within the header
        // that was read.
        if (name_at + name_size > size) {
            return std::nullopt;
        }
        // A name stored in Unicode keeps a plain form first, up to a zero byte.
        const char *name = reinterpret_cast<const char *>(h + name_at);
        block.name.assign(name, strnlen(name, name_size));
        std::replace(block.name.begin(), block.name.end(), '\\', '/');
        return block;
    }

    int fd_;
    std::uint64_t file_size_;
    std::uint64_t at_;
    std::vector<std::uint8_t> header_;
};


// The bits of an entry's packed data, the first in each byte its highest, as RAR writes them.
class bit_reader {
public:
    bit_reader(int fd, std::uint64_t file_size, std::uint64_t at, std::uint64_t size)
        : fd_(fd)
        , at_(at)
        , left_(std::min(size, file_size - std::min(file_size, at))) {}

    // The next `count` bits (at most 32) without taking them; false when the data holds fewer.
    bool peek(int count, std::uint32_t &value) {
        // The unread bits are the low held_ bits of cache_; older bits above them are masked off.
        // At most 31 bits are held when a byte is added, so 39 is the most and 64 are enough.
        // Bytes A5 0F give 5 (101) for take(3), then 2 (0010) for take(4).
        while (held_ < count) {
            if (next_ == filled_ && !refill()) {
                return false;
            }
            cache_ = cache_ << 8 | buffer_[next_++];
            held_ += 8;
        }
        value = static_cast<std::uint32_t>((cache_ >> (held_ - count)) & ((std::uint64_t{1} << count) - 1));
        return true;
    }
    bool take(int count, std::uint32_t &value) {
        if (!peek(count, value)) {
            return false;
        }
        held_ -= count;
        return true;
    }
    bool skip(int count) {
        std::uint32_t ignored = 0;
        return count == 0 || take(count, ignored);
    }
    // Drops the bits left of the byte being read.
    void align() { held_ -= held_ % 8; }

private:
    // Called only when the buffer is used up, since it overwrites it. To callers a failed read
    // looks the same as the end of the data.
    bool refill() {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
        if (count == 0 || !read_at(fd_, at_, buffer_.data(), count)) {
            return false;
        }
        at_ += count;
        left_ -= count;
        next_ = 0;
        filled_ = count;
        return true;
    }

    int fd_;
    std::uint64_t at_;
    std::uint64_t left_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 << 10);
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t cache_ = 0;
    int held_ = 0;
};

constexpr int max_code_length = 15;

// A canonical prefix code from its symbols' lengths, as libarchive assigns it: shorter codes first,
// symbols of one length in their order. Codes of up to 10 bits are looked up at once.
class prefix_code {
public:
    // False for lengths that over-subscribe the code, which libarchive refuses.
    bool build(const std::uint8_t *lengths, int count) {
        // Lengths index counts_, so each must be 0 to 15; callers pass values of four bits. A
        // length of 0 means the symbol has no code.
        counts_.fill(0);
        for (int i = 0; i < count; i++) {
            counts_[lengths[i]]++;
        }
        counts_[0] = 0;
        // `room` is how many codes of the current length are still free: it doubles with each
        // added bit and loses the codes given out. Three codes of one bit fail at once, as room is
        // then 2. Codes left over are accepted, and decode answers -1 for them.
        std::uint32_t room = 1;
        for (int length = 1; length <= max_code_length; length++) {
            room <<= 1;
            if (counts_[length] > room) {
                return false;
            }
            room -= counts_[length];
        }
        // `next` is where each length's symbols go in symbols_, `code` the next code of that
        // length. Lengths {2, 1, 3, 3} give symbol 1 the code 0, symbol 0 the code 10, and symbols
        // 2 and 3 the codes 110 and 111; symbols_ then holds 1, 0, 2, 3.
        std::array<int, max_code_length + 2> next{};
        std::array<std::uint32_t, max_code_length + 1> code{};
        for (int length = 1; length <= max_code_length; length++) {
            next[length + 1] = next[length] + static_cast<int>(counts_[length]);
            code[length] = length == 1 ? 0 : (code[length - 1] + counts_[length - 1]) << 1;
        }
        symbols_.resize(static_cast<std::size_t>(count));
        quick_.fill(0);
        for (int i = 0; i < count; i++) {
            const int length = lengths[i];
            if (length == 0) {
                continue;
            }
            symbols_[static_cast<std::size_t>(next[length]++)] = static_cast<std::uint16_t>(i);
            const std::uint32_t assigned = code[length]++;
            if (length <= quick_bits) {
                // A short code fills every slot that starts with its bits: the code 10 of length 2
                // fills slots 512 to 767. The length kept in the low four bits is at least 1, so a
                // filled slot is never 0.
                const std::uint32_t first = assigned << (quick_bits - length);
                for (std::uint32_t j = 0; j < (1u << (quick_bits - length)); j++) {
                    quick_[first + j] = static_cast<std::uint16_t>(i << 4 | length);
                }
            }
        }
        return true;
    }

    // The next symbol, or -1 when the bits are no code of it or run out.
    int decode(bit_reader &bits) const {
        std::uint32_t window = 0;
        if (!bits.peek(max_code_length, window)) {
            return -1;
        }
        if (const std::uint16_t quick = quick_[window >> (max_code_length - quick_bits)]; quick != 0) {
            bits.skip(quick & 15);
            return quick >> 4;
        }
        // Here `first` is the lowest code of the current length and `index` the place of its
        // symbol in symbols_. The arithmetic shows on the small code of lengths {2, 1, 3, 3}: for
        // the bits 110, first runs 0, 2, 6 and index 0, 1, 2, and at length 3 the difference 6 - 6
        // = 0 picks symbols_[2], symbol 2.
        std::uint32_t first = 0;
        std::uint32_t index = 0;
        for (int length = 1; length <= max_code_length; length++) {
            const std::uint32_t code = window >> (max_code_length - length);
            if (code - first < counts_[length]) {
                bits.skip(length);
                return symbols_[index + code - first];
            }
            index += counts_[length];
            first = (first + counts_[length]) << 1;
        }
        return -1;
    }

private:
    static constexpr int quick_bits = 10;

    std::array<std::uint32_t, max_code_length + 1> counts_{};
    std::vector<std::uint16_t> symbols_;
    // Per 10 bits, the symbol a code of up to 10 bits starting with them gives and its length; 0
    // where the code is longer (or none).
    std::array<std::uint16_t, 1 << quick_bits> quick_{};
};

// The bits of a filter record, read as libarchive reads them: past the end every read gives 0 and
// the record is marked as run out.
class record_reader {
public:
    // `from` is the byte to start at; program() passes 1 to step over a code's check byte.
    record_reader(const std::uint8_t *bytes, std::size_t size, std::size_t from = 0)
        : bytes_(bytes)
        , size_(size)
        , offset_(from) {}

    // Running out does not stop the parse: filter_record reads on with zeros and asks ran_out()
    // once, after its last read.
    std::uint32_t bits(int count) {
        if (count > held_) {
            while (held_ < count && offset_ < size_) {
                cache_ = cache_ << 8 | bytes_[offset_++];
                held_ += 8;
            }
            if (count > held_) {
                ran_out_ = true;
                return 0;
            }
        }
        held_ -= count;
        return static_cast<std::uint32_t>((cache_ >> held_) & ((std::uint64_t{1} << count) - 1));
    }
    // RAR's filter machine number: a 2-bit form, then 4, 8 (or a negative 12), 16 or 32 bits.
    std::uint32_t number() {
        switch (bits(2)) {
        case 0:
            return bits(4);
        case 1: {
            // An eight-bit value below 16 starts a negative number instead. A 15 followed by four
            // set bits gives 0xFFFFFFFF, or -1; a 0 followed by four zero bits gives 0xFFFFFF00,
            // or -256.
            const std::uint32_t value = bits(8);
            return value >= 16 ? value : 0xFFFFFF00u | value << 4 | bits(4);
        }
        case 2:
            return bits(16);
        default:
            return bits(32);
        }
    }
    bool ran_out() const { return ran_out_; }

private:
    const std::uint8_t *bytes_;
    std::size_t size_;
    std::size_t offset_;
    std::uint64_t cache_ = 0;
    int held_ = 0;
    bool ran_out_ = false;
};

constexpr int rar4_main_symbols = 299;
constexpr int rar4_offset_symbols = 60;
constexpr int rar4_low_offset_symbols = 17;
constexpr int rar4_length_symbols = 28;
// 299 + 60 + 17 + 28 = 404. The lengths of the four codes are sent as one sequence, and
// read_tables cuts it up in this order.
constexpr int rar4_table_size = rar4_main_symbols + rar4_offset_symbols + rar4_low_offset_symbols + rar4_length_symbols;
constexpr int rar4_precode_symbols = 20;
// The extra bits after a length, by its index. It serves the length code's 28 symbols and also
// main symbols 271 to 298, which are 28 too.
constexpr std::array<std::uint8_t, rar4_length_symbols> rar4_length_bits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::array<std::uint8_t, rar4_offset_symbols> rar4_offset_bits = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18};
constexpr std::array<std::uint8_t, 8> rar4_short_bits = {2, 2, 3, 4, 5, 6, 6, 6};
// The low offset symbol that repeats the last low offset for this match and the next 15.
constexpr int rar4_low_offset_repeat = 16;
constexpr std::uint32_t rar4_low_offset_repeats = 15;
// What libarchive allocates for a filter program and a filter record beside their data (the records
// and the allocator's own words, rounded up), and the filter machine's memory.
constexpr std::uint64_t rar4_program_cost = 128;
constexpr std::uint64_t rar4_filter_cost = 192;
constexpr std::uint64_t rar4_filter_global_least = 0x40;
constexpr std::uint64_t rar4_filter_global_most = 0x2000 - 0x40;
constexpr std::uint64_t rar4_filter_machine = 0x40004;
constexpr std::uint32_t rar4_filter_code_most = 0x10000;

// One entry's walk. The state is libarchive's decoder's: the length table and the prefix codes
// built from it, the count of low offsets still to repeat, and the filter programs defined.
class rar4_walk {
public:
    // Only a reference is kept, so the bit_reader has to outlive the walk.
    explicit rar4_walk(bit_reader &bits)
        : bits_(bits) {}

    rar4_decoder run() {
        // Packed data opens with a block header, so tables are read before the first symbol.
        // Symbols are followed only for the bits they take: no output is produced and no window
        // kept. Each turn takes at least one bit, so the packed size bounds the loop, and the
        // result is whatever had been declared up to the point where it stopped.
        bool new_table = true;
        for (;;) {
            if (new_table && !read_tables()) {
                return found_;
            }
            new_table = false;
            const int symbol = main_.decode(bits_);
            if (symbol < 256) {
                if (symbol < 0) {
                    return found_;
                }
                continue;
            }
            std::uint32_t flag = 0;
            if (symbol == 256) {
                // The end of a block: 1 reads new tables; 0 ends a file, and the next bit says
                // whether new tables follow (libarchive reads on either way).
                if (!bits_.take(1, flag) || (!flag && !bits_.take(1, flag))) {
                    return found_;
                }
                // The bits 1 and 01 both lead to new tables; 00 goes on with the present ones.
                new_table = flag != 0;
                continue;
            }
            if (symbol == 257) {
                if (!filter_record()) {
                    return found_;
                }
                continue;
            }
            // How much follows depends on the symbol: nothing after 258, a length but no offset
            // after 259 to 262, a short offset's bits but no length after 263 to 270, and a
            // length's extra bits with a full offset from 271 on. Taking a wrong number of bits
            // would misread everything after it.
            if (symbol == 258) {
                continue;
            }
            if (symbol <= 262) {
                const int length = length_.decode(bits_);
                if (length < 0 || length >= rar4_length_symbols || !bits_.skip(rar4_length_bits[length])) {
                    return found_;
                }
                continue;
            }
            if (symbol <= 270) {
                if (!bits_.skip(rar4_short_bits[static_cast<std::size_t>(symbol - 263)])) {
                    return found_;
                }
                continue;
            }
            if (!bits_.skip(rar4_length_bits[static_cast<std::size_t>(symbol - 271)]) || !offset()) {
                return found_;
            }
        }
    }

private:
    // A match's offset: its symbol, its high bits, and for far ones a low offset symbol (unless one
    // is being repeated).
    bool offset() {
        const int symbol = offset_.decode(bits_);
        if (symbol < 0) {
            return false;
        }
        const int extra = rar4_offset_bits[static_cast<std::size_t>(symbol)];
        if (extra == 0) {
            return true;
        }
        // Symbols 4 to 9 have at most 3 extra bits, stored plainly. From symbol 10 on, the lowest
        // four come through the low offset code: symbol 20 has 9 extra bits, so 5 are skipped and
        // a low offset symbol stands for the rest, while symbol 10 has 4 and skips none.
        if (symbol <= 9) {
            return bits_.skip(extra);
        }
        if (extra > 4 && !bits_.skip(extra - 4)) {
            return false;
        }
        if (low_repeats_ > 0) {
            low_repeats_--;
            return true;
        }
        const int low = low_offset_.decode(bits_);
        if (low < 0) {
            return false;
        }
        if (low == rar4_low_offset_repeat) {
            low_repeats_ = rar4_low_offset_repeats;
        }
        return true;
    }

    // A block's header at the next byte: a PPMd block ends the walk; an LZ block's tables are read
    // through their precode, added to the lengths kept (or to zeros).
    bool read_tables() {
        // Bytes fetched ahead are whole, so held_ modulo 8 is what is left of the current byte:
        // with 13 bits held, 5 are dropped and the next byte is kept.
        bits_.align();
        std::uint32_t value = 0;
        if (!bits_.take(1, value)) {
            return false;
        }
        if (value) {
            std::uint32_t flags = 0;
            // With flag 0x20 a byte gives the model's size in MiB, less one: 63 means 64 MiB.
            // reached_ppmd is set with or without it, because check_rar4 refuses the entry on that
            // alone.
            if (bits_.take(7, flags) && (flags & 0x20) && bits_.take(8, value)) {
                found_.ppmd = std::max<std::uint64_t>(found_.ppmd, std::uint64_t{value + 1} << 20);
            }
            found_.reached_ppmd = true;
            return false;
        }
        if (!bits_.take(1, value)) {
            return false;
        }
        // Lengths are sent as differences from the block before, which is why lengths_ outlives
        // this call; a 0 bit starts again from zeros.
        if (!value) {
            lengths_.fill(0);
        }
        std::array<std::uint8_t, rar4_precode_symbols> precode_lengths{};
        for (int i = 0; i < rar4_precode_symbols;) {
            if (!bits_.take(4, value)) {
                return false;
            }
            precode_lengths[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(value);
            // 15 is an escape. A 0 after it means a real length of 15; otherwise the 15 is taken
            // back and that number plus two zeros are written from its place, so 15 then 3 leaves
            // five zeros. The run is cut off at the end of the table.
            if (value == 15) {
                std::uint32_t zeros = 0;
                if (!bits_.take(4, zeros)) {
                    return false;
                }
                if (zeros != 0) {
                    i--;
                    for (std::uint32_t j = 0; j < zeros + 2 && i < rar4_precode_symbols; j++) {
                        precode_lengths[static_cast<std::size_t>(i++)] = 0;
                    }
                }
            }
        }
        prefix_code precode;
        if (!precode.build(precode_lengths.data(), rar4_precode_symbols)) {
            return false;
        }
        for (int i = 0; i < rar4_table_size;) {
            const int symbol = precode.decode(bits_);
            if (symbol < 0) {
                return false;
            }
            if (symbol < 16) {
                // The sum is taken modulo 16, which keeps lengths in the range build() needs: a
                // kept 14 and a symbol of 3 give 1.
                lengths_[static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>((lengths_[static_cast<std::size_t>(i)] + symbol) & 0xF);
                i++;
                continue;
            }
            std::uint32_t run = 0;
            // Symbols 16 and 17 repeat the length before, 18 and 19 write zeros. 16 and 18 run for
            // 3 to 10 entries, 17 and 19 for 11 to 138. A repeat at the first entry has nothing to
            // copy and is refused; a run past the last entry is cut off.
            const bool short_run = symbol == 16 || symbol == 18;
            if (!bits_.take(short_run ? 3 : 7, run)) {
                return false;
            }
            run += short_run ? 3 : 11;
            if (symbol < 18 && i == 0) {
                return false;
            }
            for (std::uint32_t j = 0; j < run && i < rar4_table_size; j++, i++) {
                lengths_[static_cast<std::size_t>(i)] = symbol < 18 ? lengths_[static_cast<std::size_t>(i - 1)] : 0;
            }
        }
        const std::uint8_t *at = lengths_.data();
        return main_.build(at, rar4_main_symbols) && offset_.build(at + rar4_main_symbols, rar4_offset_symbols) &&
            low_offset_.build(at + rar4_main_symbols + rar4_offset_symbols, rar4_low_offset_symbols) &&
            length_.build(at + rar4_main_symbols + rar4_offset_symbols + rar4_low_offset_symbols, rar4_length_symbols);
    }

    // A filter record: its flags, its length and its bytes, then what they declare, charged as
    // libarchive allocates it. False where libarchive's decoder stops at the record.
    bool filter_record() {
        std::uint32_t flags = 0;
        std::uint32_t length = 0;
        if (!bits_.take(8, flags)) {
            return false;
        }
        // Low flag bits of 0 to 5 give a length of 1 to 6 directly, 6 takes it from a further byte
        // (7 to 262), and 7 from 16 bits. A 16-bit length of 0 makes an empty record, whose reads
        // all run out, so it is refused further down.
        length = (flags & 7) + 1;
        if (length == 7) {
            if (!bits_.take(8, length)) {
                return false;
            }
            length += 7;
        } else if (length == 8 && !bits_.take(16, length)) {
            return false;
        }
        record_.resize(length);
        for (std::uint8_t &byte : record_) {
            std::uint32_t value = 0;
            if (!bits_.take(8, value)) {
                return false;
            }
            byte = static_cast<std::uint8_t>(value);
        }
        // The record is counted before it is parsed, and the walk stops with the count one past
        // the limit, which is how check_rar4 sees that the limit was passed.
        if (++found_.filters > max_rar4_filters) {
            return false;
        }
        record_reader record(record_.data(), record_.size());
        std::uint32_t number = last_program_;
        // Numbers in the record start at 1, and 0 drops the programs defined so far. With two
        // programs defined, 1 and 2 pick indexes 0 and 1, 3 becomes index 2 and announces a new
        // program, and 4 is refused. Without flag 0x80 the last program used is taken again.
        if (flags & 0x80) {
            number = record.number();
            if (number == 0) {
                programs_ = 0;
            } else {
                number--;
            }
            if (number > programs_) {
                return false;
            }
            last_program_ = number;
        }
        // This number, the optional one and the registers are read only to get past them: their
        // widths vary, so what follows cannot be found otherwise.
        record.number();
        if (flags & 0x20) {
            record.number();
        }
        if (flags & 0x10) {
            const std::uint32_t registers = record.bits(7);
            for (int i = 0; i < 7; i++) {
                if (registers & (1u << i)) {
                    record.number();
                }
            }
        }
        // An index equal to programs_ means that the program's code follows at this point of the
        // record. An entry's first record has to carry one, as programs_ starts at 0.
        if (number >= programs_ && !program(record)) {
            return false;
        }
        std::uint64_t global = 0;
        if (flags & 0x08) {
            global = record.number();
            if (global > rar4_filter_global_most) {
                return false;
            }
            for (std::uint64_t i = 0; i < global; i++) {
                record.bits(8);
            }
        }
        // Zeros supplied past the end can pass for valid fields, so the record itself is charged
        // only when its own bytes covered every read.
        if (record.ran_out()) {
            return false;
        }
        // Without global data a record costs 192 + 64 = 256 bytes; with 100 bytes of it, 192 + 100
        // = 292.
        found_.filter_bytes += rar4_filter_cost + std::max(global, rar4_filter_global_least);
        return true;
    }

    // A new filter program in the record: its code, checked by its first byte, and the static data
    // it declares, which libarchive allocates and fills whole.
    bool program(record_reader &record) {
        const std::uint32_t size = record.number();
        if (size == 0 || size > rar4_filter_code_most) {
            return false;
        }
        code_.resize(size);
        std::uint8_t check = 0;
        for (std::size_t i = 0; i < code_.size(); i++) {
            code_[i] = static_cast<std::uint8_t>(record.bits(8));
            // The first byte is left out of the XOR because it is the value compared against: the
            // code 03 01 02 passes, since 1 ^ 2 is 3.
            check ^= i == 0 ? 0 : code_[i];
        }
        if (check != code_[0]) {
            return false;
        }
        record_reader code(code_.data(), code_.size(), 1);
        std::uint64_t static_data = 0;
        if (code.bits(1)) {
            // A few bytes of code can declare nearly 4 GiB here, so the size is only added up,
            // never allocated. The code stores the size less one, and 0xFFFFFFFF wraps to 0 in 32
            // bits.
            static_data = static_cast<std::uint32_t>(code.number() + 1);
        }
        // The filter machine's memory is charged once per entry, with its first program. A first
        // program without static data, in a record without global data, brings the total to 262148
        // + 128 + 256 = 262532 bytes.
        if (found_.filter_bytes == 0) {
            found_.filter_bytes = rar4_filter_machine;
        }
        // The total only grows: when filter_record sets programs_ back to 0, what the dropped
        // programs cost stays in it.
        found_.filter_bytes += rar4_program_cost + static_data;
        programs_++;
        return true;
    }

    bit_reader &bits_;
    rar4_decoder found_;
    std::array<std::uint8_t, rar4_table_size> lengths_{};
    prefix_code main_;
    prefix_code offset_;
    prefix_code low_offset_;
    prefix_code length_;
    // read_tables leaves this alone, so a repeat under way carries on into the next block.
    std::uint32_t low_repeats_ = 0;
    std::uint32_t programs_ = 0;
    std::uint32_t last_program_ = 0;
    std::vector<std::uint8_t> record_;
    std::vector<std::uint8_t> code_;
};

outcome check_rar4(
    int fd, std::uint64_t file_size, std::uint64_t signature, std::uint64_t most, decoder_finding &found) {
    rar4_blocks blocks(fd, file_size, signature);
    // Summed over all entries, whereas decoder bytes are held against `most` one entry at a time.
    std::uint64_t filters = 0;
    while (const std::optional<rar4_file_block> file = blocks.next_file()) {
        // libarchive decodes only what it packed, and nothing of an empty entry.
        if (file->method <= rar4_method_store || file->method > rar4_method_best || file->unpacked == 0) {
            continue;
        }
        const rar4_decoder decoder = walk_rar4_data(fd, file_size, file->data, file->packed);
        filters += decoder.filters;
        // Tested before reached_ppmd, so an entry already past the bound is reported with its
        // figures and not as unknown. The filter count is passed on only when the count is what
        // went over.
        if (filters > max_rar4_filters || decoder.bytes() > most) {
            found = {file->name, decoder.bytes(), decoder.ppmd != 0 ? decoder_kind::filters_and_model : decoder_kind::filters,
                filters > max_rar4_filters ? filters : 0, {}};
            return outcome::decoder_too_large;
        }
        // PPMd data may turn back to LZ blocks, whose filter programs (of any static data) and
        // records the walk cannot reach without decoding the PPMd data: such an entry is refused.
        if (decoder.reached_ppmd) {
            found = {file->name, unknown_decoder, decoder_kind::model, 0,
                "a block of PPMd text compression, past which the check cannot follow its data"};
            return outcome::decoder_too_large;
        }
    }
    return outcome::within;
}

// A RAR 5 number, of at most 8 bytes as libarchive reads it.
bool rar5_number(const std::uint8_t *&p, const std::uint8_t *end, std::uint64_t &value) {
    return base128_number(p, end, value, 8);
}

constexpr std::uint64_t rar5_header_most = 2 << 20;
constexpr std::uint64_t rar5_file = 2;
constexpr std::uint64_t rar5_crypt = 4;
constexpr std::uint64_t rar5_end = 5;
constexpr std::uint64_t rar5_least_window = 0x20000;

outcome check_rar5(
    int fd, std::uint64_t file_size, std::uint64_t signature, std::uint64_t most, decoder_finding &found) {
    std::uint64_t at = signature + rar5_signature.size();
    std::vector<std::uint8_t> header;
    for (;;) {
        std::uint8_t head[4 + 8];
        // Close to the end of the file fewer than 12 bytes may be left. Five are the least that
        // can be used: the four before the size, and one byte of the size itself.
        const std::size_t head_size =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(head), file_size - std::min(file_size, at)));
        if (head_size < 5 || !read_at(fd, at, head, head_size)) {
            return outcome::within;
        }
        const std::uint8_t *p = head + 4;
        std::uint64_t size = 0;
        if (!rar5_number(p, head + head_size, size)) {
            return outcome::within;
        }
        const std::uint64_t size_bytes = static_cast<std::uint64_t>(p - (head + 4));
        // Tested before the buffer is sized, so a header never takes more than 2 MiB of memory,
        // nor more than the file holds.
        if (size == 0 || size + size_bytes > rar5_header_most || at + 4 + size_bytes + size > file_size) {
            return outcome::within;
        }
        header.resize(static_cast<std::size_t>(size));
        if (!read_at(fd, at + 4 + size_bytes, header.data(), header.size())) {
            return outcome::within;
        }
        p = header.data();
        const std::uint8_t *end = p + header.size();
        std::uint64_t type = 0;
        std::uint64_t flags = 0;
        std::uint64_t extra = 0;
        std::uint64_t data = 0;
        // These numbers vary in width, so each has to be read to reach the next, used or not. The
        // sizes of the extra area and the data are present only when their flags are set; `data`
        // otherwise stays 0 and nothing is skipped after the header.
        if (!rar5_number(p, end, type) || !rar5_number(p, end, flags) ||
            ((flags & 0x01) && !rar5_number(p, end, extra)) || ((flags & 0x02) && !rar5_number(p, end, data))) {
            return outcome::within;
        }
        // After a crypt header the headers that follow are encrypted, so there is nothing more to
        // read from them here.
        if (type == rar5_end || type == rar5_crypt) {
            return outcome::within;
        }
        if (type == rar5_file) {
            std::uint64_t file_flags = 0;
            std::uint64_t unpacked = 0;
            std::uint64_t attributes = 0;
            std::uint64_t compression = 0;
            std::uint64_t host = 0;
            std::uint64_t name_size = 0;
            if (!rar5_number(p, end, file_flags) || !rar5_number(p, end, unpacked) ||
                !rar5_number(p, end, attributes)) {
                return outcome::within;
            }
            const std::ptrdiff_t stamps = ((file_flags & 0x02) ? 4 : 0) + ((file_flags & 0x04) ? 4 : 0);
            if (end - p < stamps) {
                return outcome::within;
            }
            p += stamps;
            if (!rar5_number(p, end, compression) || !rar5_number(p, end, host) || !rar5_number(p, end, name_size) ||
                name_size > static_cast<std::uint64_t>(end - p)) {
                return outcome::within;
            }
            // libarchive takes the dictionary's size from 4 bits, 128 KiB to 4 GiB.
            const std::uint64_t window = rar5_least_window << ((compression >> 10) & 15);
            // A shift of 11 gives 256 MiB and 13 gives 1 GiB: under a bound of 256 MiB the first
            // is let through, being no more than the bound, and the second is refused. An entry
            // with file flag 0x01 is a directory and has no data to unpack.
            if (!(file_flags & 0x01) && window > most) {
                found = {std::string(reinterpret_cast<const char *>(p), static_cast<std::size_t>(name_size)), window,
                    decoder_kind::dictionary, 0, {}};
                return outcome::decoder_too_large;
            }
        }
        at += 4 + size_bytes + size;
        // Compared before adding, so a huge data size cannot wrap `at` back to an earlier header.
        // Each turn moves `at` on by at least six bytes, so the loop ends.
        if (data > file_size - std::min(file_size, at)) {
            return outcome::within;
        }
        at += data;
    }
}

} // namespace

rar4_decoder walk_rar4_data(int fd, std::uint64_t file_size, std::uint64_t at, std::uint64_t size) {
    // Each call starts with fresh tables and no programs, so nothing defined in one entry counts
    // towards the next.
    bit_reader bits(fd, file_size, at, size);
    return rar4_walk(bits).run();
}

outcome check_rar(int fd, std::uint64_t file_size, std::uint64_t most, decoder_finding &found) {
    // RAR 5 is looked for first, over its longer search area; when it is found, RAR 4 is not
    // tried.
    if (const std::optional<std::uint64_t> rar5 =
            rar_signature_at(fd, file_size, rar5_signature.data(), rar5_signature.size(), rar5_sfx_search)) {
        return check_rar5(fd, file_size, *rar5, most, found);
    }
    if (const std::optional<std::uint64_t> rar4 =
            rar_signature_at(fd, file_size, rar4_signature.data(), rar4_signature.size(), rar4_sfx_search)) {
        return check_rar4(fd, file_size, *rar4, most, found);
    }
    return outcome::within;
}

std::optional<rar4_entry_bytes> rar4_entry_at(int fd, std::uint64_t file_size, std::uint64_t at) {
    const std::optional<std::uint64_t> signature =
        rar_signature_at(fd, file_size, rar4_signature.data(), rar4_signature.size(), rar4_sfx_search);
    if (!signature) {
        return std::nullopt;
    }
    // Two separate walks: one from the signature to the first file block, which shows where the
    // archive's leading blocks end, and one from `at`, which has to be where a block starts. The
    // second passes over other blocks to reach its file block, and its position() is then the end
    // of that entry's data, cut at the end of the file. An `at` before the signature means the
    // first entry; a solid entry gives nothing.
    rar4_blocks from_start(fd, file_size, *signature);
    const std::optional<rar4_file_block> first = from_start.next_file();
    rar4_blocks from_entry(fd, file_size, std::max(at, *signature));
    const std::optional<rar4_file_block> entry = from_entry.next_file();
    if (!first || !entry) {
        return std::nullopt;
    }
    return rar4_entry_bytes{*signature, first->header, entry->header, from_entry.position()};
}

} // namespace ulmaro::common::archive_directory

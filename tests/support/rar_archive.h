#pragma once

// RAR archives written from the format's own layout, as no RAR writer comes with the system's
// dependencies. RAR 4 (the format RAR 2.9 to 4 write): the marker, the archive header, file headers
// with their packed data and the end block, and an LZ encoder that packs literals, matches of every
// kind, filter records and PPMd block headers through prefix codes of its own, keeping what the
// data unpacks to and what its filter records declare. RAR 5: the signature, the archive, file and
// end headers, and a packed stream of literals and a filter.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ulmaro::test::rar {

// Bits written highest first into each byte, as RAR reads them.
class bit_writer {
public:
    void put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; i--) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((value >> i) & 1));
            if (++filled_ == 8) {
                out_.push_back(static_cast<char>(byte_));
                byte_ = 0;
                filled_ = 0;
            }
        }
    }
    void align() {
        if (filled_ != 0) {
            put(0, 8 - filled_);
        }
    }
    void bytes(const std::string &more) {
        align();
        out_ += more;
    }
    // The bits written so far, the last byte filled with zeros.
    std::string data() const {
        std::string out = out_;
        if (filled_ != 0) {
            out.push_back(static_cast<char>(byte_ << (8 - filled_)));
        }
        return out;
    }
    // How many bits of the last byte are written (8 when it is whole).
    int last_bits() const { return filled_ == 0 ? 8 : filled_; }
    // How many bits of a byte not yet whole are written.
    int pending() const { return filled_; }
    std::size_t size() const { return out_.size() + (filled_ != 0 ? 1 : 0); }

private:
    std::string out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

// Lengths of a complete prefix code over `count` symbols: the symbols named in `first` take the
// shorter of the two lengths such a code has (as many as fit), the others the longer one.
inline std::vector<std::uint8_t> complete_lengths(int count, const std::vector<int> &first = {}) {
    int shorter = 0;
    while ((2 << shorter) <= count) {
        shorter++;
    }
    // count = a + b, with a codes of `shorter` bits and b of one bit more filling the code.
    const int a = (2 << shorter) - count;
    std::vector<std::uint8_t> lengths(static_cast<std::size_t>(count), static_cast<std::uint8_t>(shorter + 1));
    std::vector<int> order = first;
    for (int s = 0; s < count; s++) {
        if (std::find(first.begin(), first.end(), s) == first.end()) {
            order.push_back(s);
        }
    }
    for (int i = 0; i < a; i++) {
        lengths[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = static_cast<std::uint8_t>(shorter);
    }
    return lengths;
}

// A canonical prefix code: codes of one length follow each other in the symbols' order, and shorter
// codes come first.
class prefix_code {
public:
    prefix_code() = default;
    explicit prefix_code(const std::vector<std::uint8_t> &lengths)
        : lengths_(lengths)
        , codes_(lengths.size()) {
        std::uint32_t code = 0;
        for (int length = 1; length <= 15; length++) {
            for (std::size_t s = 0; s < lengths.size(); s++) {
                if (lengths[s] == length) {
                    codes_[s] = code++;
                }
            }
            code <<= 1;
        }
    }
    void put(bit_writer &out, int symbol) const {
        const auto s = static_cast<std::size_t>(symbol);
        if (s >= lengths_.size() || lengths_[s] == 0) {
            throw std::logic_error("a symbol the code does not have");
        }
        out.put(codes_[s], lengths_[s]);
    }
    const std::vector<std::uint8_t> &lengths() const { return lengths_; }

private:
    std::vector<std::uint8_t> lengths_;
    std::vector<std::uint32_t> codes_;
};

constexpr int main_symbols = 299;
constexpr int offset_symbols = 60;
constexpr int low_offset_symbols = 17;
constexpr int length_symbols = 28;
constexpr int table_size = main_symbols + offset_symbols + low_offset_symbols + length_symbols;

constexpr std::uint8_t length_bases[length_symbols] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::uint8_t length_bits[length_symbols] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::uint8_t offset_bits[offset_symbols] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9,
    10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 18, 18, 18,
    18, 18, 18, 18, 18, 18, 18, 18, 18};
constexpr std::uint8_t short_bases[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t short_bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The first distance less one of each offset symbol: each symbol covers 2^bits of them.
inline std::uint32_t offset_base(int symbol) {
    std::uint32_t base = 0;
    for (int s = 0; s < symbol; s++) {
        base += 1u << offset_bits[s];
    }
    return base;
}

// The bits of a filter record or a filter program, and the machine's numbers in them.
class record_writer {
public:
    record_writer &bits(std::uint64_t value, int count) {
        out_.put(value, count);
        return *this;
    }
    // The shortest form of a number: 4, 8 (from 16 on), 16 or 32 bits after a 2-bit tag.
    record_writer &number(std::uint32_t value) {
        if (value < 16) {
            return bits(0, 2).bits(value, 4);
        }
        if (value < 256) {
            return bits(1, 2).bits(value, 8);
        }
        if (value < 65536) {
            return bits(2, 2).bits(value, 16);
        }
        return bits(3, 2).bits(value, 32);
    }
    record_writer &bytes(const std::string &more) {
        for (const char c : more) {
            bits(static_cast<std::uint8_t>(c), 8);
        }
        return *this;
    }
    std::string data() const { return out_.data(); }

private:
    bit_writer out_;
};

// A filter program's code declaring `static_size` bytes of static data (none when 0), of which it
// carries `carried`: the first byte checks the others.
inline std::string filter_program(std::uint64_t static_size, const std::string &carried = {}) {
    record_writer body;
    body.bits(static_size != 0 ? 1 : 0, 1);
    if (static_size != 0) {
        body.number(static_cast<std::uint32_t>(static_size - 1)).bytes(carried);
    }
    body.bits(0x5A, 8);
    const std::string rest = body.data();
    std::uint8_t check = 0;
    for (const char c : rest) {
        check ^= static_cast<std::uint8_t>(c);
    }
    return std::string(1, static_cast<char>(check)) + rest;
}

// What a filter record declares, for an encoder to write and a test to account for.
struct filter_record {
    // Defines a program (numbered one past the programs defined) rather than reusing the last one
    // (the first record of a stream always defines one).
    bool new_program = false;
    // Clears every program and filter first (a new program numbered 0).
    bool reset = false;
    std::uint64_t static_size = 0;
    std::uint32_t global_size = 0;
    // Where the filtered block starts, past the data's position, and how long it is.
    std::uint32_t start = 0xF0000000u;
    std::uint32_t block_length = 16;
    // Registers set by the record (a 7-bit mask of them).
    std::uint8_t registers = 0;
};

// Packs a RAR 4 entry's data. What it unpacks to is kept beside it; what its filter records declare
// is kept as their static data and global data. The codes are complete over all their symbols, and
// `seed` decides which symbols take the shorter codes.
class lz_stream {
public:
    explicit lz_stream(std::uint32_t seed = 1)
        : seed_(seed) {}

    // A block's header and its codes' lengths (added to the last ones when `keep`).
    void tables(bool keep = false) {
        if (repeats_ != 0) {
            throw std::logic_error("new tables while low offsets are being repeated");
        }
        out_.align();
        out_.put(0, 1);
        out_.put(keep ? 1 : 0, 1);
        std::vector<std::uint8_t> lengths;
        for (const auto &[count, name] :
            {std::pair{main_symbols, 0}, {offset_symbols, 1}, {low_offset_symbols, 2}, {length_symbols, 3}}) {
            std::vector<int> first;
            for (int s = 0; s < count; s++) {
                if (((s + 1) * 2654435761u ^ seed_ * 40503u ^ static_cast<std::uint32_t>(name) * 97u ^ tables_) % 3 ==
                    0) {
                    first.push_back(s);
                }
            }
            const std::vector<std::uint8_t> part = complete_lengths(count, first);
            lengths.insert(lengths.end(), part.begin(), part.end());
        }
        tables_++;
        // The precode: every symbol on odd tables, and without 17 to 19 (written as a run of zeros)
        // on even ones; runs of equal lengths go as a repeat.
        const bool all = tables_ % 2 == 1;
        const std::vector<std::uint8_t> pre_lengths = all ? complete_lengths(20) : [] {
            std::vector<std::uint8_t> l = complete_lengths(17);
            l.resize(20, 0);
            return l;
        }();
        for (int i = 0; i < 20; i++) {
            if (!all && i == 17) {
                out_.put(15, 4);
                out_.put(1, 4);
                break;
            }
            out_.put(pre_lengths[static_cast<std::size_t>(i)], 4);
        }
        const prefix_code precode(pre_lengths);
        for (int i = 0; i < table_size;) {
            const std::uint8_t want = lengths[static_cast<std::size_t>(i)];
            int run = 1;
            while (i + run < table_size && run < 3 + 7 && lengths[static_cast<std::size_t>(i + run)] == want) {
                run++;
            }
            if (i > 0 && run >= 3 && lengths[static_cast<std::size_t>(i - 1)] == want) {
                precode.put(out_, 16);
                out_.put(static_cast<std::uint32_t>(run - 3), 3);
                for (int j = 0; j < run; j++) {
                    lengths_[static_cast<std::size_t>(i + j)] = want;
                }
                i += run;
                continue;
            }
            const int delta = keep ? (want - lengths_[static_cast<std::size_t>(i)]) & 0xF : want;
            precode.put(out_, delta);
            lengths_[static_cast<std::size_t>(i)] = want;
            i++;
        }
        main_ = prefix_code(std::vector<std::uint8_t>(lengths_.begin(), lengths_.begin() + main_symbols));
        offsets_ = prefix_code(std::vector<std::uint8_t>(
            lengths_.begin() + main_symbols, lengths_.begin() + main_symbols + offset_symbols));
        low_offsets_ = prefix_code(std::vector<std::uint8_t>(lengths_.begin() + main_symbols + offset_symbols,
            lengths_.begin() + main_symbols + offset_symbols + low_offset_symbols));
        lengths_code_ = prefix_code(std::vector<std::uint8_t>(
            lengths_.begin() + main_symbols + offset_symbols + low_offset_symbols, lengths_.end()));
    }

    void literal(std::uint8_t byte) {
        main_.put(out_, byte);
        unpacked_.push_back(static_cast<char>(byte));
    }

    // A match of `length` bytes `distance` back (symbols 271 on); false, writing nothing, when it
    // cannot be written, or when its low offset bits must repeat others they differ from.
    bool match(std::uint32_t length, std::uint32_t distance) {
        if (distance == 0 || distance > unpacked_.size()) {
            return false;
        }
        const std::uint32_t added = (distance >= 0x2000 ? 1 : 0) + (distance >= 0x40000 ? 1 : 0);
        if (length < 3 + added || length > 3 + 255 + added) {
            return false;
        }
        const std::uint32_t coded_length = length - 3 - added;
        int length_symbol = length_symbols - 1;
        while (length_bases[length_symbol] > coded_length) {
            length_symbol--;
        }
        const std::uint32_t less = distance - 1;
        int offset_symbol = offset_symbols - 1;
        while (offset_base(offset_symbol) > less) {
            offset_symbol--;
        }
        const std::uint32_t extra = less - offset_base(offset_symbol);
        const bool far = offset_symbol > 9 && offset_bits[offset_symbol] > 0;
        if (far && repeats_ > 0 && (extra & 15) != last_low_) {
            return false;
        }
        if (extra >= (std::uint64_t{1} << offset_bits[offset_symbol]) || distance > 0x400000) {
            return false;
        }
        main_.put(out_, 271 + length_symbol);
        out_.put(coded_length - length_bases[length_symbol], length_bits[length_symbol]);
        offsets_.put(out_, offset_symbol);
        if (far) {
            if (offset_bits[offset_symbol] > 4) {
                out_.put(extra >> 4, offset_bits[offset_symbol] - 4);
            }
            if (repeats_ > 0) {
                repeats_--;
            } else if ((extra & 15) == last_low_ && repeat_next_) {
                low_offsets_.put(out_, 16);
                repeats_ = 15;
            } else {
                low_offsets_.put(out_, static_cast<int>(extra & 15));
                last_low_ = extra & 15;
            }
        } else {
            out_.put(extra, offset_bits[offset_symbol]);
        }
        copy(length, distance);
        remember(distance);
        return true;
    }
    // Whether the next far match whose low offset bits equal the last ones repeats them for it and
    // the 15 after it.
    void repeat_low_offsets(bool repeat) { repeat_next_ = repeat; }
    // The low offset bits far matches must have now (while they are being repeated), or -1.
    int forced_low_offset() const { return repeats_ > 0 ? static_cast<int>(last_low_) : -1; }

    // A match of 2 bytes at a short distance (symbols 263 to 270).
    bool short_match(std::uint32_t distance) {
        if (distance == 0 || distance > 256 || distance > unpacked_.size()) {
            return false;
        }
        int s = 7;
        while (short_bases[s] + 1u > distance) {
            s--;
        }
        main_.put(out_, 263 + s);
        out_.put(distance - 1 - short_bases[s], short_bits[s]);
        copy(2, distance);
        remember(distance);
        return true;
    }

    // A match at one of the last four distances (symbols 259 to 262), which moves to the front.
    bool old_match(int index, std::uint32_t length) {
        const std::uint32_t distance = old_[static_cast<std::size_t>(index)];
        if (distance == 0 || length < 2 || length > 2 + 255) {
            return false;
        }
        int length_symbol = length_symbols - 1;
        while (length_bases[length_symbol] > length - 2) {
            length_symbol--;
        }
        main_.put(out_, 259 + index);
        lengths_code_.put(out_, length_symbol);
        out_.put(length - 2 - length_bases[length_symbol], length_bits[length_symbol]);
        for (int i = index; i > 0; i--) {
            old_[static_cast<std::size_t>(i)] = old_[static_cast<std::size_t>(i - 1)];
        }
        old_[0] = distance;
        copy(length, distance);
        last_length_ = length;
        last_distance_ = distance;
        return true;
    }

    // The last match again (symbol 258).
    bool repeat_match() {
        if (last_length_ == 0) {
            return false;
        }
        main_.put(out_, 258);
        copy(last_length_, last_distance_);
        return true;
    }

    // A filter record (symbol 257). Its filtered block starts far past the data's end, so the
    // filter is held and never run.
    void filter(const filter_record &f) {
        record_writer record;
        // A program is numbered from 1 (0 clears them all first); one past the last defines one.
        const bool defines = f.new_program || f.reset || programs_ == 0;
        record.number(f.reset ? 0 : defines ? programs_ + 1 : programs_);
        record.number(f.start);
        record.number(f.block_length);
        if (f.registers != 0) {
            record.bits(f.registers, 7);
            for (int i = 0; i < 7; i++) {
                if (f.registers & (1 << i)) {
                    record.number(static_cast<std::uint32_t>(i * 1000));
                }
            }
        }
        if (defines) {
            const std::string code = filter_program(f.static_size);
            record.number(static_cast<std::uint32_t>(code.size())).bytes(code);
        }
        if (f.global_size != 0) {
            record.number(f.global_size).bytes(std::string(f.global_size, 'g'));
        }
        const std::uint8_t flags =
            static_cast<std::uint8_t>(0x80 | 0x20 | (f.registers ? 0x10 : 0) | (f.global_size ? 0x08 : 0));
        write_filter(flags, record.data());
        if (f.reset) {
            programs_ = 0;
        }
        if (defines) {
            programs_++;
            static_sizes_.push_back(f.static_size);
        }
        global_sizes_.push_back(f.global_size);
    }

    // A filter record that reuses the last program: its flags and bytes only.
    void filter_again(std::uint32_t start = 0xF0000000u) {
        record_writer record;
        record.number(start);
        write_filter(0, record.data());
        global_sizes_.push_back(0);
    }

    // The end of a file (symbol 256 and 0), and whether a new block follows; or a new block. The
    // block's header (tables() or ppmd_block()) is the caller's to write next.
    void end_block(bool new_file, bool new_block) {
        main_.put(out_, 256);
        if (new_file) {
            out_.put(0, 1);
            out_.put(new_block ? 1 : 0, 1);
        } else {
            out_.put(1, 1);
        }
    }

    // A PPMd block's header claiming `megabytes` MiB for its model, then `data` for its range
    // coder: nothing after it is read but by the PPMd decoder.
    void ppmd_block(std::uint32_t megabytes, const std::string &data, int order = 6) {
        out_.align();
        out_.put(1, 1);
        out_.put(0x20 | static_cast<std::uint32_t>(order - 1), 7);
        out_.put(megabytes - 1, 8);
        out_.bytes(data);
        ppmd_ = std::max<std::uint64_t>(ppmd_, std::uint64_t{megabytes} << 20);
    }

    std::string packed() const { return out_.data(); }
    const std::string &unpacked() const { return unpacked_; }
    std::size_t packed_size() const { return out_.size(); }
    const std::vector<std::uint64_t> &static_sizes() const { return static_sizes_; }
    const std::vector<std::uint32_t> &global_sizes() const { return global_sizes_; }
    std::uint64_t ppmd() const { return ppmd_; }

private:
    void write_filter(std::uint8_t flags, const std::string &record) {
        main_.put(out_, 257);
        const std::size_t size = record.size();
        if (size <= 6) {
            out_.put(flags | static_cast<std::uint8_t>(size - 1), 8);
        } else if (size <= 255 + 7) {
            out_.put(flags | 6, 8);
            out_.put(size - 7, 8);
        } else {
            out_.put(flags | 7, 8);
            out_.put(size, 16);
        }
        for (const char c : record) {
            out_.put(static_cast<std::uint8_t>(c), 8);
        }
    }
    void copy(std::uint32_t length, std::uint32_t distance) {
        for (std::uint32_t i = 0; i < length; i++) {
            unpacked_.push_back(unpacked_[unpacked_.size() - distance]);
        }
        last_length_ = length;
        last_distance_ = distance;
    }
    void remember(std::uint32_t distance) {
        for (int i = 3; i > 0; i--) {
            old_[static_cast<std::size_t>(i)] = old_[static_cast<std::size_t>(i - 1)];
        }
        old_[0] = distance;
    }

    std::uint32_t seed_;
    std::uint32_t tables_ = 0;
    bit_writer out_;
    std::string unpacked_;
    std::vector<std::uint8_t> lengths_ = std::vector<std::uint8_t>(table_size, 0);
    prefix_code main_;
    prefix_code offsets_;
    prefix_code low_offsets_;
    prefix_code lengths_code_;
    std::uint32_t old_[4] = {0, 0, 0, 0};
    std::uint32_t last_length_ = 0;
    std::uint32_t last_distance_ = 0;
    std::uint32_t last_low_ = 0;
    std::uint32_t repeats_ = 0;
    bool repeat_next_ = false;
    std::uint32_t programs_ = 0;
    std::vector<std::uint64_t> static_sizes_;
    std::vector<std::uint32_t> global_sizes_;
    std::uint64_t ppmd_ = 0;
};

struct rar4_entry {
    std::string name;
    // Packed data, and what it unpacks to (its size is the listed size unless `listed` is set).
    std::string packed;
    std::string unpacked;
    std::uint64_t listed = UINT64_MAX;
    // 0x30 stores, 0x31 to 0x35 pack.
    std::uint8_t method = 0x33;
    bool directory = false;
};

inline void put_le(std::string &out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

inline std::uint32_t crc_of(const std::string &bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A block: its header's CRC (the low half of the CRC-32 of what follows it) first.
inline std::string rar4_block(std::uint8_t type, std::uint16_t flags, const std::string &rest) {
    std::string tail;
    tail.push_back(static_cast<char>(type));
    put_le(tail, flags, 2);
    put_le(tail, 2 + tail.size() + 2 + rest.size(), 2);
    tail += rest;
    std::string out;
    put_le(out, crc_of(tail) & 0xFFFF, 2);
    return out + tail;
}

// A RAR 4 archive of the entries, written by a Unix host; `prefix` comes before the marker (a
// self-extractor's code).
inline std::string rar4_archive(const std::vector<rar4_entry> &entries, const std::string &prefix = {}) {
    std::string out = prefix + std::string("Rar!\x1A\x07\x00", 7);
    out += rar4_block(0x73, 0, std::string(6, '\0'));
    for (const rar4_entry &e : entries) {
        const std::uint64_t listed = e.listed != UINT64_MAX ? e.listed : e.unpacked.size();
        const bool large = e.packed.size() > 0xFFFFFFFFu || listed > 0xFFFFFFFFu;
        std::string header;
        put_le(header, e.packed.size() & 0xFFFFFFFFu, 4);
        put_le(header, listed & 0xFFFFFFFFu, 4);
        header.push_back(3);
        put_le(header, crc_of(e.unpacked), 4);
        put_le(header, 0x5A210000u, 4);
        header.push_back(29);
        header.push_back(static_cast<char>(e.method));
        put_le(header, e.name.size(), 2);
        put_le(header, e.directory ? 040755 : 0100644, 4);
        if (large) {
            put_le(header, e.packed.size() >> 32, 4);
            put_le(header, listed >> 32, 4);
        }
        header += e.name;
        const auto flags = static_cast<std::uint16_t>(0x8000 | (large ? 0x100 : 0) | (e.directory ? 0xE0 : 0));
        out += rar4_block(0x74, flags, header);
        out += e.packed;
    }
    out += rar4_block(0x7B, 0x4000, {});
    return out;
}

inline void put_number(std::string &out, std::uint64_t value) {
    do {
        const auto low = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        out.push_back(static_cast<char>(low | (value != 0 ? 0x80 : 0)));
    } while (value != 0);
}

// A header: its CRC-32, its size, then its type and flags and the rest.
inline std::string rar5_header(std::uint64_t type, std::uint64_t flags, const std::string &rest) {
    std::string body;
    put_number(body, type);
    put_number(body, flags);
    body += rest;
    std::string sized;
    put_number(sized, body.size());
    sized += body;
    std::string out;
    put_le(out, crc_of(sized), 4);
    return out + sized;
}

struct rar5_entry {
    std::string name;
    std::string packed;
    std::uint64_t unpacked = 0;
    // The dictionary's size as its power of two past 128 KiB (bits 10 to 13 of the compression
    // information), and the method (0 stores).
    std::uint32_t dictionary_power = 0;
    std::uint32_t method = 3;
    bool directory = false;
};

inline std::string rar5_archive(const std::vector<rar5_entry> &entries) {
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    out += rar5_header(1, 0, std::string(1, '\0'));
    for (const rar5_entry &e : entries) {
        std::string rest;
        put_number(rest, e.packed.size());
        put_number(rest, e.directory ? 1 : 0);
        put_number(rest, e.unpacked);
        put_number(rest, e.directory ? 040755 : 0100644);
        put_number(rest, (std::uint64_t{e.dictionary_power} << 10) | (std::uint64_t{e.method} << 7));
        put_number(rest, 1);
        put_number(rest, e.name.size());
        rest += e.name;
        out += rar5_header(2, 0x02, rest);
        out += e.packed;
    }
    out += rar5_header(5, 0, std::string(1, '\0'));
    return out;
}

// A RAR 5 packed stream of `count` bytes 'A', with a filter of `filter_length` bytes (none when 0)
// over its first bytes, in one block: the main code holds 'A', 'B' and the filter symbol; the other
// codes are empty.
inline std::string rar5_literals(std::uint64_t count, std::uint32_t filter_length) {
    bit_writer body;
    // The precode: symbols 0 to 2 (lengths of 1 to 2 bits), the rest zeros (a run of 17 zeros).
    const std::vector<std::uint8_t> pre = {1, 2, 2};
    for (const std::uint8_t l : pre) {
        body.put(l, 4);
    }
    body.put(15, 4);
    body.put(17 - 2, 4);
    const prefix_code precode({1, 2, 2});
    // 306 + 64 + 16 + 44 lengths: 'A' 1 bit, 'B' and the filter symbol 2 bits, the rest 0, written
    // as lengths 1 and 2 (precode symbols 1 and 2) and zeros (symbol 0).
    std::vector<std::uint8_t> table(306 + 64 + 16 + 44, 0);
    table['A'] = 1;
    table['B'] = 2;
    table[256] = 2;
    for (const std::uint8_t l : table) {
        precode.put(body, l);
    }
    const prefix_code literals(std::vector<std::uint8_t>(table.begin(), table.begin() + 306));
    if (filter_length != 0) {
        literals.put(body, 256);
        // The block's start (0, in one byte) and length (in three), then the type: E8.
        body.put(0, 2);
        body.put(0, 8);
        body.put(2, 2);
        for (int i = 0; i < 3; i++) {
            body.put((filter_length >> (8 * i)) & 0xFF, 8);
        }
        body.put(1, 3);
    }
    // 'A' is the code 0: the literals are zero bits, up to the next byte, then whole bytes of them,
    // then the last bits.
    const std::uint64_t to_byte = std::min<std::uint64_t>(count, (8 - body.pending()) % 8);
    body.put(0, static_cast<int>(to_byte));
    std::string data = body.data();
    const std::uint64_t left = count - to_byte;
    data.append(static_cast<std::size_t>(left / 8), '\0');
    int last_bits = body.last_bits();
    if (left % 8 != 0) {
        data.push_back('\0');
        last_bits = static_cast<int>(left % 8);
    } else if (left != 0) {
        last_bits = 8;
    }
    const std::uint64_t size = data.size();
    if (size >= (1u << 24)) {
        throw std::logic_error("a block of more than 16 MiB");
    }
    const auto flags = static_cast<std::uint8_t>(0x80 | 0x40 | (2 << 3) | (last_bits - 1));
    std::string out;
    out.push_back(static_cast<char>(flags));
    out.push_back(static_cast<char>(0x5A ^ flags ^ (size & 0xFF) ^ ((size >> 8) & 0xFF) ^ ((size >> 16) & 0xFF)));
    put_le(out, size, 3);
    return out + data;
}

} // namespace ulmaro::test::rar

// The state serializer reading any bytes: it never reads past its buffer, sizes no text
// beyond the bytes left, and what it read without failing writes back to the very bytes it
// consumed.

#include "common/chunkyseri.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

struct record {
    std::uint32_t word = 0;
    std::uint64_t wide = 0;
    std::string text;
    std::u16string units;
    std::uint8_t byte = 0;
    std::string second;
};

// One object's state as its routine would absorb it.
bool absorb(common::chunkyseri &s, record &r) {
    const auto section = s.section("rec", 1, 3);
    if (section.version < 1) {
        return false;
    }
    s.absorb(r.word);
    s.absorb(r.wide);
    s.absorb_string(r.text);
    s.absorb_u16string(r.units);
    if (!s.do_marker("middle", 0xC0DE)) {
        return false;
    }
    s.absorb(r.byte);
    s.absorb_string(r.second);
    return !s.failed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> state(data, data + size);
    common::chunkyseri reader(state.data(), state.size(), common::chunkyseri_mode::reading);
    record r;
    const bool read = absorb(reader, r);
    fuzz::require(reader.cursor >= reader.begin && reader.cursor <= reader.end, "reads stay in the buffer");
    fuzz::require(r.text.size() + r.units.size() * 2 + r.second.size() <= size, "texts are sized by the bytes there");
    if (!read) {
        return 0;
    }
    // Written back, the values give the same bytes (the section's version as it was read).
    const std::uint64_t used = reader.used_size();
    std::int16_t version = 0;
    std::memcpy(&version, state.data() + 3, sizeof(version));
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    record copy = r;
    absorb(measure, copy);
    fuzz::require(measure.used_size() == used, "measuring counts what reading consumed");
    std::vector<std::uint8_t> out(used);
    common::chunkyseri writer(out.data(), out.size(), common::chunkyseri_mode::writing);
    writer.expect("rec", 3);
    writer.absorb(version);
    writer.absorb(copy.word);
    writer.absorb(copy.wide);
    writer.absorb_string(copy.text);
    writer.absorb_u16string(copy.units);
    writer.do_marker("middle", 0xC0DE);
    writer.absorb(copy.byte);
    writer.absorb_string(copy.second);
    fuzz::require(!writer.failed && std::memcmp(out.data(), state.data(), used) == 0, "the values write back to the same bytes");
    return 0;
}

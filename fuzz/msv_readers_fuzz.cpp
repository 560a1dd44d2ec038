// The messaging readers of outside bytes: entry stores, SMS headers, SMS settings, packed
// entries and command data. None sizes anything by a count the bytes cannot hold, and what a
// reader accepts writes back into bytes that read the same.

#include <vector>

#include "common/chunkyseri.h"
#include "common/stream.h"
#include "fuzz_support.h"
#include "services/msv/command_data.h"
#include "services/msv/packed_entry.h"
#include "services/msv/store.h"
#include "services/sms/mtm/sms_header.h"
#include "services/sms/mtm/sms_settings.h"

using namespace ulmaro;

namespace {

// Runs the same callable twice, first against no buffer to count the bytes, then into a buffer of
// exactly that count. The callable must therefore produce the same output on both passes; a pass
// that ends on another size fails the check.
template <typename Absorb>
std::vector<std::uint8_t> written(Absorb absorb) {
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    absorb(measure);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(measure.used_size()));
    common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
    absorb(writer);
    fuzz::require(writer.used_size() == bytes.size(), "the measure fits the write");
    return bytes;
}

// Round trip of a store: whatever is accepted must write, read again and give equal streams. The
// streams are compared, not the bytes, so the input need not match the written form.
void stores(const std::uint8_t *data, std::size_t size) {
    epoc::msv::store stored;
    common::ro_buf_stream in(data, size);
    if (!epoc::msv::read_store(stored, in)) {
        return;
    }
    common::wo_growable_buf_stream out;
    fuzz::require(epoc::msv::write_store(stored, out), "a store read writes");
    const std::string bytes = out.content();
    epoc::msv::store again;
    common::ro_buf_stream back(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    fuzz::require(epoc::msv::read_store(again, back) && again.streams() == stored.streams(),
        "a written store reads the same");
}

// The bytes come by value, so each reader works on its own copy.
void headers(std::vector<std::uint8_t> bytes) {
    epoc::sms::sms_header header;
    common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    if (header.serialize(reader) && !reader.failed) {
        const auto first = written([&](common::chunkyseri &seri) { header.serialize(seri); });
        std::vector<std::uint8_t> copy = first;
        epoc::sms::sms_header again;
        common::chunkyseri back(copy.data(), copy.size(), common::chunkyseri_mode::reading);
        fuzz::require(again.serialize(back), "a written header reads");
        // The comparison is with the first written form, not with the input, which may differ from
        // it or run on past the header.
        fuzz::require(written([&](common::chunkyseri &seri) { again.serialize(seri); }) == first,
            "a header read back writes the same bytes");
    }
}

// Nothing is compared here: absorbing any bytes and then measuring the result only has to finish.
void settings(std::vector<std::uint8_t> bytes) {
    epoc::sms::sms_settings read;
    common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    read.absorb(reader);
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    read.serialize(measure);
}

// Each value of the flag starts from a fresh entry and writes it back with the same flag. The
// reader's failure is not asked for, so even an entry filled from truncated bytes must measure and
// write to the same size.
void entries(std::vector<std::uint8_t> bytes) {
    for (const bool eka2 : {false, true}) {
        epoc::msv::entry ent;
        common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
        epoc::msv::absorb_packed_entry(reader, ent, eka2);
        written([&](common::chunkyseri &seri) { epoc::msv::absorb_packed_entry(seri, ent, eka2); });
    }
    std::vector<std::uint32_t> ids;
    std::uint32_t command = 0, parameter = 0;
    common::chunkyseri reader(bytes.data(), bytes.size(), common::chunkyseri_mode::reading);
    epoc::msv::absorb_command_data(reader, ids, command, parameter);
    // An id takes 4 bytes, so 10 bytes of input allow at most 2 ids, whatever count they claim.
    fuzz::require(ids.size() * 4 <= bytes.size(), "no more ids than the bytes hold");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    stores(data, size);
    const std::vector<std::uint8_t> bytes(data, data + size);
    headers(bytes);
    settings(bytes);
    entries(bytes);
    return 0;
}

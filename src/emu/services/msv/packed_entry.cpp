#include "services/msv/packed_entry.h"

#include <algorithm>

#include "common/chunkyseri.h"

namespace ulmaro::epoc::msv {

namespace {

void skip(common::chunkyseri &seri, std::uint64_t count) {
    // Nothing is written into skipped bytes: a writer's buffer starts zeroed where it matters,
    // so the zeros are written explicitly.
    if (seri.mode == common::chunkyseri_mode::writing) {
        static constexpr std::uint8_t zeros[16] = {};
        while (count) {
            const std::uint64_t n = std::min<std::uint64_t>(count, sizeof(zeros));
            seri.absorb_impl(const_cast<std::uint8_t *>(zeros), n);
            count -= n;
        }
        return;
    }
    seri.absorb_impl(nullptr, count);
}

void pad_to_word(common::chunkyseri &seri) {
    const std::uint64_t at = seri.used_size();
    skip(seri, (4 - at % 4) % 4);
}

void absorb_text(common::chunkyseri &seri, std::u16string &text, std::uint32_t length) {
    if (seri.mode == common::chunkyseri_mode::reading) {
        if (seri.failed || std::uint64_t{length} * 2 > seri.bytes_left()) {
            seri.failed = true;
            return;
        }
        text.resize(length);
    }
    if (!text.empty()) {
        seri.absorb_impl(text.data(), text.size() * 2);
    }
    pad_to_word(seri);
}

} // namespace

void absorb_packed_entry(common::chunkyseri &seri, entry &ent, bool eka2) {
    seri.absorb(ent.id);
    seri.absorb(ent.parent_id);
    seri.absorb(ent.data);
    skip(seri, 8);
    seri.absorb(ent.service_id);
    skip(seri, 4);
    seri.absorb(ent.type_uid);
    seri.absorb(ent.mtm_uid);
    if (eka2) {
        skip(seri, 4);
    }
    seri.absorb(ent.date);
    seri.absorb(ent.size);
    skip(seri, 4);
    seri.absorb(ent.bio_type);
    skip(seri, 12);
    std::uint32_t description_length = static_cast<std::uint32_t>(ent.description.size()) & entry_text_max_length;
    std::uint32_t details_length = static_cast<std::uint32_t>(ent.details.size()) & entry_text_max_length;
    seri.absorb(description_length);
    skip(seri, 4);
    seri.absorb(details_length);
    skip(seri, 4);
    absorb_text(seri, ent.description, description_length & entry_text_max_length);
    absorb_text(seri, ent.details, details_length & entry_text_max_length);
}

std::vector<change_event> split_change_event(const change_event &event) {
    if (event.ids.size() <= change_event_max_ids) {
        return {event};
    }
    std::vector<change_event> parts;
    for (std::size_t at = 0; at < event.ids.size(); at += change_event_max_ids) {
        const auto first = event.ids.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = event.ids.begin() +
            static_cast<std::ptrdiff_t>(std::min(event.ids.size(), at + change_event_max_ids));
        parts.push_back(change_event{event.type, event.arg1, event.arg2, std::vector<std::uint32_t>(first, last)});
    }
    return parts;
}

} // namespace ulmaro::epoc::msv

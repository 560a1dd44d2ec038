#include "common/chunkyseri.h"

#include "common/log.h"

#include <cstring>

namespace ulmaro::common {

void chunkyseri::absorb_impl(void *data, std::uint64_t len) {
    if (mode == chunkyseri_mode::measuring) {
        measured += len;
        return;
    }
    if ((failed && mode == chunkyseri_mode::reading) || !fits(len)) {
        failed = true;
        return;
    }
    if (data) {
        if (mode == chunkyseri_mode::reading) {
            std::memcpy(data, cursor, len);
        } else {
            std::memcpy(cursor, data, len);
        }
    }
    cursor += len;
}

bool chunkyseri::expect(const void *data, std::uint64_t len) {
    if (mode == chunkyseri_mode::measuring) {
        measured += len;
        return true;
    }
    if ((failed && mode == chunkyseri_mode::reading) || !fits(len)) {
        failed = true;
        return false;
    }
    if (mode == chunkyseri_mode::writing) {
        std::memcpy(cursor, data, len);
    } else if (std::memcmp(cursor, data, len) != 0) {
        return false;
    }
    cursor += len;
    return true;
}

// Reads a stored element count and checks that its elements can lie in the
// bytes that remain, so a corrupt count can never size a string beyond them.
bool chunkyseri::read_count(std::uint32_t &count, std::uint64_t unit) {
    absorb(count);
    if (failed) {
        return false;
    }
    if (static_cast<std::uint64_t>(count) * unit > bytes_left()) {
        failed = true;
        return false;
    }
    return true;
}

void chunkyseri::absorb_string(std::string &text) {
    std::uint32_t count = static_cast<std::uint32_t>(text.size());
    if (mode == chunkyseri_mode::reading) {
        if (!read_count(count, 1)) {
            return;
        }
        text.assign(count, '\0');
    } else {
        absorb(count);
    }
    absorb_impl(text.data(), count);
}

void chunkyseri::absorb_u16string(std::u16string &text) {
    std::uint32_t count = static_cast<std::uint32_t>(text.size());
    if (mode == chunkyseri_mode::reading) {
        if (!read_count(count, 2)) {
            return;
        }
        text.assign(count, u'\0');
    } else {
        absorb(count);
    }
    absorb_impl(text.data(), static_cast<std::uint64_t>(count) * 2);
}

bool chunkyseri::do_marker(const char *name, std::uint16_t marker) {
    std::uint16_t value = marker;
    absorb(value);
    if (mode == chunkyseri_mode::reading && failed) {
        LOG_ERROR(common, "Marker failed for {} (state ends before it)", name);
        return false;
    }
    if (mode != chunkyseri_mode::reading || value == marker) {
        return true;
    }
    LOG_ERROR(common, "Marker failed for {} ({} vs {})", name, marker, value);
    return false;
}

chunkyseri_section chunkyseri::section(const char *name, std::int16_t min_version, std::int16_t max_version) {
    chunkyseri_section result;
    result.name = name;
    if (!expect(name, std::strlen(name))) {
        return result;
    }
    std::int16_t version = max_version;
    absorb(version);
    if (mode == chunkyseri_mode::reading && failed) {
        return result;
    }
    if (version < min_version || version > max_version) {
        LOG_ERROR(common, "Chunk section {} has version that is not in range ({}-{})", name, min_version,
            max_version);
        return result;
    }
    result.position = cursor;
    result.version = version;
    return result;
}

} // namespace ulmaro::common

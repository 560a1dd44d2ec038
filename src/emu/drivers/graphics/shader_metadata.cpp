/*
 * Looks up the inputs of a linked shader program in a packed byte blob, by name or by position.
 * Name lookups walk the variable-length entries in order, while index lookups go through the
 * 16-bit offset table that follows them. Both take their starting points from the header through
 * field(), and a null blob makes them report failure. Offsets and lengths are used as stored, so
 * the blob has to be well formed.
 */
#include "drivers/graphics/shader_metadata.h"

#include <cstring>

namespace ulmaro::drivers {

namespace {

// Copies the bytes because the values follow a name of varying length and may lie on unaligned
// addresses.
std::int32_t int_at(const std::uint8_t *p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

std::uint16_t shader_program_metadata::field(std::size_t offset) const {
    if (!blob) {
        return 0;
    }
    std::uint16_t v;
    std::memcpy(&v, blob + offset, 2);
    return v;
}

bool shader_program_metadata::find(std::size_t first, std::uint16_t count, const char *name, std::int32_t *location,
    std::int32_t *type, std::int32_t *size) const {
    // Reset before the first exit, so callers can rely on -1 after a failed lookup; type and size
    // keep their old values then.
    if (location) {
        *location = -1;
    }
    if (!blob) {
        return false;
    }
    const std::size_t n = std::strlen(name);
    // "name[0]" also finds an array stored without its suffix.
    const bool element_zero = n > 3 && std::strcmp(name + n - 3, "[0]") == 0;
    std::size_t at = first;
    for (std::uint16_t i = 0; i < count; i++) {
        const std::size_t length = blob[at];
        const char *entry = reinterpret_cast<const char *>(blob + at + 1);
        // Lengths are compared first, as stored names have no terminator. For "lights[0]", n is 9
        // and an entry "lights" of length 6 passes the second test.
        const bool match = (length == n && std::memcmp(entry, name, n) == 0) ||
                           (element_zero && length == n - 3 && std::memcmp(entry, name, n - 3) == 0);
        if (match) {
            const std::uint8_t *values = blob + at + 1 + length;
            if (location) {
                *location = int_at(values);
            }
            if (type) {
                *type = int_at(values + 4);
            }
            if (size) {
                *size = int_at(values + 8);
            }
            return true;
        }
        // Steps over the length byte, the name and three 4-byte values: an entry named "pos" takes
        // 16 bytes.
        at += 13 + length;
    }
    return false;
}

bool shader_program_metadata::find_attribute(const char *name, std::int32_t *location, std::int32_t *type,
    std::int32_t *size) const {
    return find(field(0), get_attribute_count(), name, location, type, size);
}

bool shader_program_metadata::find_uniform(const char *name, std::int32_t *location, std::int32_t *type,
    std::int32_t *size) const {
    return find(field(2), get_uniform_count(), name, location, type, size);
}

std::int32_t shader_program_metadata::get_attribute_binding(const char *name) const {
    std::int32_t location = -1;
    find_attribute(name, &location, nullptr, nullptr);
    return location;
}

std::int32_t shader_program_metadata::get_uniform_binding(const char *name) const {
    std::int32_t location = -1;
    find_uniform(name, &location, nullptr, nullptr);
    return location;
}

bool shader_program_metadata::info(std::uint16_t count, std::size_t table_end, std::int32_t index, std::string &name,
    std::int32_t *location, std::int32_t *type, std::int32_t *size) const {
    if (location) {
        *location = -1;
    }
    if (!blob || index < 0 || index >= count) {
        return false;
    }
    std::uint16_t at;
    // The table is addressed from its end: with three entries, index 0 lies 6 bytes before
    // table_end and index 2 lies 2 bytes before it.
    std::memcpy(&at, blob + table_end - 2 * static_cast<std::size_t>(count - index), 2);
    const std::size_t length = blob[at];
    name.assign(reinterpret_cast<const char *>(blob + at + 1), length);
    const std::uint8_t *values = blob + at + 1 + length;
    if (location) {
        *location = int_at(values);
    }
    if (type) {
        *type = int_at(values + 4);
    }
    if (size) {
        *size = int_at(values + 8);
    }
    return true;
}

bool shader_program_metadata::get_attribute_info(std::int32_t index, std::string &name, std::int32_t *location,
    std::int32_t *type, std::int32_t *size) const {
    return info(get_attribute_count(), field(2), index, name, location, type, size);
}

bool shader_program_metadata::get_uniform_info(std::int32_t index, std::string &name, std::int32_t *location,
    std::int32_t *type, std::int32_t *size) const {
    // The uniform offset table comes last in the blob, so the total size marks its end.
    return info(get_uniform_count(), field(12), index, name, location, type, size);
}

} // namespace ulmaro::drivers

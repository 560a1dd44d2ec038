#pragma once

// Rewrites the uncompressed size a zip archive gives for an entry, in its local header and in
// its central directory: an archive that lists one size and unpacks to another.

#include <cstdint>
#include <cstring>
#include <string>

namespace ulmaro::test {

// Sets the listed size of every record of the entry named name; the records rewritten.
inline int set_zip_listed_size(std::string &zip, const std::string &name, std::uint32_t size) {
    struct record {
        const char *signature;
        std::size_t size_at;
        std::size_t name_length_at;
        std::size_t name_at;
    };
    const record records[] = {{"PK\x03\x04", 22, 26, 30}, {"PK\x01\x02", 24, 28, 46}};
    int rewritten = 0;
    for (const record &r : records) {
        for (std::size_t at = zip.find(r.signature, 0, 4); at != std::string::npos; at = zip.find(r.signature, at + 4, 4)) {
            if (at + r.name_at > zip.size()) {
                break;
            }
            std::uint16_t length = 0;
            std::memcpy(&length, zip.data() + at + r.name_length_at, 2);
            if (zip.compare(at + r.name_at, length, name) == 0 && length == name.size()) {
                std::memcpy(zip.data() + at + r.size_at, &size, 4);
                rewritten++;
            }
        }
    }
    return rewritten;
}

} // namespace ulmaro::test

#pragma once

// The store of a message entry: numbered streams in one file (the SMS header of a message, the
// SMS settings of the SMS service, a body text). The file is a fixed header with a UID check,
// a compact stream count, then per stream its UID and its bytes in descriptor form.

#include <cstdint>
#include <map>
#include <vector>

namespace ulmaro::common {
class ro_stream;
class wo_stream;
} // namespace ulmaro::common

namespace ulmaro::epoc::msv {

inline constexpr std::uint32_t store_uid = 0x10003C68;
inline constexpr std::uint32_t store_uid_check = 0x008D8E4B;

class store {
public:
    // The stream's bytes, an empty stream added when the UID is absent.
    std::vector<std::uint8_t> &stream(std::uint32_t uid) { return streams_[uid]; }
    bool has_stream(std::uint32_t uid) const { return streams_.count(uid) != 0; }
    const std::map<std::uint32_t, std::vector<std::uint8_t>> &streams() const { return streams_; }

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> streams_;
};

// Adds the streams of a store file; false on a header that differs or a file that ends early,
// keeping the streams read before. A stream longer than the rest of the file fails the read
// before anything is sized by it.
bool read_store(store &target, common::ro_stream &stream);
// Writes the store file, streams in ascending UID order; false at the first short write.
bool write_store(const store &source, common::wo_stream &stream);

} // namespace ulmaro::epoc::msv

#include "services/msv/store.h"

#include <cstring>
#include <string>

#include "common/log.h"
#include "common/stream.h"
#include "utils/externalize.h"

namespace ulmaro::epoc::msv {

namespace {

constexpr std::uint32_t header_words[4] = {store_uid, store_uid, 0, store_uid_check};

} // namespace

bool read_store(store &target, common::ro_stream &stream) {
    std::uint32_t header[4] = {};
    if (!common::read_exact(stream, header, sizeof(header))) {
        return false;
    }
    if (std::memcmp(header, header_words, sizeof(header)) != 0) {
        LOG_ERROR(service_msv, "Store has invalid UID check!");
        return false;
    }
    std::uint32_t count = 0;
    if (!read_cardinality(stream, count)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t uid = 0;
        std::string bytes;
        if (!common::read_value(stream, uid) || !read_des_string8(bytes, stream)) {
            return false;
        }
        target.stream(uid).assign(bytes.begin(), bytes.end());
    }
    return true;
}

bool write_store(const store &source, common::wo_stream &stream) {
    if (stream.write(header_words, sizeof(header_words)) != sizeof(header_words) ||
        !write_cardinality(static_cast<std::uint32_t>(source.streams().size()), stream)) {
        return false;
    }
    for (const auto &[uid, bytes] : source.streams()) {
        if (stream.write(&uid, sizeof(uid)) != sizeof(uid) ||
            !write_cardinality(static_cast<std::uint32_t>(bytes.size() * 2 + 1), stream) ||
            stream.write(bytes.data(), bytes.size()) != bytes.size()) {
            return false;
        }
    }
    return true;
}

} // namespace ulmaro::epoc::msv

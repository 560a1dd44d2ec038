#include "vfs/file_stream.h"

namespace ulmaro {

namespace {

file_seek_mode to_file_mode(common::seek_where where) {
    return static_cast<file_seek_mode>(static_cast<std::int32_t>(where));
}

} // namespace

void ro_file_stream::seek(std::int64_t offset, common::seek_where where) {
    file_.seek(offset, to_file_mode(where));
}

std::uint64_t ro_file_stream::left() {
    const std::uint64_t at = file_.tell();
    const std::uint64_t size = file_.size();
    return at < size ? size - at : 0;
}

std::uint64_t ro_file_stream::read(void *buf, std::uint64_t size) {
    const std::uint64_t got = file_.read(buf, static_cast<std::uint32_t>(size), 1);
    return got == ~std::uint64_t{0} ? 0 : got;
}

void wo_file_stream::seek(std::int64_t offset, common::seek_where where) {
    file_.seek(offset, to_file_mode(where));
}

std::uint64_t wo_file_stream::write(const void *buf, std::uint64_t size) {
    return file_.write(buf, static_cast<std::uint32_t>(size), 1);
}

} // namespace ulmaro

#include "common/journal_format.h"

#include <fmt/format.h>

namespace ulmaro::common::journal {

std::string folder_text(const host_path &path) {
    const std::string &text = path.string();
    return text.substr(0, text.rfind('/') + 1);
}

std::string own_name(std::uint32_t id, std::size_t number, const char *suffix) {
    return fmt::format(".~ulm{:08x}-{}.{}", id, number, suffix);
}

host_path side_name(const host_path &path, std::uint32_t id, std::size_t number, const char *suffix) {
    return host_path(folder_text(path) + own_name(id, number, suffix));
}

std::string scratch_name(std::uint32_t id, std::size_t number) {
    return fmt::format(".~ulm{:08x}-s{}.tmp", id, number);
}

std::string scratch_folder_name(std::uint32_t id, std::size_t number) {
    return fmt::format(".~ulm{:08x}-x{}", id, number);
}

void put_word(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

namespace {

void put_long(std::string &out, std::uint64_t value) {
    put_word(out, static_cast<std::uint32_t>(value));
    put_word(out, static_cast<std::uint32_t>(value >> 32));
}

} // namespace

std::string record_of(char tag, std::size_t number, std::uint8_t flags, const host_path &path) {
    std::string out(1, tag);
    put_word(out, static_cast<std::uint32_t>(number));
    out.push_back(static_cast<char>(flags));
    put_word(out, static_cast<std::uint32_t>(path.string().size()));
    return out + path.string();
}

std::string source_record(std::size_t number, std::uint8_t flags, const host_path &source, const host_path &target) {
    std::string out = record_of(tag_source, number, flags, source);
    put_word(out, static_cast<std::uint32_t>(target.string().size()));
    return out + target.string();
}

std::string identified_record(char tag, std::size_t number, std::uint8_t flags, const host_path &path,
    const identity &of) {
    std::string out = record_of(tag, number, flags, path);
    put_long(out, of.device);
    put_long(out, of.inode);
    return out;
}

} // namespace ulmaro::common::journal

#pragma once

// The executive-call tables: for each kernel flavour and family of OS
// versions, the call numbers the guest's SVC instructions carry (flag bits
// included) and the host handler of each, built once on first use. A number
// whose handler is not built yet keeps its name and an empty callable.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "bridge/read_arg.h"

namespace ulmaro::hle {

using svc_table = std::unordered_map<std::uint32_t, epoc_import_func>;

// One number of a table and the name of its handler.
struct svc_entry {
    std::uint32_t number;
    const char *name;
};

const svc_table &svc_table_epoc95();
// svc_table_epoc95 in the numbering of later firmware of the same versions.
const svc_table &svc_table_epoc95_fp2();
const svc_table &svc_table_epoc94();
const svc_table &svc_table_epoc93();
// What epoc91 puts ahead of svc_table_epoc93.
const svc_table &svc_table_epoc91_extra();
const svc_table &svc_table_epoc81a();
const svc_table &svc_table_epoc80();
const svc_table &svc_table_epoc6();

// Where a number of svc_table_epoc95 goes in the later numbering; false when it has no place there.
bool fp2_renumber(std::uint32_t number, std::uint32_t &renumbered);

// The numbers and names of every hand-written table, by table name (for dumps and checks).
struct svc_numbering {
    const char *table;
    std::span<const svc_entry> entries;
};
std::span<const svc_numbering> svc_numberings();

}  // namespace ulmaro::hle

namespace ulmaro::epoc {

// Platform-security policies of two handlers: a type byte (2: up to three
// capabilities follow), three capability bytes and four more, 0xFF unused.
inline constexpr std::array<std::uint8_t, 8> prot_server_policy = {2, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::array<std::uint8_t, 8> power_mgmt_policy = {2, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace ulmaro::epoc

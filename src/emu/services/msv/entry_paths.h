#pragma once

// The fixed parts of the message tree and where entries keep their stores: the root entry, the
// ROM drive the standard entries are read from, and the names of the folders and files that
// hold entry stores under the messaging folder.

#include <cstdint>
#include <optional>

#include "common/path.h"
#include "services/msv/entry.h"

namespace ulmaro {
class io_system;
}

namespace ulmaro::epoc::msv {

class entry_indexer;

enum class entry_name_kind : std::uint32_t {
    store_file = 0,
    files_folder = 1,
    service_folder = 2,
};

// The root entry as the index holds it from construction, dated now.
entry make_root_entry();
// The last drive from Z: down to A: whose media is ROM; Z: when there is none.
std::int32_t find_rom_drive(io_system &io);

// "{:08X}" of the id, followed by "_F" for a files folder and "_S" for a service folder; a
// service folder of id 0 is an empty name.
common::guest_path make_entry_name(std::uint32_t id, entry_name_kind kind);
// The folder holding the entry's store, made when it is missing: the messaging folder for the
// root and services, else the service's folder with one subfolder per last hexadecimal digit.
std::optional<common::guest_path> get_entry_folder(entry_indexer &indexer, std::uint32_t id, std::uint32_t type_uid,
    std::uint32_t service_id);
// The full path of the entry's store file; none for no entry.
std::optional<common::guest_path> get_entry_store_path(entry_indexer &indexer, const entry *ent);

} // namespace ulmaro::epoc::msv

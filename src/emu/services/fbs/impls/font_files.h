#pragma once

// Loading font files into the font store: the font folder of every drive and the host folder of
// custom fonts when the server starts, and a guest's request to add a file later. A file is
// read whole and handed to the store with the adapter kind its extension names, or, for any
// other name, as FreeType and then as GDR. Also the link files of the font folders.

#include <cstdint>
#include <string>

#include "common/epocver.h"
#include "common/path.h"
#include "vfs/vfs.h"

namespace ulmaro {

class io_system;
class font_store;

namespace common {
class ro_stream;
}

namespace service {
class ipc_context;
}

// "X:\System\Fonts\" up to epoc81a, "X:\Resource\Fonts\" after.
common::guest_path font_folder_path(drive_number drive, epocver version);

// The drives' font folders, from Z: down to A:.
void scan_font_folders(font_store &store, io_system &io, epocver version);
// The files of "fonts" in the data folder, as custom fonts.
void load_custom_fonts(font_store &store, const common::host_path &data_folder);
// Every drive's link file, from Z: down to A:.
void register_linked_typefaces(font_store &store, io_system &io, epocver version);
// What the server's start runs, in order: the font folders, the custom fonts, the link files,
// then the custom fonts joined to the other faces.
void start_fonts(font_store &store, io_system &io, epocver version, const common::host_path &data_folder);

// The longest font file read (a large CJK face is some 20 MB); a longer one is unreadable.
inline constexpr std::uint64_t font_file_max_size = 32u << 20;

// False when no file system opens the path; true otherwise, whatever the content was. A file
// the store took is remembered by its path and not read again.
bool add_font_file(font_store &store, io_system &io, const common::guest_path &path);
// True when the store took the stream's bytes.
bool load_font_by_content(font_store &store, common::ro_stream &stream, const std::string &path, bool custom);

// Request 8: adds the font file named by argument 0 (a 16-bit descriptor, worked out as the
// file server works it out) for a process that may read that path; 0x12345678 into argument
// 2's descriptor and 0, or -6, -2 or -46, and -4 for a file that does not fit beside the files
// added so far (the font store's limits of request 8). A file the store holds already is not
// read again.
void add_font_store_file(font_store &store, io_system &io, service::ipc_context &ctx);
// Request 10: fonts are never removed; completes with 0.
void remove_font_file_store(service::ipc_context &ctx);

inline constexpr std::uint32_t font_file_id = 0x12345678;

} // namespace ulmaro

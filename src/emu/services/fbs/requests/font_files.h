#pragma once

// Loading font files into the font store: the font folder of every drive and the host folder of
// custom fonts when the server starts, and a guest's request to add a file later. A file is
// mapped (font_data) and handed to the store with the adapter kind its extension names, or, for
// any other name, as FreeType and then as GDR. Also the link files of the font folders.

#include <cstdint>
#include <string>

#include "common/epocver.h"
#include "common/path.h"
#include "services/fbs/adapter/font_data.h"
#include "vfs/vfs.h"

namespace ulmaro {

class io_system;
class font_store;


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

// The longest font file taken (the large CJK faces run from 10 to 40 MB); a longer one, or one
// past what the store's byte budget has left, is refused without being read.
inline constexpr std::uint64_t font_file_max_size = 64u << 20;

// False when no file system opens the path; true otherwise, whatever the content was. A file
// the store took is remembered by its path and not read again.
bool add_font_file(font_store &store, io_system &io, const common::guest_path &path);
// What handing a font file's bytes to the store came to: the store took them, did not (no
// adapter accepted them), or refused an outline file naming more faces than one file may give.
enum class font_file_load { taken, not_taken, too_many_faces };
font_file_load load_font_data(font_store &store, const epoc::adapter::shared_font_data &data, const std::string &path,
    bool custom);

// Request 8: adds the font file named by argument 0 (a 16-bit descriptor, worked out as the
// file server works it out) for a process that may read that path; 0x12345678 into argument
// 2's descriptor and 0, or -6, -2 or -46, and -4 for a file that does not fit beside the files
// taken so far (the font store's limits) or that names more faces than one file may give. A
// file the store holds already is not read again.
void add_font_store_file(font_store &store, io_system &io, service::ipc_context &ctx);
// Request 10: fonts are never removed; completes with 0.
void remove_font_file_store(service::ipc_context &ctx);

inline constexpr std::uint32_t font_file_id = 0x12345678;

} // namespace ulmaro

/*
 * Brings font files into the font store from guest drives, from a host folder and on a client's
 * request, within the store's limits on bytes and files. Guest paths pass through load_font_path,
 * which skips files already held, gets the bytes from open_font_data and hands them to
 * load_font_data. Custom fonts lie on the host, so they are mapped directly and join the others at
 * load_font_data. Taking a file there adds its size to the store's byte count, so the room is
 * asked for again before the next file. At startup, start_fonts runs the stages in a fixed order.
 */
#include "services/fbs/requests/font_files.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/dir_iterator.h"
#include "common/log.h"
#include "common/strings.h"
#include "kernel/error_codes.h"
#include "services/fbs/adapter/freetype_font_adapter.h"
#include "services/fbs/requests/font_store.h"
#include "services/fbs/requests/link_file.h"
#include "services/framework/ipc_context.h"
#include "services/fs/paths.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro {

namespace {

using epoc::adapter::font_data;
using epoc::adapter::font_file_adapter_kind;
using epoc::adapter::shared_font_data;

// What the stream holds from its start, when that is 1 to `room` bytes.
shared_font_data read_all(common::ro_stream &stream, std::uint64_t room) {
    const std::uint64_t size = stream.size();
    // The size is checked before the vector is made, so an oversized stream costs no memory. A
    // room of 0 turns down any size.
    if (size == 0 || size > room) {
        return nullptr;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.seek(0, common::seek_where::beg);
    // A short read counts as a failure, so a font cut off partway never reaches an adapter.
    if (stream.read(bytes.data(), size) != size) {
        return nullptr;
    }
    return font_data::hold(std::move(bytes));
}

} // namespace

common::guest_path font_folder_path(drive_number drive, epocver version) {
    // The drive number is an offset from the letter A: 2 gives C: and 25 gives Z:.
    std::u16string text(1, static_cast<char16_t>(u'A' + drive));
    text += version <= epoc81a ? u":\\System\\Fonts\\" : u":\\Resource\\Fonts\\";
    return common::guest_path(text);
}

// Chooses the adapter by extension and reports whether the store took the file. Both guest and
// custom fonts end here, with `custom` passed on to the store.
font_file_load load_font_data(font_store &store, const shared_font_data &data, const std::string &path,
    bool custom) {
    // Lowercased first, so that X.TTF and x.ttf take the same branch.
    const std::string extension = common::lowercase_string(common::path_extension(path));
    const auto outline = [&]() {
        auto adapter = std::make_unique<epoc::adapter::freetype_font_adapter>(data);
        // Asked before the store sees the adapter: on this return the unique_ptr drops it and the
        // store is unchanged.
        if (adapter->too_many_faces()) {
            return font_file_load::too_many_faces;
        }
        return store.add_font_adapter(std::move(adapter), custom) ? font_file_load::taken : font_file_load::not_taken;
    };
    const auto taken_if = [](bool taken) { return taken ? font_file_load::taken : font_file_load::not_taken; };
    font_file_load result = font_file_load::not_taken;
    if (extension == ".ttf") {
        result = outline();
    } else if (extension == ".gdr") {
        result = taken_if(store.add_font_file(data, font_file_adapter_kind::gdr, custom));
    } else {
        result = outline();
        // GDR is tried only after a plain not_taken. A file with too many faces was recognised as
        // an outline font, so that result stands.
        if (result == font_file_load::not_taken && store.add_font_file(data, font_file_adapter_kind::gdr, custom)) {
            result = font_file_load::taken;
        }
        if (result == font_file_load::taken) {
            LOG_TRACE(service_fbs, "Loaded font file {} by content", path);
        }
    }
    // The byte count grows only for a file the store took, so refused files use up no budget.
    // Callers must not add the size again.
    if (result == font_file_load::taken) {
        store.font_bytes += data->size();
    }
    return result;
}

namespace {

// What opening and reading a font file by guest path came to.
enum class path_load { read, not_opened, too_large, too_many_faces };

// The file's bytes, when it has 1 to `room` of them (`too_large` when it has more): a private copy
// of the host file mapped; an entry of the ROM image, or a file that cannot be copied, read into
// memory. Null when unreadable.
shared_font_data open_font_data(io_system &io, const common::guest_path &path, file &f, std::uint64_t room,
    bool &too_large) {
    // Compared before any byte is read. With a room of 0 a file of one byte is already too large,
    // which add_font_store_file uses to turn new files away.
    too_large = f.size() > room;
    if (too_large) {
        return nullptr;
    }
    shared_font_data data;
    // A file in the ROM image skips the host lookup and goes straight to the stream below.
    if (const std::optional<std::string> host = f.is_in_rom() ? std::nullopt : io.host_path_of(path)) {
        data = font_data::map_copy_of(*host, room, too_large);
    }
    // The stream is the fallback for a failed mapping, but not for one that found the file over
    // the limit: map_copy_of can set too_large itself.
    if (!data && !too_large) {
        ro_file_stream stream(f);
        data = read_all(stream, room);
    }
    return data;
}

// Reads the file unless the store holds it already; a file longer than `room` is not read.
path_load load_font_path(font_store &store, io_system &io, const common::guest_path &path, std::uint64_t room,
    std::uint64_t &taken_bytes) {
    // Cleared first, so that each early return reports nothing newly taken.
    taken_bytes = 0;
    // A file already held succeeds with taken_bytes at 0, even when the room is 0, so repeating a
    // request is neither refused nor counted twice.
    if (store.holds_font_file(path)) {
        return path_load::read;
    }
    std::unique_ptr<file> f = io.open_path(path, read_mode | bin_mode);
    if (!f) {
        return path_load::not_opened;
    }
    bool too_large = false;
    // The smaller limit wins: with 10 MB left a 12 MB file is refused, and with 100 MB left the
    // cap of 64 MB applies.
    const shared_font_data data = open_font_data(io, path, *f, std::min(room, font_file_max_size), too_large);
    f->close();
    if (too_large) {
        return path_load::too_large;
    }
    if (!data) {
        LOG_ERROR(service_fbs, "Unable to read font file {}", path.string());
        // An unreadable file still counts as opened, so it does not become an error for the
        // caller; the log line is the trace it leaves.
        return path_load::read;
    }
    const font_file_load loaded = load_font_data(store, data, path.string(), false);
    if (loaded == font_file_load::taken) {
        // The path is remembered only once the store took the file, so one that was refused is
        // tried again on the next request.
        store.note_font_file(path);
        taken_bytes = data->size();
    }
    return loaded == font_file_load::too_many_faces ? path_load::too_many_faces : path_load::read;
}

// The line for a file refused for its size.
void log_too_large(const std::string &path, const font_store &store) {
    LOG_WARN(service_fbs, "Font file {} refused: it is over {} bytes or past the {} bytes of font data left",
        path, font_file_max_size, store.font_bytes_left());
}

} // namespace

bool add_font_file(font_store &store, io_system &io, const common::guest_path &path) {
    std::uint64_t taken = 0;
    const path_load loaded = load_font_path(store, io, path, store.font_bytes_left(), taken);
    if (loaded == path_load::too_large) {
        log_too_large(path.string(), store);
    }
    return loaded != path_load::not_opened;
}

void scan_font_folders(font_store &store, io_system &io, epocver version) {
    // The counter is a signed integer, not a drive_number, so that it can step below drive_a and
    // end the loop.
    for (std::int32_t d = drive_z; d >= drive_a; d--) {
        const auto drive = static_cast<drive_number>(d);
        if (!io.drive_info(drive)) {
            continue;
        }
        const common::guest_path folder = font_folder_path(drive, version);
        std::unique_ptr<directory> listing = io.open_directory(folder, {}, include_file);
        if (!listing) {
            continue;
        }
        LOG_TRACE(service_fbs, "Found font folder: {}", folder.string());
        while (std::optional<entry_info> entry = listing->get_next_entry()) {
            // The folder text ends in a backslash, so the name is appended directly. The result is
            // ignored: one bad file does not stop the scan.
            add_font_file(store, io, folder.text() + entry->name.text());
        }
    }
}

void load_custom_fonts(font_store &store, const common::host_path &data_folder) {
    const common::host_path folder = data_folder / common::host_path("fonts");
    std::unique_ptr<common::dir_iterator> it = common::make_directory_iterator(folder);
    // A missing fonts folder is normal and leaves the store without custom fonts.
    if (!it || !it->is_valid()) {
        return;
    }
    common::dir_entry entry;
    while (it->next_entry(entry) == 0) {
        const std::string &name = entry.name.string();
        if (name == "." || name == "..") {
            continue;
        }
        const common::host_path path = folder / entry.name;
        bool too_large = false;
        // The room is worked out anew for each file, because every font taken before it has used
        // some of the budget.
        const shared_font_data data =
            font_data::map_copy_of(path.string(), std::min(store.font_bytes_left(), font_file_max_size), too_large);
        if (too_large) {
            log_too_large(path.string(), store);
            continue;
        }
        if (!data) {
            LOG_ERROR(service_fbs, "Unable to read font file {}", path.string());
            continue;
        }
        // The `custom` flag is true here alone. The host path is not noted in the store as a guest
        // path would be.
        if (load_font_data(store, data, path.string(), true) == font_file_load::taken) {
            LOG_TRACE(service_fbs, "Loaded custom font {}", path.string());
        }
    }
}

void register_linked_typefaces(font_store &store, io_system &io, epocver version) {
    for (std::int32_t d = drive_z; d >= drive_a; d--) {
        const auto drive = static_cast<drive_number>(d);
        if (io.drive_info(drive)) {
            load_linked_typefaces(store, io, font_folder_path(drive, version));
        }
    }
}

void start_fonts(font_store &store, io_system &io, epocver version, const common::host_path &data_folder) {
    // The link files and link_custom_fonts come last because they work on faces that the two
    // loading steps have already put in the store.
    scan_font_folders(store, io, version);
    load_custom_fonts(store, data_folder);
    register_linked_typefaces(store, io, version);
    store.link_custom_fonts();
}

void add_font_store_file(font_store &store, io_system &io, service::ipc_context &ctx) {
    const std::optional<common::guest_path> given = ctx.get_argument_value<common::guest_path>(0);
    if (!given) {
        ctx.complete(epoc::error_argument);
        return;
    }
    // The server opens the file with its own rights: the client must be allowed to read the
    // path that is opened.
    const std::optional<common::guest_path> path = epoc::make_server_side_path(*given);
    if (!path) {
        ctx.complete(epoc::error_general);
        return;
    }
    if (!epoc::check_data_caging(*path, ctx.sender_process(), epoc::read_policy_set())) {
        ctx.complete(epoc::error_permission_denied);
        return;
    }
    // A file whose id the client cannot be told is not added.
    if (!ctx.can_answer(2, sizeof(std::uint32_t))) {
        return;
    }
    // Past the count of files nothing new is read: no room for a single byte.
    const std::uint64_t room =
        store.requested_font_files < font_store::requested_font_files_max ? store.font_bytes_left() : 0;
    std::uint64_t taken = 0;
    switch (load_font_path(store, io, *path, room, taken)) {
    case path_load::not_opened:
        ctx.complete(epoc::error_general);
        return;
    case path_load::too_large:
        LOG_WARN(service_fbs, "Font file {} refused: it does not fit beside the {} files ({} bytes) taken so far",
            path->string(), store.requested_font_files, store.font_bytes);
        ctx.complete(epoc::error_no_memory);
        return;
    case path_load::too_many_faces:
        ctx.complete(epoc::error_no_memory);
        return;
    case path_load::read:
        // `taken` is nonzero only for a file newly added by this request, so repeats and unusable
        // files do not use up the count of files.
        store.requested_font_files += taken ? 1 : 0;
        break;
    }
    // The same id answers for every file, so it does not tell one added file from another.
    ctx.answer<std::uint32_t>(2, font_file_id);
    ctx.complete(epoc::error_none);
}

void remove_font_file_store(service::ipc_context &ctx) {
    LOG_TRACE(service_fbs, "RemoveFontFileStore stubbed");
    ctx.complete(epoc::error_none);
}

} // namespace ulmaro

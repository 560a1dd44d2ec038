/*
 * Feeds font files into the font store from three sources: the font folders of the guest drives, a
 * host folder of custom fonts, and client requests. The sources meet in load_font_by_content,
 * which reads a whole file into memory and picks the adapter to try. Guest paths pass through
 * load_font_path first, which skips files the store already holds and keeps to a byte limit. Only
 * client requests count against the store's running totals, and the folder scans ignore the
 * outcome of single files, so a bad font does not stop the start.
 */
#include "services/fbs/impls/font_files.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/dir_iterator.h"
#include "common/log.h"
#include "common/strings.h"
#include "kernel/error_codes.h"
#include "services/fbs/adapter/freetype_font_adapter.h"
#include "services/fbs/impls/font_store.h"
#include "services/fbs/impls/link_file.h"
#include "services/framework/ipc_context.h"
#include "services/fs/paths.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro {

namespace {

using epoc::adapter::font_file_adapter_kind;

// Reads what the stream holds from its start.
bool read_all(common::ro_stream &stream, std::vector<std::uint8_t> &bytes) {
    // The size is checked before the buffer is made, so an empty or oversized file costs no
    // memory. A read that comes up short fails too.
    const std::uint64_t size = stream.size();
    if (size == 0 || size > font_file_max_size) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    stream.seek(0, common::seek_where::beg);
    return stream.read(bytes.data(), size) == size;
}

} // namespace

common::guest_path font_folder_path(drive_number drive, epocver version) {
    // The drive number counts from A, so 2 gives C and 25 gives Z.
    std::u16string text(1, static_cast<char16_t>(u'A' + drive));
    text += version <= epoc81a ? u":\\System\\Fonts\\" : u":\\Resource\\Fonts\\";
    return common::guest_path(text);
}

// The path serves the extension test and the messages; the bytes come from the stream alone.
font_file_load load_font_by_content(font_store &store, common::ro_stream &stream, const std::string &path,
    bool custom) {
    std::vector<std::uint8_t> bytes;
    if (!read_all(stream, bytes)) {
        LOG_ERROR(service_fbs, "Unable to read font file {}", path);
        return font_file_load::not_taken;
    }
    const std::string extension = common::lowercase_string(common::path_extension(path));
    const auto outline = [&]() {
        auto adapter = std::make_unique<epoc::adapter::freetype_font_adapter>(bytes);
        // Asked before the store sees the adapter, so a file with too many faces leaves the store
        // untouched and can be told apart from one that is simply not a font.
        if (adapter->too_many_faces()) {
            return font_file_load::too_many_faces;
        }
        return store.add_font_adapter(std::move(adapter), custom) ? font_file_load::taken : font_file_load::not_taken;
    };
    const auto taken_if = [](bool taken) { return taken ? font_file_load::taken : font_file_load::not_taken; };
    if (extension == ".ttf") {
        return outline();
    }
    if (extension == ".gdr") {
        return taken_if(store.add_font_file(bytes, font_file_adapter_kind::gdr, custom));
    }
    font_file_load result = outline();
    // GDR is tried only after a plain refusal. A file turned down for its number of faces keeps
    // that result.
    if (result == font_file_load::not_taken && store.add_font_file(bytes, font_file_adapter_kind::gdr, custom)) {
        result = font_file_load::taken;
    }
    if (result == font_file_load::taken) {
        LOG_TRACE(service_fbs, "Loaded font file {} by content", path);
    }
    return result;
}

namespace {

// What opening and reading a font file by guest path came to.
enum class path_load { read, not_opened, too_large, too_many_faces };

// Reads the file unless the store holds it already; a file longer than `room` is not read.
path_load load_font_path(font_store &store, io_system &io, const common::guest_path &path, std::uint64_t room,
    std::uint64_t &taken_bytes) {
    // Cleared first, so that the early returns report no bytes taken.
    taken_bytes = 0;
    // A file already held counts as read, with nothing taken: asking for it twice succeeds and is
    // not charged again.
    if (store.holds_font_file(path)) {
        return path_load::read;
    }
    std::unique_ptr<file> f = io.open_path(path, read_mode | bin_mode);
    if (!f) {
        return path_load::not_opened;
    }
    const std::uint64_t size = f->size();
    // A file of exactly `room` bytes still passes. The test comes before any byte of the content
    // is read.
    if (size > room) {
        f->close();
        return path_load::too_large;
    }
    ro_file_stream stream(*f);
    const font_file_load loaded = load_font_by_content(store, stream, path.string(), false);
    if (loaded == font_file_load::taken) {
        // Only a file the store took is remembered, so one that was refused is read again when it
        // is next asked for.
        store.note_font_file(path);
        taken_bytes = size;
    }
    f->close();
    // Content that was not taken still counts as read; callers see an error only for the opening,
    // the size or the number of faces.
    return loaded == font_file_load::too_many_faces ? path_load::too_many_faces : path_load::read;
}

} // namespace

bool add_font_file(font_store &store, io_system &io, const common::guest_path &path) {
    std::uint64_t taken = 0;
    // Longer files are refused by the read, with its message.
    return load_font_path(store, io, path, UINT64_MAX, taken) != path_load::not_opened;
}

void scan_font_folders(font_store &store, io_system &io, epocver version) {
    // The counter is a signed integer rather than a drive_number because it has to step below
    // drive_a to end the loop.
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
            // The folder text ends with a backslash, so the name is appended directly.
            add_font_file(store, io, folder.text() + entry->name.text());
        }
    }
}

void load_custom_fonts(font_store &store, const common::host_path &data_folder) {
    const common::host_path folder = data_folder / common::host_path("fonts");
    std::unique_ptr<common::dir_iterator> it = common::make_directory_iterator(folder);
    // The folder of custom fonts is optional: without it nothing is loaded and nothing is logged.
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
        common::ro_std_file_stream stream(path);
        if (!stream.valid()) {
            continue;
        }
        if (load_font_by_content(store, stream, path.string(), true) == font_file_load::taken) {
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
    scan_font_folders(store, io, version);
    load_custom_fonts(store, data_folder);
    register_linked_typefaces(store, io, version);
    store.link_custom_fonts();
}

// The checks run from the cheapest to the file itself, and the store's totals change only once a
// file has been loaded.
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
    const std::uint64_t room = store.requested_font_files < font_store::requested_font_files_max
        ? font_store::requested_font_bytes_max - store.requested_font_bytes
        : 0;
    std::uint64_t taken = 0;
    // Capping the room at the longest readable file makes an overlong one end as too large, with a
    // memory error for the client, instead of failing inside the read and passing as success.
    switch (load_font_path(store, io, *path, std::min(room, font_file_max_size), taken)) {
    case path_load::not_opened:
        ctx.complete(epoc::error_general);
        return;
    case path_load::too_large:
        LOG_WARN(service_fbs, "Font file {} refused: it does not fit beside the {} files ({} bytes) added so far",
            path->string(), store.requested_font_files, store.requested_font_bytes);
        ctx.complete(epoc::error_no_memory);
        return;
    case path_load::too_many_faces:
        ctx.complete(epoc::error_no_memory);
        return;
    case path_load::read:
        // `taken` is 0 for a file already held or one whose content was refused, so neither total
        // moves, yet the client still gets the id and success. A taken file fitted the room, so
        // the byte total cannot pass its maximum and the subtraction above cannot wrap.
        store.requested_font_files += taken ? 1 : 0;
        store.requested_font_bytes += taken;
        break;
    }
    ctx.answer<std::uint32_t>(2, font_file_id);
    ctx.complete(epoc::error_none);
}

void remove_font_file_store(service::ipc_context &ctx) {
    LOG_TRACE(service_fbs, "RemoveFontFileStore stubbed");
    ctx.complete(epoc::error_none);
}

} // namespace ulmaro

// Data types and documents: which type a buffer or a file holds, which application handles a
// type or opens a document, and the list of the supported types.

#include <cstring>
#include <span>

#include "common/cvt.h"
#include "common/log.h"
#include "common/stream.h"
#include "config/state.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/session.h"
#include "services/applist/applist_handlers.h"
#include "services/applist/mime.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/fs/fs_server.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t open_read_binary = 0x900;

// The bytes of a descriptor argument up to its length; none when it has a length but no data.
std::optional<std::span<const std::uint8_t>> descriptor_bytes(ipc_context &ctx, int idx) {
    const std::uint8_t *data = ctx.get_descriptor_argument_ptr(idx);
    const std::uint64_t size = ctx.get_argument_data_size(idx);
    if (!data) {
        if (size != 0) {
            return std::nullopt;
        }
        // Null data with a length of 0 counts as an empty buffer, so recognition still runs, with
        // a name and no bytes. Null data with a length of 12 gives nullopt above, which the
        // callers answer with error_argument.
        return std::span<const std::uint8_t>();
    }
    return std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

// The open file that a file server session handle (argument session_idx) and a file handle in
// it (the next argument) name; null when they name none.
file *file_of_handles(applist_session &s, ipc_context &ctx, int session_idx) {
    const std::uint32_t session_handle = *ctx.get_argument_value<std::uint32_t>(session_idx);
    const std::uint32_t file_handle = *ctx.get_argument_value<std::uint32_t>(session_idx + 1);
    // The server object the application list already holds is tried first. A null pointer or
    // another kind of server makes the cast null, and the lookup by the name that fits the
    // kernel's version takes over.
    auto *fs = dynamic_cast<fs_server *>(s.owner().fs);
    if (!fs) {
        fs = dynamic_cast<fs_server *>(
            find_server_by_name(*ctx.kern, epoc::get_fs_server_name_by_epocver(ctx.kern->get_epoc_version())));
    }
    // A handle number means something only to the client that owns it, so it is resolved for the
    // message's sender. The file handle is then looked up under that session's unique id, which
    // keeps equal file handles of two sessions apart.
    auto *fs_session = dynamic_cast<session *>(ctx.kern->resolve_handle(session_handle, ctx.msg->sender));
    if (!fs || !fs_session) {
        return nullptr;
    }
    return fs->get_file(fs_session->unique_id(), file_handle);
}

// Which application opens the document at the path, written in the layout of the level.
void app_for_document(applist_session &s, ipc_context &ctx, const common::guest_path &path) {
    // The content decides first. The extension is used only when the file cannot be opened or its
    // type comes back empty or as application/octet-stream, and on that path answer.uid keeps its
    // initial value because no application is looked up.
    applist_server &server = s.owner();
    epoc::app_for_document answer;
    bool recognised = false;
    io_system *io = ctx.kern->get_io_system();
    if (std::unique_ptr<file> doc = io ? io->open_path(path, open_read_binary) : nullptr) {
        ro_file_stream stream(*doc);
        const epoc::data_recognition_result result = recognize_data_type(stream, path);
        doc->close();
        const std::string type = result.type.type();
        if (!type.empty() && type != "application/octet-stream") {
            answer.type = result.type;
            answer.uid = server.find_app_for_data_type(type, 0);
            recognised = true;
        }
    }
    if (!recognised) {
        const config::state *conf = ctx.kern->get_config();
        // A kernel without a configuration counts as having detection switched on. With it
        // switched off, the type stays as it was initialised and the request still completes
        // normally.
        if (!conf || conf->mime_detection) {
            LOG_TRACE(service_applist, "AppList::AppForDocument datatype stubbed with file extension");
            const std::u16string ext = path.extension().text();
            std::string type;
            if (ext.empty()) {
                type = "UNK";
            } else if (path.extension().key() == u".swf") {
                type = "application/x-shockwave-flash";
            } else {
                // The extension's text starts with its dot, which substr(1) drops, so "note.txt"
                // gives "TXT". Only the letters a to z are raised; the bytes of other UTF-8
                // characters lie outside that range and pass unchanged.
                type = common::utf16_to_utf8_replacing(ext.substr(1));
                for (char &c : type) {
                    if (c >= 'a' && c <= 'z') {
                        c = static_cast<char>(c - 'a' + 'A');
                    }
                }
            }
            answer.type.set_type(type);
        } else {
            LOG_TRACE(service_applist, "AppList::AppForDocument datatype left empty!");
        }
    }
    // The level selects the layout: -3 takes the uid in argument 1 and the type in argument 2, -2
    // takes the whole structure in argument 1, and other levels take it in argument 0.
    const std::int32_t level = server.legacy_level();
    if (level == -3) {
        const bool written = ctx.write_data_to_descriptor_argument(1, answer.uid) &&
                             ctx.write_data_to_descriptor_argument(2, answer.type);
        ctx.complete(written ? epoc::error_none : epoc::error_argument);
        return;
    }
    const bool written = ctx.write_data_to_descriptor_argument(level == -2 ? 1 : 0, answer);
    ctx.complete(written ? epoc::error_none : epoc::error_argument);
}

} // namespace

// Goes through the registrations and keeps the uid with the highest priority. The comparison is
// strict, so of two equal priorities the earlier registration wins. An exact match of priority 10
// beats a wildcard of 10, which counts as 9.
std::uint32_t applist_server::find_app_for_data_type(const std::string &type, std::uint32_t default_uid) {
    std::int32_t best_priority = -32768;
    std::uint32_t best_uid = 0;
    for (const apa_app_registry &reg : get_registrations()) {
        for (const apa_data_type &declared : reg.data_types) {
            const data_type_match match = match_data_type(declared.type, type);
            if (match == data_type_match::none) {
                continue;
            }
            std::int32_t priority = declared.priority;
            // A wildcard match counts one less, as a 16-bit value; 0xFFF9 keeps its worth.
            if (match == data_type_match::wildcard && priority != 0xFFF9) {
                priority = static_cast<std::int16_t>(priority - 1);
            }
            if (priority > best_priority) {
                best_priority = priority;
                best_uid = reg.info.uid;
            }
            // One application takes part with its first matching type only. If a wildcard entry
            // stands before an exact one in its list, the wildcard's lowered priority is used,
            // even when the later entry has a higher one.
            break;
        }
    }
    // A uid of 0 means that nothing was found, so the caller's default is returned in its place.
    return best_uid != 0 ? best_uid : default_uid;
}

void recognize_data(applist_session &, ipc_context &ctx) {
    const std::optional<std::span<const std::uint8_t>> data = descriptor_bytes(ctx, 2);
    if (!data) {
        ctx.complete(epoc::error_argument);
        return;
    }
    // The name is optional here: without one, recognition gets an empty path.
    // get_executable_name_for_document refuses such a call.
    const std::optional<common::guest_path> name = ctx.get_argument_value<common::guest_path>(1);
    common::ro_buf_stream stream(data->data(), data->size());
    const epoc::data_recognition_result result = recognize_data_type(stream, name.value_or(common::guest_path()));
    ctx.answer(0, result);
    ctx.complete(epoc::error_none);
}

void recognize_data_by_file_handle(applist_session &s, ipc_context &ctx) {
    file *f = file_of_handles(s, ctx, 1);
    if (!f) {
        ctx.complete(epoc::error_argument);
        return;
    }
    // Recognition reads through the client's own open file and moves its position. The position is
    // saved here and put back before either outcome is answered, so the client's next read
    // continues where it left off.
    const std::uint64_t position = f->tell();
    const common::guest_path name = f->file_name();
    ro_file_stream stream(*f);
    const epoc::data_recognition_result result = recognize_data_type(stream, name);
    f->seek(static_cast<std::int64_t>(position), file_seek_mode::beg);
    if (result.type.length() == 0) {
        LOG_WARN(service_applist, "File MIME data is not recognizable (filename: {})!", name.string());
        ctx.complete(epoc::error_not_supported);
        return;
    }
    ctx.answer(0, result);
    ctx.complete(epoc::error_none);
}

void app_for_data_type(applist_session &s, ipc_context &ctx) {
    const std::uint8_t *data = ctx.get_descriptor_argument_ptr(0);
    // The size must match exactly, because the whole structure is copied out of the buffer below.
    // The length inside it comes from the client too, and is checked before type() makes a string
    // of it.
    if (!data || ctx.get_argument_data_size(0) != sizeof(epoc::data_type)) {
        ctx.complete(epoc::error_argument);
        return;
    }
    epoc::data_type type;
    std::memcpy(&type, data, sizeof(type));
    if (type.length() > 256) {
        ctx.complete(epoc::error_argument);
        return;
    }
    // The uid the client sent inside the data type serves as the default, so it comes back
    // unchanged when no application handles the type. The other callers pass 0.
    const std::uint32_t uid = s.owner().find_app_for_data_type(type.type(), type.uid);
    ctx.complete(ctx.write_data_to_descriptor_argument(1, uid) ? epoc::error_none : epoc::error_argument);
}

void get_executable_name_for_document(applist_session &s, ipc_context &ctx) {
    const std::optional<common::guest_path> name = ctx.get_argument_value<common::guest_path>(2);
    const std::optional<std::span<const std::uint8_t>> data = descriptor_bytes(ctx, 3);
    if (!name || !data) {
        ctx.complete(epoc::error_argument);
        return;
    }
    common::ro_buf_stream stream(data->data(), data->size());
    const epoc::data_recognition_result result = recognize_data_type(stream, *name);
    applist_server &server = s.owner();
    // The context goes along with the uid, and this path does not complete the request itself.
    // When no application handles the type, the uid passed on is 0.
    server.get_executable_names_for_uid(ctx, server.find_app_for_data_type(result.type.type(), 0));
}

void app_for_document_path(applist_session &s, ipc_context &ctx) {
    // The path is argument 2 at level 0 and argument 0 at the other levels.
    const std::optional<common::guest_path> path =
        ctx.get_argument_value<common::guest_path>(s.owner().legacy_level() == 0 ? 2 : 0);
    if (!path) {
        ctx.complete(epoc::error_argument);
        return;
    }
    app_for_document(s, ctx, *path);
}

void app_for_document_file_handle(applist_session &s, ipc_context &ctx) {
    file *f = file_of_handles(s, ctx, 2);
    if (!f) {
        ctx.complete(epoc::error_argument);
        return;
    }
    // The client's open file supplies only its name. app_for_document opens the document again by
    // that path, so no position has to be saved as in recognize_data_by_file_handle.
    app_for_document(s, ctx, f->file_name());
}

// The size normally travels as the completion code itself; at level -3 it is written to argument 0
// and the code only tells success or failure. It measures the same block that get_data_types
// copies, so a buffer of this size is enough.
void get_data_types_size(applist_session &s, ipc_context &ctx) {
    const auto size = static_cast<std::int32_t>(supported_data_types_block().size());
    if (s.owner().legacy_level() == -3) {
        ctx.complete(ctx.write_data_to_descriptor_argument(0, size) ? epoc::error_none : epoc::error_argument);
        return;
    }
    ctx.complete(size);
}

void get_data_types(applist_session &, ipc_context &ctx) {
    const std::vector<std::uint8_t> &block = supported_data_types_block();
    std::uint32_t max_bytes = 0;
    std::uint8_t *into = ctx.get_writable_descriptor_argument(0, max_bytes);
    if (!into || max_bytes == 0) {
        ctx.complete(epoc::error_argument);
        return;
    }
    // The block is delivered whole or not at all: a buffer that is one byte short gets
    // error_overflow and stays untouched.
    if (max_bytes < block.size()) {
        ctx.complete(epoc::error_overflow);
        return;
    }
    std::memcpy(into, block.data(), block.size());
    // The copy went straight into the descriptor's data, so its length has to be set separately
    // for the client to see the bytes.
    ctx.answer_length(0, static_cast<std::uint32_t>(block.size()));
    ctx.complete(epoc::error_none);
}

} // namespace ulmaro::service

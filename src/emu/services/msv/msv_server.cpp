/*
 * Runs the messaging server's side of the message tree: it sets up the index and the registry of
 * message types, tells sessions about changes and keeps store files in step with moved entries.
 * Setup waits for the first connect, which fixes the message folder, loads the registry, opens the
 * index and last writes the SMS settings, since those need the index to find their services.
 * Without a file system no index exists, and the methods that use it give up early. Change events
 * go to the open sessions, and operation factories are looked up by the message type they serve.
 */
#include "services/msv/msv_server.h"

#include "common/chunkyseri.h"
#include "common/log.h"
#include "kernel/kernel.h"
#include "services/fs/fs_server.h"
#include "services/msv/entry_indexer.h"
#include "services/msv/entry_paths.h"
#include "services/msv/packed_entry.h"
#include "services/msv/store.h"
#include "services/sms/mtm/schedule_copy_operation.h"
#include "services/sms/mtm/sms_settings.h"
#include "system/device_manager.h"
#include "utils/lang_file.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

bool replace_store(io_system &io, const common::guest_path &path, const epoc::msv::store &content) {
    // The callback hands the result of write_store back to replace_guest_file, so a failed write
    // is reported to the caller as a failed replacement.
    return replace_guest_file(io, path, [&](file &out) {
        wo_file_stream stream(out);
        return epoc::msv::write_store(content, stream);
    });
}

// Gives an empty string when there is no device manager or no current device; msv_message_folder
// then leaves out the firmware level.
std::string current_firmware_code(device_manager *devices) {
    if (!devices) {
        return {};
    }
    const device *current = devices->get_by_index(static_cast<std::uint8_t>(devices->current));
    return current ? current->firmware_code : std::string();
}

} // namespace

std::string get_msv_server_name_by_epocver(std::int32_t version) {
    return version > epoc80 ? "!MsvServer" : "MsvServer";
}

// Keeps a separate mail folder per firmware code: code RM1 on a version above epoc81a gives
// C:\private\1000484b\Mail2\RM1 with a separator at the end.
common::guest_path msv_message_folder(std::int32_t version, const std::string &firmware_code) {
    const common::guest_path base(version > epoc81a ? u"C:\\private\\1000484b\\Mail2\\" : u"C:\\System\\Mail\\");
    if (firmware_code.empty()) {
        return base;
    }
    return common::guest_path((base / common::guest_path(firmware_code)).text() + u"\\");
}

msv_server::msv_server(kernel_system *kern, system *sys, device_manager *devices)
    : typical_server(kern, sys, get_msv_server_name_by_epocver(kern->get_epoc_version()))
    , devices_(devices) {
    // The registry needs a file system, so it stays null without one, and init and
    // install_mtm_groups test for that.
    if (io_system *io = kern->get_io_system()) {
        registry_ = std::make_unique<epoc::msv::mtm_registry>(*io);
    }
}

msv_server::~msv_server() {
    // Sessions hold operations that may reach back into the index.
    clear_sessions();
}

io_system *msv_server::get_io_system() {
    return kern->get_io_system();
}

bool msv_server::eka2() const {
    return kern->get_epoc_version() > epoc81a;
}

// The opened event is queued only when the session is created here; a repeated connect from the
// same session completes with 0 and changes nothing.
void msv_server::connect(ipc_context &ctx) {
    if (!initialised_) {
        init();
    }
    const std::uint64_t key = ctx.msg->session->unique_id();
    if (!find_session(key)) {
        // A connect whose version cannot be read is served as version 0, like every other.
        const epoc::version version = get_client_version(ctx).value_or(epoc::version{});
        auto *session = static_cast<msv_client_session *>(
            add_session(key, std::make_unique<msv_client_session>(this, key, version)));
        session->queue_event(epoc::msv::change_event{epoc::msv::change_session_opened, 0, 0, {}});
    }
    ctx.complete(0);
}

void msv_server::init() {
    // Set before anything can fail, so setup is tried once: after an early return below, later
    // connects still succeed but indexer_ stays null.
    initialised_ = true;
    io_system *io = get_io_system();
    if (!io || !registry_) {
        LOG_ERROR(service_msv, "The messaging server has no file system to keep its store in");
        return;
    }
    const std::int32_t version = kern->get_epoc_version();
    const std::string firmware = current_firmware_code(devices_);
    message_folder_ = msv_message_folder(version, firmware);
    if (!io->path_exists(message_folder_)) {
        io->make_dirs(message_folder_);
    }
    // The path must be set before load, which reads the registry. Versions above epoc81a keep the
    // registry's own default path.
    if (!eka2()) {
        registry_->set_file_path(common::guest_path(u"C:\\System\\mtm\\" + common::guest_path(firmware).text() +
            u"\\Mtm Registry v2"));
    }
    registry_->load();
    install_mtm_groups();

    // An earlier index is destroyed first; assigning alone would build the new one over the same
    // folder while the old one still existed.
    indexer_.reset();
    indexer_ = std::make_unique<epoc::msv::sql_entry_indexer>(*io, message_folder_,
        static_cast<std::uint32_t>(kern->get_system_language()));
    add_operation_factory(std::make_unique<epoc::sms::sms_operation_factory>());
    const std::string fs_name = epoc::get_fs_server_name_by_epocver(version);
    for (const auto &object : kern->objects_of(kernel::object_type::server)) {
        if (object && object->full_name() == fs_name) {
            // The cast gives null when the server with that name is of another class.
            file_server_ = dynamic_cast<fs_server *>(object.get());
            break;
        }
    }
    install_sms_settings();
}

// Finds the resource files of message types on the ROM drive and installs the variant of each that
// suits the system language.
void msv_server::install_mtm_groups() {
    io_system *io = get_io_system();
    if (!io || !registry_) {
        return;
    }
    const std::int32_t drive = epoc::msv::find_rom_drive(*io);
    std::u16string pattern = kern->get_epoc_version() >= epoc81b ? u"!:\\Resource\\Messaging\\Mtm\\*.r*"
                                                                 : u"!:\\System\\mtm\\*.r*";
    // Replaces the placeholder with the drive letter: drive 25 turns the leading ! into Z.
    pattern[0] = static_cast<char16_t>(u'A' + drive);
    std::unique_ptr<directory> listing = io->open_directory(common::guest_path(pattern));
    if (!listing) {
        return;
    }
    std::vector<common::guest_path> found;
    while (const std::optional<entry_info> info = listing->get_next_entry()) {
        if (info->type == io_component_type::file) {
            found.push_back(info->full_path);
        }
    }
    // Paths were gathered first so that the directory is closed before files are looked up and
    // groups installed.
    listing.reset();
    for (const common::guest_path &path : found) {
        const common::guest_path nearest =
            utils::get_nearest_lang_file(*io, path, kern->get_system_language(), drive);
        if (!nearest.empty()) {
            registry_->install_group(nearest);
        }
    }
}

// Writes default SMS settings into the store of each SMS service directly under the root. The
// existing store is read first and written back whole, so its other streams survive, while the
// settings stream is overwritten whenever setup runs.
void msv_server::install_sms_settings() {
    io_system *io = get_io_system();
    if (!io || !indexer_) {
        return;
    }
    epoc::sms::sms_settings settings;
    epoc::sms::create_default_sms_settings(*io, &settings);
    for (epoc::msv::entry *child : indexer_->get_entries_by_parent(epoc::msv::root_entry_id)) {
        if (child->mtm_uid != epoc::sms::sms_mtm_uid) {
            continue;
        }
        const std::optional<common::guest_path> path = epoc::msv::get_entry_store_path(*indexer_, child);
        if (!path) {
            continue;
        }
        epoc::msv::store content;
        // A store that cannot be opened leaves content empty, and the file is then written with
        // the settings stream alone.
        if (std::unique_ptr<file> source = io->open_path(*path, read_mode | bin_mode)) {
            ro_file_stream stream(*source);
            // What was read before a damaged part stays.
            epoc::msv::read_store(content, stream);
            source->close();
        }
        // This refers to the stream inside content, so filling it changes what replace_store
        // writes.
        std::vector<std::uint8_t> &bytes = content.stream(epoc::sms::sms_settings_stream_uid);
        // Serialised twice: the first pass only counts bytes, so that the buffer has its exact
        // size before the second pass writes into it.
        common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
        settings.serialize(measure);
        bytes.assign(static_cast<std::size_t>(measure.used_size()), 0);
        common::chunkyseri writer(bytes.data(), bytes.size(), common::chunkyseri_mode::writing);
        settings.serialize(writer);
        if (!replace_store(*io, *path, content)) {
            LOG_ERROR(service_msv, "Unable to write the SMS settings into the store of service 0x{:X}", child->id);
        }
    }
}

// The packed layout depends on the system version, which eka2 picks for reading and writing alike.
void msv_server::absorb_entry(common::chunkyseri &seri, epoc::msv::entry &ent) {
    epoc::msv::absorb_packed_entry(seri, ent, eka2());
}

void msv_server::absorb_entry_and_word(common::chunkyseri &seri, epoc::msv::entry &ent, std::uint32_t &word) {
    absorb_entry(seri, ent);
    seri.absorb(word);
}

// Moves the entry in the index first, then its store file and files folder if the owning service
// changed. The result speaks for the index alone: once that move succeeds, trouble with the files
// is logged and the answer is still true.
bool msv_server::move_entry(std::uint32_t id, std::uint32_t new_parent) {
    if (!indexer_) {
        return false;
    }
    std::uint32_t old_service = 0;
    std::uint32_t new_service = 0;
    // Both services must be found before the index changes, because afterwards a walk up from the
    // entry leads to the new service.
    if (!indexer_->owning_service(id, old_service) || !indexer_->owning_service(new_parent, new_service)) {
        LOG_ERROR(service_msv, "Unable to get current owning service of entry id 0x{:X}", id);
        return false;
    }
    if (!indexer_->move_entry(id, new_parent)) {
        return false;
    }
    if (old_service == new_service) {
        return true;
    }
    // The message type is passed to get the folder below a service. Moving entry 0x100005 from
    // service 0x1001 to 0x1002 takes 00100005 and 00100005_F from 00001001_S\5 to 00001002_S\5;
    // the call also makes the target folder when it is missing.
    const auto old_folder = epoc::msv::get_entry_folder(*indexer_, id, epoc::msv::message_entry_uid, old_service);
    const auto new_folder = epoc::msv::get_entry_folder(*indexer_, id, epoc::msv::message_entry_uid, new_service);
    if (!old_folder || !new_folder) {
        LOG_WARN(service_msv, "Unable to construct store path, store will not be moved");
        return true;
    }
    io_system &io = *get_io_system();
    for (const auto kind : {epoc::msv::entry_name_kind::store_file, epoc::msv::entry_name_kind::files_folder}) {
        const common::guest_path name = epoc::msv::make_entry_name(id, kind);
        const common::guest_path from = *old_folder / name;
        // An entry need not have a store or a files folder, so a missing source is skipped without
        // a log line.
        if (io.path_exists(from) && !io.move_entry(from, *new_folder / name)) {
            LOG_ERROR(service_msv, "Unable to move {} of entry 0x{:X}", from.string(), id);
        }
    }
    return true;
}

void msv_server::queue_event(const epoc::msv::change_event &event) {
    // Split once, before the loop, so that sessions receive the same parts in the same order.
    const std::vector<epoc::msv::change_event> parts = epoc::msv::split_change_event(event);
    for_each_session([&](typical_session &session) {
        auto &client = static_cast<msv_client_session &>(session);
        for (const epoc::msv::change_event &part : parts) {
            client.queue_event(part);
        }
    });
}

// The first factory added for a type wins; null means none serves it. The server keeps ownership,
// and the pointer stays valid when more factories are added, since only the owning pointers move.
epoc::msv::operation_factory *msv_server::find_operation_factory(std::uint32_t mtm_uid) {
    for (const auto &factory : factories_) {
        if (factory->mtm_uid() == mtm_uid) {
            return factory.get();
        }
    }
    return nullptr;
}

void msv_server::add_operation_factory(std::unique_ptr<epoc::msv::operation_factory> factory) {
    factories_.push_back(std::move(factory));
}

} // namespace ulmaro::service

#include "services/loader/loader_server.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/log.h"
#include "common/stream.h"
#include "common/strings.h"
#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/library.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/framework/ipc_context.h"
#include "utils/des.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr int cap_tcb = 0;
constexpr int cap_all_files = 11;

constexpr std::uint32_t image_info_size = 32;
constexpr std::uint32_t image_info_extended_size = 40;

std::uint32_t read_word(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    std::uint32_t w = 0;
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

void put_word(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t w) {
    std::memcpy(bytes.data() + at, &w, 4);
}

// The file server's data caging: \sys and \resource need TCB, another
// process's \private folder needs AllFiles; a process's own private folder and
// everything else is open.
bool may_delete(kernel::process *pr, const common::guest_path &path) {
    std::u16string key = path.key();
    if (!path.root_name().empty()) {
        key.erase(0, path.root_name().text().size());
    }
    const auto starts = [&key](std::u16string_view folder) {
        return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0;
    };
    const epoc::security_info &sec = pr->security_info();
    if (starts(u"\\sys\\") || starts(u"\\resource\\")) {
        return sec.has_capability(cap_tcb);
    }
    if (starts(u"\\private\\")) {
        const std::string own = fmt::format("{:08x}", sec.secure_id);
        const std::u16string own_folder = u"\\private\\" + std::u16string(own.begin(), own.end()) + u"\\";
        return starts(own_folder) || sec.has_capability(cap_all_files);
    }
    return true;
}

// The file name of a path with the extension given when it has none.
common::guest_path with_default_extension(const common::guest_path &path, std::u16string_view extension) {
    if (path.filename().extension().empty()) {
        return common::guest_path(path.text() + std::u16string(extension));
    }
    return path;
}

}  // namespace

std::uint32_t loader_request::get_descriptor_argument_address(int i) {
    kernel::process *pr = requester_process();
    const std::uint32_t address = raw_argument(i);
    epoc::desc8 *d = pr ? epoc::resolve_desc<char>(pr, address) : nullptr;
    if (!d) {
        return 0;
    }
    std::uint32_t word = 0;
    switch (d->get_descriptor_type()) {
    case epoc::des_type::buf_const:
        return address + 4;
    case epoc::des_type::ptr_const:
        return pr->get_memory().read_value(address + 4, word) ? word : 0;
    case epoc::des_type::ptr:
        return pr->get_memory().read_value(address + 8, word) ? word : 0;
    case epoc::des_type::buf:
        return address + 8;
    case epoc::des_type::ptr_to_buf:
        return pr->get_memory().read_value(address + 8, word) ? word + 4 : 0;
    }
    return 0;
}

loader_request::loader_request(kernel_system *kern, kernel::ipc_msg *msg)
    : kern(kern)
    , msg(msg) {}

kernel::thread *loader_request::requester() const {
    return msg->sender;
}

kernel::process *loader_request::requester_process() const {
    return msg->sender ? msg->sender->owning_process() : nullptr;
}

std::int32_t loader_request::function() const {
    return msg->function;
}

std::uint32_t loader_request::raw_argument(int i) const {
    return msg->args.args[i];
}

std::optional<std::u16string> loader_request::get_string_argument(int i) {
    kernel::process *pr = requester_process();
    if (!pr) {
        return std::nullopt;
    }
    return epoc::read_desc<char16_t>(pr, raw_argument(i));
}

std::optional<common::guest_path> loader_request::get_path_argument(int i) {
    std::optional<std::u16string> text = get_string_argument(i);
    // A guest path cannot hold a NUL: such an argument is no path.
    if (!text || text->find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    return common::guest_path(*text);
}

const std::uint8_t *loader_request::get_descriptor_argument_ptr(int i) {
    kernel::process *pr = requester_process();
    epoc::desc8 *d = pr ? epoc::resolve_desc<char>(pr, raw_argument(i)) : nullptr;
    return d ? reinterpret_cast<const std::uint8_t *>(d->get_pointer(pr)) : nullptr;
}

std::uint32_t loader_request::get_argument_data_size(int i) {
    kernel::process *pr = requester_process();
    epoc::desc8 *d = pr ? epoc::resolve_desc<char>(pr, raw_argument(i)) : nullptr;
    return d ? d->get_length() : 0;
}

std::uint32_t loader_request::get_argument_max_data_size(int i) {
    kernel::process *pr = requester_process();
    epoc::desc8 *d = pr ? epoc::resolve_desc<char>(pr, raw_argument(i)) : nullptr;
    return d ? d->get_max_length(pr) : 0;
}

std::optional<std::vector<std::uint8_t>> loader_request::get_packed_argument(int i, std::size_t size) {
    kernel::process *pr = requester_process();
    epoc::desc8 *d = pr ? epoc::resolve_desc<char>(pr, raw_argument(i)) : nullptr;
    if (!d) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> record(size, 0);
    const std::uint32_t length = d->get_length();
    if (length == 0) {
        return record;
    }
    if (length != size) {
        LOG_WARN(service_track,
            "Getting packed struct with mismatch size ({} vs {}), size to get will be automatically clamped", length,
            size);
    }
    const char *data = d->get_pointer(pr);
    if (!data) {
        return std::nullopt;
    }
    std::memcpy(record.data(), data, std::min<std::size_t>(length, size));
    return record;
}

std::int32_t loader_request::write_data_to_descriptor_argument(int i, const void *data, std::uint32_t size,
    bool shorten) {
    kernel::process *pr = requester_process();
    epoc::des8 *d = pr ? epoc::resolve_client_des<char>(pr, raw_argument(i)) : nullptr;
    if (!d) {
        return epoc::error_bad_descriptor;
    }
    const std::uint32_t max = d->get_max_length(pr);
    if (size > max) {
        if (!shorten) {
            return epoc::error_overflow;
        }
        size = max;
    }
    char *dest = d->get_pointer(pr);
    if (!dest) {
        return epoc::error_bad_descriptor;
    }
    std::memcpy(dest, data, size);
    d->set_length(pr, size);
    return 0;
}

void loader_request::complete(std::int32_t code) {
    if (completed) {
        return;
    }
    completed = true;
    msg->complete_request(code);
}

loader_server::loader_server(kernel_system *kern, system *sys, process_spawner spawner)
    : server(kern, sys, nullptr, kern->get_epoc_version() > epoc81a ? "!Loader" : "Loader", true, false,
          share_global)
    , spawner(std::move(spawner)) {
    requests = {
        {load_process_op, &loader_server::load_process, "Loader::LoadProcess"},
        {load_library_op, &loader_server::load_library, "Loader::LoadLibrary"},
        {get_info_op, &loader_server::get_info, "Loader::GetInfo"},
        {get_info_from_header_op, &loader_server::get_info_from_header, "Loader::GetInfoFromHeader"},
        {delete_op, &loader_server::delete_file, "Loader::Delete"},
        {check_library_hash_op, &loader_server::check_library_hash, "Loader::CheckLibraryHash"},
        {load_locale_op, &loader_server::load_locale, "Loader::LoadLocale"},
        {load_logical_device_op, &loader_server::load_device, "Loader::LoadLogicalDevice"},
        {load_physical_device_op, &loader_server::load_device, "Loader::LoadPhysicalDevice"},
    };
    // Under the service framework the same handlers serve from the server's table.
    for (const request_entry &entry : requests) {
        register_ipc_func(entry.opcode, ipc_func{[this, run = entry.run](ipc_context &ctx) {
            loader_request req(this->kern, ctx.msg);
            (this->*run)(req);
        }, entry.name});
    }
}

// A 16-bit descriptor inside the EKA1 request record of argument 0, read in the client's memory.
std::optional<common::guest_path> loader_server::eka1_record_path(loader_request &req, std::uint32_t offset) {
    const std::uint32_t record = req.get_descriptor_argument_address(0);
    kernel::process *pr = req.requester_process();
    if (!record || !pr) {
        return std::nullopt;
    }
    std::optional<std::u16string> text = epoc::read_desc<char16_t>(pr, record + offset);
    if (!text || text->find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    return common::guest_path(*text);
}

bool loader_server::is_eka1() const {
    return kern->get_epoc_version() <= epoc81a;
}

const loader_server::request_entry *loader_server::find_request(std::int32_t opcode) const {
    for (const request_entry &entry : requests) {
        if (entry.opcode == opcode) {
            return &entry;
        }
    }
    return nullptr;
}

void loader_server::process_accepted_msg() {
    if (kern->get_ipc_dispatch()) {
        server::process_accepted_msg();
        return;
    }
    kernel::ipc_msg *msg = pop_delivered_message();
    if (!msg) {
        return;
    }
    loader_request req(kern, msg);
    if (msg->function == connect_function || msg->function == kernel::disconnect_function) {
        req.complete(0);
    } else if (const request_entry *entry = find_request(msg->function)) {
        (this->*(entry->run))(req);
    } else {
        LOG_ERROR(service_track, "Unimplemented IPC call: 0x{:x} for server: {}", msg->function, object_name());
        req.complete(epoc::error_not_supported);
    }
    msg->unref();
}

void loader_server::load_process(loader_request &req) {
    const bool eka1 = is_eka1();
    std::optional<std::vector<std::uint8_t>> record;
    std::optional<common::guest_path> path;
    std::optional<std::u16string> command_line;
    std::uint32_t uid3 = 0;
    std::uint32_t owner = 0;
    std::uint32_t min_stack = 0;
    if (eka1) {
        record = req.get_packed_argument(0, epoc::ldr_info_eka1::size);
        if (!record) {
            req.complete(epoc::error_argument);
            return;
        }
        path = eka1_record_path(req, epoc::ldr_info_eka1::file_name);
        command_line = req.get_string_argument(1);
        uid3 = read_word(*record, epoc::ldr_info_eka1::uid3);
        owner = read_word(*record, epoc::ldr_info_eka1::owner_type);
    } else {
        record = req.get_packed_argument(0, sizeof(epoc::ldr_info));
        path = req.get_path_argument(1);
        command_line = req.get_string_argument(2);
        if (record) {
            uid3 = read_word(*record, offsetof(epoc::ldr_info, uid) + 8);
            owner = read_word(*record, offsetof(epoc::ldr_info, owner_type));
            min_stack = kern->get_epoc_version() == epoc91 ? 0 : read_word(*record, offsetof(epoc::ldr_info, min_stack_size));
        }
    }
    if (!record || !path || !command_line) {
        req.complete(epoc::error_argument);
        return;
    }
    const std::string name = path->filename().string();
    LOG_TRACE(service_loader, "Trying to summon: {}", name);
    const common::guest_path executable = with_default_extension(*path, u".exe");
    std::int32_t error = epoc::error_not_found;
    kernel::process *made = spawner ? spawner(executable, *command_line, uid3, min_stack, error) : nullptr;
    if (!made) {
        LOG_DEBUG(service_loader, "Try spawning process {} failed", name);
        req.complete(error);
        return;
    }
    if (kernel::process *parent = req.requester_process()) {
        parent->adopt_child(made);
    }
    const std::uint32_t handle =
        kern->add_handle_for_thread(req.requester(), made, static_cast<kernel::owner_type>(owner));
    std::int32_t written = 0;
    if (eka1) {
        put_word(*record, epoc::ldr_info_eka1::handle, handle);
        written = req.write_data_to_descriptor_argument(0, record->data(), epoc::ldr_info_eka1::size, false);
    } else {
        put_word(*record, offsetof(epoc::ldr_info, handle), handle);
        written = req.write_data_to_descriptor_argument(0, record->data(), sizeof(epoc::ldr_info),
            kern->get_epoc_version() == epoc91);
    }
    // Without the handle the client cannot reach the process: it is closed again.
    if (written != 0) {
        LOG_ERROR(service_loader, "Can't write the handle of {} back to the client ({})", name, written);
        kern->close_handle(handle);
        made->kill(kernel::entity_exit_type::kill, u"Kill", epoc::error_bad_descriptor);
        req.complete(written);
        return;
    }
    req.complete(0);
}

void loader_server::load_library(loader_request &req) {
    const bool eka1 = is_eka1();
    std::optional<std::vector<std::uint8_t>> record =
        req.get_packed_argument(0, eka1 ? epoc::ldr_info_eka1::size : sizeof(epoc::ldr_info));
    if (!record) {
        req.complete(epoc::error_argument);
        return;
    }
    const std::optional<common::guest_path> path = eka1 ? eka1_record_path(req, epoc::ldr_info_eka1::file_name)
                                                        : req.get_path_argument(1);
    if (!path) {
        req.complete(epoc::error_argument);
        return;
    }
    const auto owner = static_cast<kernel::owner_type>(
        eka1 ? std::uint32_t{kernel::owner_thread} : read_word(*record, offsetof(epoc::ldr_info, owner_type)));
    const std::string name = path->filename().string();
    const common::guest_path library_path = with_default_extension(*path, u".dll");
    hle::lib_manager *lib = kern->get_lib_manager();

    // EKA1 clients name folders to search first, for this load only.
    std::size_t inserted = 0;
    if (eka1 && lib) {
        if (std::optional<common::guest_path> list = eka1_record_path(req, epoc::ldr_info_eka1::search_paths)) {
            std::vector<common::guest_path> folders;
            const std::u16string &text = list->text();
            std::size_t start = 0;
            while (start <= text.size()) {
                const std::size_t end = std::min(text.find(u';', start), text.size());
                std::u16string part = text.substr(start, end - start);
                if (!part.empty()) {
                    if (part.back() != u'\\' && part.back() != u'/') {
                        part.push_back(u'\\');
                    }
                    folders.emplace_back(part);
                }
                start = end + 1;
            }
            auto &search = lib->get_search_paths();
            search.insert(search.begin(), folders.begin(), folders.end());
            inserted = folders.size();
        }
    }
    kernel::codeseg *seg = lib ? lib->load(library_path) : nullptr;
    if (inserted) {
        auto &search = lib->get_search_paths();
        search.erase(search.begin(), search.begin() + static_cast<std::ptrdiff_t>(inserted));
    }
    kernel::process *pr = req.requester_process();
    if (!seg) {
        LOG_DEBUG(service_loader, "Try loading {} to {} failed", name, pr ? pr->process_name() : std::string());
        req.complete(lib ? lib->load_failure() : epoc::error_not_found);
        return;
    }
    auto *library = kern->create<kernel::library>(seg);
    const std::uint32_t handle = kern->add_handle_for_thread(req.requester(), library, owner);
    LOG_TRACE(service_loader, "Loaded library: {}", name);
    std::int32_t written = 0;
    if (eka1) {
        for (std::uint32_t at = epoc::ldr_info_eka1::results; at < epoc::ldr_info_eka1::handle; at += 4) {
            put_word(*record, at, 1);
        }
        put_word(*record, epoc::ldr_info_eka1::handle, handle);
        written = req.write_data_to_descriptor_argument(0, record->data(), epoc::ldr_info_eka1::size, false);
    } else {
        if (pr) {
            pr->signal_dll_lock(req.requester());
        }
        put_word(*record, offsetof(epoc::ldr_info, handle), handle);
        written = req.write_data_to_descriptor_argument(0, record->data(), sizeof(epoc::ldr_info),
            kern->get_epoc_version() == epoc91);
    }
    // Without the handle the client cannot reach the library: it is closed again.
    if (written != 0) {
        LOG_ERROR(service_loader, "Can't write the handle of {} back to the client ({})", name, written);
        kern->close_handle(handle);
        req.complete(written);
        return;
    }
    req.complete(0);
}

void loader_server::get_info(loader_request &req) {
    const std::optional<common::guest_path> path = req.get_path_argument(1);
    kernel::process *pr = req.requester_process();
    if (!path || !pr) {
        req.complete(epoc::error_argument);
        return;
    }
    // Both answers go into descriptors the client may have handed as constant ones: neither is
    // written unless both can be.
    const epoc::des8 *buffer = epoc::resolve_client_des<char>(pr, req.raw_argument(2));
    if (!buffer || !epoc::resolve_client_des<char>(pr, req.raw_argument(0))) {
        req.complete(epoc::resolve_desc<char>(pr, req.raw_argument(2)) ? epoc::error_bad_descriptor
                                                                       : epoc::error_argument);
        return;
    }
    const std::uint32_t max_length = buffer->get_max_length(pr);
    if (max_length < image_info_size) {
        req.complete(epoc::error_no_memory);
        return;
    }
    hle::lib_manager *lib = kern->get_lib_manager();
    hle::lib_manager::image_info info;
    if (!lib || !lib->get_image_info(path->text(), info)) {
        req.complete(epoc::error_not_found);
        return;
    }
    std::uint8_t extended[image_info_extended_size] = {};
    std::memcpy(extended, &info, sizeof(info));
    extended[33] = 1;
    std::int32_t written = req.write_data_to_descriptor_argument(2, extended,
        max_length >= image_info_extended_size ? image_info_extended_size : image_info_size, false);
    epoc::ldr_info answer{};
    std::copy(std::begin(info.uid), std::end(info.uid), answer.uid);
    answer.secure_id = info.secure_id;
    if (written == 0) {
        written = req.write_data_to_descriptor_argument(0, &answer, sizeof(answer), false);
    }
    req.complete(written);
}

void loader_server::get_info_from_header(loader_request &req) {
    const std::uint8_t *header = req.get_descriptor_argument_ptr(0);
    const std::uint32_t header_size = req.get_argument_max_data_size(0);
    if (!header || header_size == 0) {
        req.complete(epoc::error_argument);
        return;
    }
    common::ro_buf_stream stream(header, header_size);
    hle::lib_manager::image_info info;
    const std::int32_t result = hle::get_image_info_from_header(stream, info);
    if (result != 0) {
        req.complete(result);
        return;
    }
    const std::uint32_t reply_length = req.get_argument_data_size(1);
    if (reply_length < image_info_size) {
        req.complete(epoc::error_argument);
        return;
    }
    std::uint8_t extended[image_info_extended_size] = {};
    std::memcpy(extended, &info, sizeof(info));
    extended[33] = 1;
    req.complete(req.write_data_to_descriptor_argument(1, extended,
        reply_length >= image_info_extended_size ? image_info_extended_size : image_info_size, false));
}

void loader_server::delete_file(loader_request &req) {
    const std::optional<common::guest_path> path = req.get_path_argument(1);
    if (!path) {
        req.complete(epoc::error_argument);
        return;
    }
    io_system *io = kern->get_io_system();
    if (!io || !io->path_exists(*path)) {
        req.complete(epoc::error_not_found);
        return;
    }
    kernel::process *pr = req.requester_process();
    if (!is_eka1() && (!pr || !may_delete(pr, *path))) {
        LOG_WARN(service_loader, "{} may not delete {}", pr ? pr->process_name() : std::string("?"), path->string());
        req.complete(epoc::error_permission_denied);
        return;
    }
    // Done only when the entry went: a file held open or a folder that is not empty is in use,
    // and one the drive does not let go of (a ROM file) may not be deleted.
    bool in_use = false;
    if (io->remove_entry(*path, &in_use)) {
        req.complete(0);
        return;
    }
    const bool busy_folder = !in_use && io->is_dir(*path);
    LOG_WARN(service_loader, "{} can't be deleted ({})", path->string(),
        in_use ? "it is open" : busy_folder ? "the folder is not empty" : "its drive does not let it go");
    req.complete(in_use || busy_folder ? epoc::error_in_use : epoc::error_access_denied);
}

void loader_server::load_device(loader_request &req) {
    const std::optional<std::u16string> name = req.get_string_argument(1);
    if (!name) {
        req.complete(epoc::error_argument);
        return;
    }
    const std::string text = common::guest_path(std::u16string_view(*name).substr(0, name->find(u'\0'))).string();
    if (req.function() == load_logical_device_op) {
        LOG_TRACE(service_loader, "Trying to load LDD {}", text);
    } else {
        LOG_TRACE(service_loader, "Trying to load PDD {}", text);
    }
    req.complete(0);
}

void loader_server::load_locale(loader_request &req) {
    req.complete(epoc::error_not_found);
}

void loader_server::check_library_hash(loader_request &req) {
    req.complete(req.get_path_argument(1) ? 0 : epoc::error_argument);
}

}  // namespace ulmaro::service

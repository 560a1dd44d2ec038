// Starting applications: a process for an executable, from a registration (OPL programs inside
// the OPL runtime), from a guest's command line; and the host-launch names.

#include <cstring>

#include "common/cvt.h"
#include "common/log.h"
#include "common/strings.h"
#include "kernel/codeseg.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/applist/applist_handlers.h"
#include "services/applist/applist_server.h"
#include "utils/command_line.h"
#include "vfs/io_system.h"

namespace ulmaro {

// Fills in both halves of a launch: `executable` is what the process is made from, and `cmd` tells
// it which application to run. With attributes 1 and an application foo.app, the process image is
// apprun.exe while cmd.executable_path still names foo.app and the document name becomes foo. With
// bit 0 clear, image and application path are the same. Whatever document name `cmd` held before
// is overwritten.
void apa_app_registry::make_launch_request(common::guest_path &executable, epoc::apa::command_line &cmd) const {
    const common::guest_path app_path(info.app_path.text());
    // An application built as a library runs inside "apprun.exe".
    executable = (caps.attributes & 1) ? common::guest_path(u"apprun.exe") : app_path;
    cmd.document_name = app_path.filename().replace_extension(u"").text();
    cmd.executable_path = app_path;
    // The record's second value after the launch command is the default screen.
    cmd.carried[1] = default_screen_number;
}

} // namespace ulmaro

namespace ulmaro::service {

namespace {

constexpr std::uint32_t open_read_binary = 0x900;
// Compared with the first UID of a loaded image: an image with this value is started directly, one
// with another value through apprun.exe.
constexpr std::uint32_t executable_image_uid = 0x1000007A;

// Hands the application's end on: to each child that has signalled rendezvous and lives beside
// the application or is registered itself (the application was a launcher), else to the caller.
void forward_exit(applist_server &server, const applist_server::exit_callback &on_exit,
    const common::guest_path &directory, kernel::process *ended) {
    const std::vector<kernel::process *> children = ended->get_children();
    bool handed_over = false;
    for (kernel::process *child : children) {
        // A child that has already ended cannot report a later end, so it does not count as a
        // successor even if it had signalled.
        if (!child->has_rendezvoused() || child->has_ended()) {
            continue;
        }
        // The directory is filled in only at the legacy level below 0. Elsewhere it stays empty,
        // and the emptiness test keeps a child without a directory from matching it, so only the
        // registration test counts.
        const bool same_directory = !directory.empty() && child->get_exe_path().file_directory() == directory;
        const bool registered = server.get_registration(std::get<2>(child->uids())) != nullptr;
        if (same_directory || registered) {
            // The child gets on_exit itself and not another forward_exit, so the end is handed
            // down one generation. With two accepted children, on_exit runs as each of them ends.
            child->add_exit_callback([on_exit](kernel::process *pr) { on_exit(pr); });
            handed_over = true;
        }
    }
    if (!handed_over) {
        on_exit(ended);
    }
}

} // namespace

// For the launcher "abc" this gives "MappedExecutable_abc.mapper". get_native_executable_name
// recognises such names by the same prefix and suffix, so the two functions must change together.
std::u16string mapped_executable_name(const std::u16string &launcher) {
    return u"MappedExecutable_" + launcher + u".mapper";
}

bool applist_server::has_registration(std::uint32_t uid) {
    return get_registration(uid) != nullptr;
}

// Starts a registered application with no thread id reported and no exit callback. Unless the
// application is an OPL program, `cmd` comes back with the names and the screen number that
// make_launch_request wrote into it.
bool applist_server::launch_app(std::uint32_t uid, epoc::apa::command_line &cmd) {
    const apa_app_registry *reg = get_registration(uid);
    if (!reg) {
        LOG_ERROR(service_applist, "No application is registered with UID 0x{:08X}", uid);
        return false;
    }
    // The launch may change the registry (an exit forwarder looks registrations up): a copy.
    const apa_app_registry copy = *reg;
    return launch_app_from_registry(copy, cmd, nullptr, {});
}

// Spawns the process, attaches its startup data, parent, exit callback and UIDs, and only then
// lets it run. A new setup step belongs before the final resume, or the process could run without
// it. The result is false when the spawn fails, otherwise whatever the kernel says about resuming
// or queueing.
bool applist_server::launch_app(const common::guest_path &path, const std::u16string &cmd_line,
    std::uint64_t *thread_id, kernel::process *requester, std::uint32_t uid, exit_callback on_exit,
    const std::string *startup_data) {
    kernel_system *kern = get_kernel();
    const std::int32_t version = kern->get_epoc_version();
    // 64 KiB up to version 12, 512 KiB above it.
    const std::uint32_t min_stack = version <= 12 ? 0x10000 : 0x80000;
    const bool eka1_level = legacy_level() < 0;
    // The command line text reaches the process only at the legacy level below 0. Elsewhere it
    // gets an empty string, and the launch record travels in startup_data when the caller supplies
    // one.
    kernel::process *pr = kern->spawn_new_process(path, eka1_level ? cmd_line : std::u16string(), 0, min_stack);
    if (!pr) {
        return false;
    }
    if (startup_data && !startup_data->empty()) {
        pr->store_startup_arg(1, reinterpret_cast<const std::uint8_t *>(startup_data->data()),
            static_cast<std::uint32_t>(startup_data->size()), false);
    }
    // Without a primary thread the caller's variable keeps its value, so a caller that reports the
    // id should start it at 0, as launch_app_from_command_line does.
    if (thread_id && pr->primary_thread()) {
        *thread_id = pr->primary_thread()->unique_id();
    }
    if (requester) {
        requester->adopt_child(pr);
    }
    // The directory is looked up now and captured by value, so the callback does not hold a
    // pointer into the registry. It does hold `this`: the server has to outlive the processes it
    // starts with a callback.
    if (on_exit) {
        common::guest_path directory;
        if (eka1_level) {
            if (const apa_app_registry *reg = get_registration(uid)) {
                directory = common::guest_path(reg->info.app_path.text()).file_directory();
            }
        }
        pr->add_exit_callback([this, on_exit, directory](kernel::process *ended) {
            forward_exit(*this, on_exit, directory, ended);
        });
    }
    // Replaces just the third UID and keeps the other two. That third UID is what forward_exit
    // later uses to tell whether a child is registered. A uid of 0 means the caller knows no
    // registration, and the image's own UIDs stay.
    if (version <= 6 && uid != 0) {
        kernel::process::uid_triple uids = pr->uids();
        std::get<2>(uids) = uid;
        pr->set_uids(uids);
    }
    return kern->resume_or_queue_process(pr);
}

// Decides from the application file itself whether it is an OPL program. If so, it calls itself
// with the runtime's registration and the program's path in the command tail; if not, it builds
// the command line in the form the system version expects and spawns the process.
bool applist_server::launch_app_from_registry(const apa_app_registry &reg, epoc::apa::command_line &cmd,
    std::uint64_t *thread_id, exit_callback on_exit) {
    io_system *io = get_kernel()->get_io_system();
    const std::u16string app_text = reg.info.app_path.text();
    std::uint32_t second_uid = 0;
    bool opl = false;
    if (io && !app_text.empty()) {
        if (std::unique_ptr<file> app = io->open_path(common::guest_path(app_text), open_read_binary)) {
            // The second UID is bytes 4 to 7 of the file. A file that cannot be opened, or that
            // ends before byte 8, leaves `opl` false and is launched natively.
            opl = app->read_at(4, &second_uid, 1, 4) == 4 && second_uid == opl_program_uid;
            app->close();
        }
    }
    // The runtime itself runs natively even when its own file carries the OPL UID: starting it
    // inside itself would never end.
    if (opl && reg.info.uid != opl_runtime_uid) {
        std::u16string program = app_text;
        if (program.find(u' ') != std::u16string::npos) {
            program = u"\"" + program + u"\"";
        }
        epoc::apa::command_line opl_cmd = cmd;
        // The explicit length is needed because the first byte is NUL: without it the literal
        // would count as an empty string and both prefix bytes would be lost.
        opl_cmd.tail.assign("\x00\x52", 2);
        // Appends the path as UTF-16 with the low byte first: 'A' (0x0041) becomes the bytes 41
        // 00.
        for (const char16_t unit : program) {
            opl_cmd.tail.push_back(static_cast<char>(unit & 0xFF));
            opl_cmd.tail.push_back(static_cast<char>(unit >> 8));
        }
        const apa_app_registry *runtime = get_registration(opl_runtime_uid);
        if (!runtime) {
            LOG_ERROR(service_applist, "OPL is not installed! Please install it!");
            return false;
        }
        // Copied for the same reason as in launch_app by UID. The inner call sees the runtime's
        // own UID and takes the native branch, so the recursion is one level deep.
        const apa_app_registry runtime_copy = *runtime;
        return launch_app_from_registry(runtime_copy, opl_cmd, thread_id, on_exit);
    }

    common::guest_path executable;
    reg.make_launch_request(executable, cmd);
    std::u16string text;
    std::string startup;
    // `text` is filled at the legacy level below 0 and `startup` on epoc91; on other versions both
    // stay empty. The epoc91 record is made from a copy, so clearing the document name there does
    // not change the caller's `cmd`.
    if (legacy_level() < 0) {
        text = cmd.to_string_eka1(true);
    } else if (get_kernel()->get_epoc_version() == epoc91) {
        epoc::apa::command_line startup_cmd = cmd;
        startup_cmd.launch_command = epoc::apa::launch_run;
        startup_cmd.document_name.clear();
        startup = startup_cmd.to_string();
    }
    return launch_app(executable, text, thread_id, nullptr, reg.info.uid, on_exit, startup.empty() ? nullptr : &startup);
}

// Takes a path in argument 1 and answers in argument 0: the host launch executable for a mapped
// name, an empty text for other paths. Only a missing path is an error; whether the library loads
// affects nothing but the trace.
void applist_server::get_native_executable_name(ipc_context &ctx) {
    const std::optional<common::guest_path> path = ctx.get_argument_value<common::guest_path>(1);
    if (!path) {
        ctx.complete(epoc::error_argument);
        return;
    }
    static const common::guest_path mapped_prefix(u"MappedExecutable");
    static const common::guest_path mapped_suffix(u".mapper");
    const std::u16string &key = path->key();
    // Both sides are comparison keys, so letter case does not matter. The suffix may stand
    // anywhere in the key, not only at its end.
    if (key.starts_with(mapped_prefix.key()) && key.find(mapped_suffix.key()) != std::u16string::npos) {
        ctx.answer_text(0, std::u16string(host_launch_executable));
        ctx.complete(epoc::error_none);
        return;
    }
    hle::lib_manager *libs = ctx.kern->get_lib_manager();
    if (!libs || !libs->load(*path)) {
        LOG_TRACE(service_applist, "The file requested is non-native! Stubbed");
    }
    ctx.answer_length(0, 0);
    LOG_TRACE(service_applist, "No opaque data is written (stubbed).");
    ctx.complete(epoc::error_none);
}

// Host launch names are looked up first and so win over a registration with the same UID. They
// fill arguments 0 and 1, while a registered application fills only argument 1 with its path and
// leaves argument 0 untouched.
void applist_server::get_executable_names_for_uid(ipc_context &ctx, std::uint32_t uid) {
    if (const std::u16string *launcher = host_launch_name(uid)) {
        const bool written =
            ctx.write_arg(0, std::u16string(host_launch_executable)) && ctx.write_arg(1, mapped_executable_name(*launcher));
        ctx.complete(written ? epoc::error_none : epoc::error_bad_descriptor);
        return;
    }
    const apa_app_registry *reg = get_registration(uid);
    if (!reg) {
        ctx.complete(epoc::error_not_found);
        return;
    }
    ctx.complete(ctx.write_arg(1, reg->info.app_path.text()) ? epoc::error_none : epoc::error_bad_descriptor);
}

// Starts the program named by the first word of a guest's command line, with the sender's process
// as its parent. Each way out completes the request exactly once.
void launch_app_from_command_line(applist_session &session, ipc_context &ctx, bool return_thread_id) {
    const std::optional<std::u16string> cmd_line = ctx.get_argument_value<std::u16string>(0);
    if (!cmd_line) {
        LOG_ERROR(service_applist, "Failed to launch a new app! Command line is not available.");
        ctx.complete(epoc::error_argument);
        return;
    }
    std::vector<std::u16string> tokens = common::split_string16(*cmd_line, u" ");
    // Leading or doubled spaces yield empty tokens. Without this step " a.exe" would have an empty
    // first token and no image to load; a line of spaces alone ends as a bad argument.
    std::erase_if(tokens, [](const std::u16string &token) { return token.empty(); });
    if (tokens.empty()) {
        ctx.complete(epoc::error_argument);
        return;
    }
    const auto fail = [&] {
        LOG_ERROR(service_applist, "Failed to create new app process (command line: {})",
            common::utf16_to_utf8_replacing(*cmd_line));
        ctx.complete(epoc::error_no_memory);
    };
    // The first token names the image; one that names no loadable image starts nothing.
    hle::lib_manager *libs = ctx.kern->get_lib_manager();
    kernel::codeseg *image = nullptr;
    // A NUL in the token leaves `image` null, so the request fails before a path is built from it.
    if (libs && tokens[0].find(u'\0') == std::u16string::npos) {
        image = libs->load(common::guest_path(tokens[0]));
    }
    if (!image) {
        fail();
        return;
    }
    // An image that is not an executable runs inside apprun.exe. The complete command line is
    // passed on either way, so its first token still names the library.
    const common::guest_path executable =
        std::get<0>(image->get_uids()) == executable_image_uid ? common::guest_path(tokens[0]) : u"apprun.exe";
    std::uint64_t thread_id = 0;
    kernel::process *requester = ctx.msg->sender ? ctx.msg->sender->owning_process() : nullptr;
    if (!session.owner().launch_app(executable, *cmd_line, &thread_id, requester, 0, {}, nullptr)) {
        fail();
        return;
    }
    if (return_thread_id) {
        // Only the low 32 bits fit the guest's word: an id of 0x100000005 is answered as 5.
        const std::uint32_t low = static_cast<std::uint32_t>(thread_id);
        ctx.answer(1, low);
    }
    ctx.complete(epoc::error_none);
}

} // namespace ulmaro::service

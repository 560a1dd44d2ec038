/*
 * Keeps the state that file sessions share and runs its life from start-up to the final clean-up.
 * Both ways to a session, connect for guests and get_or_create_client for host code, first go
 * through init_system_paths, so the system folders are prepared before the session exists.
 * Sessions and nodes refer back to the server, which therefore closes them before it uses its list
 * of temporary files for the last time. On a snapshot load the drives are rolled back first, and
 * only then do the open nodes reopen their files.
 */
#include "services/fs/fs_server.h"

#include <memory>

#include "common/log.h"
#include "common/names.h"
#include "kernel/kernel.h"
#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/session.h"
#include "kernel/thread.h"
#include "services/fs/fs_server_client.h"
#include "vfs/io_system.h"
#include "vfs/journal.h"

namespace ulmaro {

namespace epoc {

std::string get_fs_server_name_by_epocver(std::int32_t version) {
    return version > epoc81a ? "!FileServer" : "FileServer";
}

}  // namespace epoc

namespace {

// Both sweeps in init_system_paths count down from this number to drive_a, so a drive numbered
// above it gets no folders and no clean-up.
constexpr drive_number last_visited_drive = static_cast<drive_number>(24);

// The drive gives only the letter, so `rest` must begin with the colon: drive_c with
// ":\System\Temp\" gives "C:\System\Temp\".
common::guest_path on_drive(drive_number drive, const char16_t *rest) {
    std::u16string text(1, drive_to_char16(drive));
    text += rest;
    return common::guest_path(std::move(text));
}

}  // namespace

fs_server::fs_server(kernel_system *kern, system *sys)
    : typical_server(kern, sys, epoc::get_fs_server_name_by_epocver(kern->get_epoc_version()))
    , io_sys(kern->get_io_system()) {
    system_drive_property = kern->properties().create(static_cast<std::int32_t>(fs_server_uid),
        static_cast<std::int32_t>(fs_system_drive_key));
    system_drive_property->define(service::property_int, 0);
    system_drive_property->set_int(fs_default_system_drive);
}

fs_server::~fs_server() {
    // Sessions and nodes reach back into the server while they close: they go first.
    clear_sessions();
    // Temporary nodes add their paths to temp_files as they close, so the removal below has to
    // come after this.
    obj_container.clear();
    if (io_sys) {
        for (const common::guest_path &path : temp_files) {
            io_sys->remove_entry(path);
        }
    }
}

std::int32_t fs_server::system_drive() const {
    return system_drive_property ? system_drive_property->get_int() : fs_default_system_drive;
}

void fs_server::init_system_paths() {
    if (flags & flag_system_paths_ready) {
        return;
    }
    // Set before the work and archived by do_state, so loading a snapshot taken after the first
    // connection doesn't make the next one empty the temporary folders again.
    flags |= flag_system_paths_ready;
    if (!io_sys) {
        return;
    }
    const auto exists = [this](drive_number drive) { return io_sys->drive_info(drive).has_value(); };
    if (kern->is_eka2()) {
        if (exists(drive_c)) {
            io_sys->make_dirs(common::guest_path(u"C:\\Data\\Others\\"));
        }
    } else {
        for (std::int32_t d = last_visited_drive; d >= drive_a; d--) {
            const auto drive = static_cast<drive_number>(d);
            if (exists(drive)) {
                io_sys->make_dirs(on_drive(drive, u":\\System\\Apps\\"));
                io_sys->make_dirs(on_drive(drive, u":\\System\\SharedData\\"));
            }
        }
        if (exists(drive_c)) {
            io_sys->make_dirs(common::guest_path(u"C:\\Nokia\\Sounds\\Simple\\"));
        }
    }
    // What an earlier run left in the temporary folders goes; their subfolders stay.
    for (std::int32_t d = last_visited_drive; d >= drive_a; d--) {
        const auto drive = static_cast<drive_number>(d);
        if (!exists(drive)) {
            continue;
        }
        const common::guest_path temp = on_drive(drive, u":\\System\\Temp\\");
        std::unique_ptr<directory> listing = io_sys->open_directory(temp, {}, 0);
        // Without a listing the folder is taken as missing: it is made, and there is nothing in it
        // to remove.
        if (!listing) {
            io_sys->make_dirs(temp);
            continue;
        }
        while (const std::optional<entry_info> entry = listing->get_next_entry()) {
            if (entry->type == io_component_type::file) {
                io_sys->remove_entry(entry->full_path);
            }
        }
    }
}

void fs_server::connect(service::ipc_context &ctx) {
    init_system_paths();
    create_session<fs_server_client>(&ctx, ctx.msg->sender);
}

void fs_server::disconnect(service::ipc_context &ctx) {
    typical_server::disconnect(ctx);
}

fs_server_client &fs_server::get_or_create_client(service::session &ss) {
    init_system_paths();
    const std::uint64_t key = ss.unique_id();
    if (service::typical_session *found = find_session(key)) {
        return *static_cast<fs_server_client *>(found);
    }
    // The null thread sends the constructor down its default path branch, as no guest process
    // stands behind this session.
    return *static_cast<fs_server_client *>(
        add_session(key, std::make_unique<fs_server_client>(this, key, epoc::version{}, nullptr)));
}

void fs_server::do_state(kernel::state_archive &archive) {
    typical_server::do_state(archive);
    archive.value(file_attribs);
    archive.value(default_path);
    archive.raw(flags);
    archive.value(temp_files);
    journal::token checkpoint;
    if (!archive.loading) {
        if (io_sys) {
            checkpoint = io_sys->journal().checkpoint();
        }
        // Written even when it is empty for lack of a file system, because the load reads a token
        // here unconditionally.
        archive.value(checkpoint);
        return;
    }
    archive.value(checkpoint);
    // An empty token skips the rollback. A failed rollback is only logged: the load goes on and
    // the nodes reopen whatever the drives now hold.
    if (io_sys && checkpoint && !io_sys->journal().rollback(checkpoint)) {
        LOG_ERROR(service_efsrv, "Files can't be brought back to the loaded snapshot");
    }
    obj_container.for_each([this](epoc::ref_count_object &object) {
        if (auto *node = dynamic_cast<fs_node *>(&object)) {
            node->reopen_from_snapshot(io_sys);
        }
    });
}

}  // namespace ulmaro

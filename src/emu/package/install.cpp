// Installing a package file: the probe of its kind, the installer of that kind, and the
// registration of what it installed, replacing what the package supersedes.

#include "package/packages.h"

#include "common/cvt.h"
#include "common/log.h"
#include "common/stream.h"
#include "loader/sis_fields.h"
#include "package/sis_script_interpreter.h"
#include "package/sis_v1_installer.h"
#include "vfs/io_system.h"

#include <new>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace ulmaro::manager {

std::int32_t packages::install_package(const common::host_path &path, drive_number drive,
    const progress_hook &progress, const cancel_hook &cancel, bool silent, bool register_only) {
    // The installation and every package it installs in turn are one transaction: the outermost
    // commits it once all of them are in.
    change_scope scope(*this, &cancel);
    std::int32_t result = 2;
    try {
        result = install_package_file(path, drive, progress, cancel, silent, register_only);
    } catch (const std::exception &e) {
        // A name no path may hold, a package too large for memory: the package is refused.
        LOG_ERROR(packages, "Installing {} failed: {}", path.string(), e.what());
    }
    if (result != 0) {
        return result;
    }
    return scope.commit() ? 0 : 1;
}

std::int32_t packages::install_package_file(const common::host_path &path, drive_number drive,
    const progress_hook &progress, const cancel_hook &cancel, bool silent, bool register_only) {
    const std::optional<loader::sis_type> kind = loader::identify_sis_type(path);
    if (!kind) {
        return 2;
    }
    // Past the bound the packages still to come are refused unread.
    if (installing.packages_spent()) {
        LOG_ERROR(packages, "An installation installs at most {} packages, not installing {}",
            install_chain::max_packages, path.string());
        return install_too_many_packages;
    }
    if (cancel && cancel()) {
        return 1;
    }
    if (*kind == loader::sis_type::old_format) {
        package_record record;
        record.format_major = 5;
        record.format_minor = 4;
        if (const std::int32_t failed = sis_v1_installer::install(path.string(), io, drive, record,
                choose_language_hook, resolve_variable_hook, progress, cancel, register_only, installing, this);
            failed != 0) {
            return failed;
        }
        if (!register_package_tree(record, cancel)) {
            return 1;
        }
        LOG_TRACE(packages, "Installation done!");
        return 0;
    }

    std::vector<std::string> inner;
    std::optional<loader::sis_contents> contents = loader::parse_sis(path, *kind == loader::sis_type::stub);
    if (!contents) {
        LOG_ERROR(packages, "{} is not a package that can be read", path.string());
        return 2;
    }
    const std::uint32_t uid = contents->controller.info.uid.uid;
    if (!installing.may_enter(path, uid)) {
        return 2;
    }
    const install_chain::link in_chain(installing, path, uid);
    {
        common::ro_std_file_stream stream(path);
        sis_script_interpreter interpreter(&stream, io, this, &contents->controller, &contents->data, drive);
        if (!silent) {
            interpreter.show_text = show_text;
            interpreter.choose_language = choose_language_hook;
        }
        interpreter.resolve_variable = resolve_variable_hook;
        std::optional<package_record> record = interpreter.interpret(progress, cancel);
        if (!record) {
            return interpreter.failure;
        }
        // The record's controller points into the parsed package, which lives until here.
        if (!register_package_tree(*record, cancel)) {
            return 1;
        }
        inner = std::move(interpreter.smartinstaller_paths);
    }
    // The packages extracted next are installed with this one's parse and records given back.
    contents.reset();
    for (const std::string &next : inner) {
        if (cancel && cancel()) {
            return 1;
        }
        if (const std::int32_t failed = install_package(common::host_path(next), drive, progress, cancel, false, false);
            failed != 0) {
            LOG_ERROR(packages, "A package that {} installs was not installed, so neither is {}", path.string(),
                path.string());
            return failed;
        }
    }
    LOG_TRACE(packages, "Installation done!");
    return 0;
}

bool packages::register_package_tree(package_record &record, const cancel_hook &cancel) {
    if (cancel && cancel()) {
        return false;
    }
    std::optional<package_record> replaced;
    if (record.install_type == install_type_installation && is_installed(record.uid)) {
        if (const package_record *old = package_by_uid(record.uid, 0)) {
            replaced = stored_record(*old);
        }
    } else if (record.install_type == install_type_augmentation) {
        if (const package_record *old = augmentation_by_names(record.uid, record.package_name, record.vendor_name)) {
            replaced = stored_record(*old);
        }
    }
    bool registered = true;
    // The old registration goes first: while it stays, the new package cannot take its place,
    // and its files must not be deleted.
    if (replaced && !remove_registration(*replaced)) {
        LOG_ERROR(packages, "Package 0x{:X} could not replace its earlier registration", record.uid);
        registered = false;
    } else {
        if (replaced) {
            remove_replaced_files(*replaced, record);
        }
        std::optional<std::vector<std::uint8_t>> own;
        if (record.controller_data) {
            // Stored as its own bytes: the controllers it embeds are stored with their records. A
            // controller whose fields cannot be told apart so is not stored: whole, it would hold
            // every controller it embeds again.
            own = loader::own_controller_bytes(std::span<const std::uint8_t>(record.controller_data, record.controller_size));
            if (!own) {
                LOG_WARN(packages, "The controller of package 0x{:X} is not stored: its fields' lengths do not match "
                                   "what they hold",
                    record.uid);
            }
        }
        std::optional<std::span<const std::uint8_t>> controller;
        if (own) {
            controller = std::span<const std::uint8_t>(*own);
        }
        if (!add_package(record, controller)) {
            LOG_ERROR(packages, "Package 0x{:X} could not be registered", record.uid);
            registered = false;
        }
    }
    for (package_record &child : record.children) {
        if (!registered) {
            break;
        }
        registered = register_package_tree(child, cancel);
    }
    return registered;
}

void packages::remove_replaced_files(const package_record &old_record, const package_record &new_record) {
    // Looked up by key: packages may hold a hundred thousand files.
    std::set<std::u16string> kept;
    for (const file_description &n : new_record.files) {
        kept.insert(n.target.key());
    }
    for (const file_description &f : old_record.files) {
        if (f.operation != 0 && f.operation != file_operation_install) {
            continue;
        }
        if (is_rom_drive_target(f.target) || !f.has_valid_target()) {
            continue;
        }
        // A file this installation writes stays, whichever of its packages writes it.
        if (!kept.contains(f.target.key()) && !(transaction_ && transaction_->staged(f.target))) {
            transaction_->remove(f.target);
        }
    }
}

namespace {

// Whether the package removes the file at its uninstallation: what it claims.
bool claims(const file_description &f) {
    return (f.operation == 0 || f.operation == file_operation_install || f.operation == file_operation_null)
        && !f.target.empty() && !is_rom_drive_target(f.target) && f.has_valid_target();
}

// The installer's own folders, on any drive: its registry lies there, and an earlier version's journal.
bool in_installer_folders(const common::guest_path &target) {
    static const std::u16string folder = common::fold_guest_path_key(u":\\sys\\install\\", 14);
    const std::u16string &key = target.key();
    return key.size() > folder.size() && key.compare(1, folder.size(), folder) == 0;
}

} // namespace

std::int32_t packages::may_claim(const std::vector<const package_record *> &records, const cancel_hook &cancel) {
    // The first refusal of an installation is the one its user is told.
    const auto refuse = [this](std::string why) {
        if (refusal_.empty()) {
            refusal_ = std::move(why);
        }
    };
    // What the records claim, by key, with the UID and name of the first claiming each.
    std::unordered_map<std::u16string, const package_record *> claimed;
    for (const package_record *r : records) {
        for (const file_description &f : r->files) {
            if (!claims(f)) {
                continue;
            }
            if (in_installer_folders(f.target)) {
                LOG_ERROR(packages, "Package {} would write {} into the installer's own folders; not installing it",
                    common::utf16_to_utf8_replacing(r->package_name.substr(0, 256)), f.target.string());
                refuse(fmt::format("it would write {} into the installer's own folders", f.target.string()));
                return install_not_permitted;
            }
            claimed.emplace(f.target.key(), r);
        }
    }
    if (claimed.empty()) {
        return 0;
    }
    // Each registered package's files are read from its registry file, one package at a time.
    for (const auto &[uid, registered] : packages_by_uid) {
        if (cancel && cancel()) {
            return 1;
        }
        const std::optional<package_record> stored = stored_record(registered);
        if (!stored) {
            continue;
        }
        for (const file_description &f : stored->files) {
            if (!claims(f)) {
                continue;
            }
            const auto found = claimed.find(f.target.key());
            if (found != claimed.end() && found->second->uid != uid) {
                const std::string owner = common::utf16_to_utf8_replacing(stored->package_name.substr(0, 256));
                LOG_ERROR(packages,
                    "Package {} would write over {}, which package 0x{:X} ({}) owns; not installing it",
                    common::utf16_to_utf8_replacing(found->second->package_name.substr(0, 256)), f.target.string(),
                    uid, owner);
                refuse(fmt::format("it would write over {}, which package 0x{:X} ({}) owns", f.target.string(), uid,
                    owner));
                return install_not_permitted;
            }
        }
    }
    return 0;
}

} // namespace ulmaro::manager

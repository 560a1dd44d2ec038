// Installing a package file: the probe of its kind, the installer of that kind, and the
// registration of what it installed, replacing what the package supersedes.

#include "package/packages.h"

#include "common/log.h"
#include "common/stream.h"
#include "loader/sis_fields.h"
#include "package/sis_script_interpreter.h"
#include "package/sis_v1_installer.h"
#include "vfs/io_system.h"

#include <new>
#include <set>
#include <stdexcept>

namespace ulmaro::manager {

std::int32_t packages::install_package(const common::host_path &path, drive_number drive,
    const progress_hook &progress, const cancel_hook &cancel, bool silent, bool register_only) {
    try {
        return install_package_file(path, drive, progress, cancel, silent, register_only);
    } catch (const std::exception &e) {
        // A name no path may hold, a package too large for memory: the package is refused.
        LOG_ERROR(packages, "Installing {} failed: {}", path.string(), e.what());
        return 2;
    }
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
                choose_language_hook, resolve_variable_hook, progress, cancel, register_only, installing);
            failed != 0) {
            return failed;
        }
        if (!register_package_tree(record)) {
            return 1;
        }
        LOG_TRACE(packages, "Installation done!");
        return 0;
    }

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
    // The record's controller points into the parsed package, which lives until the end.
    const bool registered = register_package_tree(*record);
    for (const std::string &inner : interpreter.smartinstaller_paths) {
        if (cancel && cancel()) {
            break;
        }
        install_package(common::host_path(inner), drive, progress, cancel, false, false);
    }
    if (!registered) {
        return 1;
    }
    LOG_TRACE(packages, "Installation done!");
    return 0;
}

bool packages::register_package_tree(package_record &record) {
    std::optional<package_record> replaced;
    if (record.install_type == install_type_installation && is_installed(record.uid)) {
        if (const package_record *old = package_by_uid(record.uid, 0)) {
            replaced = *old;
        }
    } else if (record.install_type == install_type_augmentation) {
        if (const package_record *old = augmentation_by_names(record.uid, record.package_name, record.vendor_name)) {
            replaced = *old;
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
        std::optional<std::span<const std::uint8_t>> controller;
        if (record.controller_data) {
            controller = std::span<const std::uint8_t>(record.controller_data, record.controller_size);
        }
        if (!add_package(record, controller)) {
            LOG_ERROR(packages, "Package 0x{:X} could not be registered", record.uid);
            registered = false;
        }
    }
    for (package_record &child : record.children) {
        registered = register_package_tree(child) && registered;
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
        if (!kept.contains(f.target.key())) {
            io->remove_entry(f.target);
        }
    }
}

} // namespace ulmaro::manager

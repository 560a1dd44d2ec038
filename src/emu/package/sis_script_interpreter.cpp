/*
 * Walks a package's controllers, turning each into a package_record and queueing the files to
 * write, then checks the whole installation and only afterwards extracts the queue. The walk
 * recurses between interpret_controller and interpret_install_block, which share pending_files,
 * controller_stack and skip_next_install; questions and texts are shown during it. The steps that
 * follow in interpret depend on their order: host paths feed the space check and staging, measured
 * record sizes feed the space check, and staged paths feed extraction. A step that fails returns
 * false up the chain, and failure holds the answer for the caller, 1 unless a step sets another.
 */
#include "package/sis_script_interpreter.h"

#include "common/chunkyseri.h"
#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/stream.h"
#include "common/strings.h"
#include "common/time.h"
#include "loader/e32img.h"
#include "loader/sis_fields.h"
#include "package/install_transaction.h"
#include "package/packages.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <map>

namespace ulmaro::manager {

namespace {

// Op codes of the leaf nodes of an expression: evaluate_expression reads a string node's text
// through its parent, and the other two through primitive_value.
constexpr std::uint32_t string_node = 13;
constexpr std::uint32_t variable_node = 15;
constexpr std::uint32_t number_node = 16;

// Values of a text entry's operation_options, compared as whole values and not as bits. They
// decide in show_text_file what a "no" does: skip the next file, or end the installation for
// either abort value.
constexpr std::uint32_t text_continue_only = 0x200;
constexpr std::uint32_t text_skip_next = 0x400;
constexpr std::uint32_t text_abort = 0x800;
constexpr std::uint32_t text_abort_too = 0x1000;

char16_t drive_letter(drive_number drive) {
    return static_cast<char16_t>(u'A' + drive);
}

bool is_string_node(const std::shared_ptr<loader::sis_expression> &node) {
    return node && node->op == string_node;
}

// Both sides go through the same folding, so callers can write the key as a plain literal such as
// ".exe".
bool key_equals(const common::guest_path &path, std::u16string_view key) {
    return path.key() == common::fold_guest_path_key(key.data(), key.size());
}

// The most of a package's text a log line holds, in code units.
constexpr std::size_t shown_units = 256;

// A text of the package as a log line shows it: names and texts may be megabytes long.
std::string shown(const std::u16string &text) {
    if (text.size() <= shown_units) {
        return common::utf16_to_utf8_replacing(text);
    }
    return common::utf16_to_utf8_replacing(text.substr(0, shown_units))
        + fmt::format("... ({} characters)", text.size());
}

std::string shown(const std::string &text) {
    if (text.size() <= shown_units) {
        return text;
    }
    // Cut on a character's first byte.
    std::size_t end = shown_units;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves back to that
    // character's first byte. With a three-byte character at 255 to 257, byte 256 is a
    // continuation, end becomes 255, and the whole character is left out.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        end--;
    }
    return text.substr(0, end) + fmt::format("... ({} bytes)", text.size());
}

// The bytes the names of a record's embedded packages take in memory, copied into every record
// they are embedded in, at whatever depth.
std::uint64_t embedded_name_copies(const package_record &record, std::uint64_t depth) {
    std::uint64_t bytes = 0;
    for (const package_record &child : record.children) {
        // A package at this depth is listed by depth + 1 records above it; 2 is the size of a code
        // unit, and 8 units are added for each package besides its names. A child with names of 10
        // and 6 units counts 1 * 2 * 24 = 48 bytes, and a grandchild with equally long names
        // counts 96, as both the child and the root list it.
        bytes += (depth + 1) * 2 * (child.package_name.size() + child.vendor_name.size() + 8);
        bytes += embedded_name_copies(child, depth + 1);
    }
    return bytes;
}

// Runs the record's own serializer in measuring mode with no buffer, so the size follows the
// format by itself when absorb changes. The record is not const because absorb takes it that way.
std::uint64_t measured_size(package_record &record) {
    common::chunkyseri measure(nullptr, 0, common::chunkyseri_mode::measuring);
    record.absorb(measure);
    return measure.used_size();
}

} // namespace

sis_script_interpreter::sis_script_interpreter(common::ro_stream *stream, io_system *io, packages *manager,
    loader::sis_controller *main_controller, loader::sis_data *data, drive_number install_drive)
    : main_controller(main_controller)
    , data(data)
    , install_drive(install_drive)
    , stream(stream)
    , io(io)
    , manager(manager) {
    extraction.idle_report = 100;
}

// False makes the package a stub: its record is built and marked as in ROM, but no file is queued
// for extraction.
bool sis_script_interpreter::has_data_units() const {
    return data && !data->data_units.fields.empty();
}

// Answers the finished record, or none with the reason in failure. The record and those of its
// children point into the controllers' raw bytes, so the controllers must outlive them.
std::optional<package_record> sis_script_interpreter::interpret(progress_hook progress_hook, cancel_hook cancel_hook) {
    if (!has_data_units()) {
        LOG_INFO(packages, "Interpreting a stub SIS");
    }
    package_record record;
    smartinstaller_paths.clear();
    pending_files.clear();
    // The general answer for a script that produced nothing; the steps below replace it when they
    // know a more exact one.
    failure = 1;
    disk_full = false;
    texts_shown = 0;
    extraction.done = 0;
    extraction.total = 0;
    progress = std::move(progress_hook);
    cancel = std::move(cancel_hook);
    // The extraction state keeps pointers to these two members, so the hooks are moved into the
    // members before extraction uses them.
    extraction.progress = &progress;
    extraction.cancel = &cancel;

    if (!interpret_controller(*main_controller, record, 0)) {
        return std::nullopt;
    }
    // Everything the installation writes is known now, and must be allowed and fit before
    // anything is written.
    std::vector<package_record *> tree = {&record};
    // Lists the record and its descendants level by level. The loop goes by index because
    // push_back may move the vector's storage. The pointers stay valid as long as no children
    // vector changes, and they are used again after extraction.
    for (std::size_t i = 0; i < tree.size(); i++) {
        for (package_record &child : tree[i]->children) {
            tree.push_back(&child);
        }
    }
    // Replaces the sid_to_read markers left by the walk, so no record keeps the marker as if it
    // were an id.
    read_secure_ids(tree, false);
    if (!resolve_host_paths()) {
        return std::nullopt;
    }
    // Without a manager there are no other registrations to compare with, and nothing is refused.
    // The answer is passed on as it is, which keeps a cancelled check (1) apart from a refusal.
    if (const std::int32_t refused = manager ? manager->may_claim({tree.begin(), tree.end()}, cancel) : 0) {
        failure = refused;
        return std::nullopt;
    }
    // The order matters: records_fit computes the registry_bytes that space_fits plans for, and
    // staging comes last because it is the first step that involves the transaction.
    if (!records_fit(record) || !space_fits(record) || !stage_files()) {
        return std::nullopt;
    }
    // With no file to extract, extraction would never report progress, so completion is reported
    // once here.
    if (pending_files.empty() && progress) {
        progress(1, 1);
    }
    for (sis_pending_file &pending : pending_files) {
        // Extraction goes in queue order, not in folder order. The first file that fails ends the
        // installation, and disk_full tells a full disk from other failures.
        if (!extract_file(pending.staged_path, pending.file_index, static_cast<std::uint16_t>(pending.data_unit_index))) {
            if (disk_full) {
                failure = install_disk_full;
            }
            return std::nullopt;
        }
        if (pending.host_path.empty()) {
            continue;
        }
        // The name test is cheap and keeps most files from being opened. It looks for ".sis"
        // anywhere in the lowercased path, so "a.SISX" passes too, and the content then decides.
        if (common::lowercase_string(pending.host_path).find(".sis") != std::string::npos
            && loader::identify_sis_type(common::host_path(pending.staged_path))) {
            LOG_INFO(packages, "Detected an SmartInstaller SIS, path at: {}", pending.host_path);
            // The staged path is kept because the file is not at its host path until the
            // transaction puts it there.
            smartinstaller_paths.push_back(pending.staged_path);
        }
    }
    read_secure_ids(tree, true);
    return record;
}

// Calls visit for each queued file that has a target, the files of one folder together, and stops
// at the first false or when cancelled. Files without a target are passed over, so their host_path
// and staged_path stay empty, which later steps read as "inflate but write nowhere".
template <typename Visit>
bool sis_script_interpreter::each_target(Visit visit) {
    std::vector<const common::guest_path *> targets;
    for (const sis_pending_file &pending : pending_files) {
        targets.push_back(&pending.target);
    }
    for (const std::size_t i : folder_order(targets)) {
        if (cancelled()) {
            return false;
        }
        if (!pending_files[i].target.empty() && !visit(pending_files[i])) {
            return false;
        }
    }
    return true;
}

// Fills in host_path for the queue. This has to come before space_fits and stage_files, which both
// read it.
bool sis_script_interpreter::resolve_host_paths() {
    return each_target([&](sis_pending_file &pending) {
        const std::optional<std::string> host = io->host_path_of(pending.target);
        if (!host) {
            LOG_ERROR(packages, "Unable to resolve SIS install target: {}", pending.target.string());
            return false;
        }
        pending.host_path = *host;
        // The package file, or one it lies inside, would be overwritten while it is read.
        if (manager && manager->installing.holds_path(common::host_path(pending.host_path))) {
            LOG_ERROR(packages, "SIS would overwrite a package being installed, not extracting: {}",
                pending.target.string());
            return false;
        }
        return true;
    });
}

// Gives each file with a target the path extraction writes to. Under a transaction that is a
// staged file beside the real one's fate; without one, the file is written straight to its host
// path.
bool sis_script_interpreter::stage_files() {
    install_transaction *transaction = manager ? manager->transaction() : nullptr;
    return each_target([&](sis_pending_file &pending) {
        if (!transaction) {
            pending.staged_path = pending.host_path;
            return true;
        }
        const std::optional<common::host_path> staged =
            transaction->stage(pending.target, common::host_path(pending.host_path));
        if (staged) {
            pending.staged_path = staged->string();
        }
        return staged.has_value();
    });
}

// Refuses a record whose registry file would be too large to read back, and adds up registry_bytes
// for the space check. It also fills in the embedded package lists, which must happen before
// measuring because they are part of what is stored.
bool sis_script_interpreter::records_fit(package_record &record) {
    // Each record lists every package embedded below it: a long name deep down is copied into
    // every record above it, and is measured before it is.
    if (const std::uint64_t copies = embedded_name_copies(record, 0); copies > max_registry_file_size) {
        LOG_ERROR(packages, "Package {} embeds packages whose names take {} bytes in the records above them, more "
                            "than the {} a registry entry may hold",
            shown(record.package_name), copies, max_registry_file_size);
        failure = install_registry_too_large;
        return false;
    }
    collect_embedded_packages(record);
    registry_bytes = 0;
    // An explicit stack of records still to measure. The reference is taken before pop_back, which
    // removes only the pointer and not the record.
    std::vector<package_record *> pending = {&record};
    while (!pending.empty()) {
        package_record &r = *pending.back();
        pending.pop_back();
        const std::uint64_t size = measured_size(r);
        if (size > max_registry_file_size) {
            LOG_ERROR(packages,
                "Package {} needs a registry entry of {} bytes, more than the {} the registry reads back",
                shown(r.package_name), size, max_registry_file_size);
            failure = install_registry_too_large;
            return false;
        }
        // The controller file holds the controller's own bytes, without the ones it embeds.
        std::uint64_t controller_bytes = 0;
        if (r.controller_data) {
            const std::optional<std::vector<std::uint8_t>> own =
                loader::own_controller_bytes(std::span<const std::uint8_t>(r.controller_data, r.controller_size));
            // The 4 is the length written ahead of the controller's body, so a body of 1000 bytes
            // counts 1004. When the controller's own bytes cannot be determined, nothing is
            // counted for it.
            controller_bytes = own ? 4 + own->size() : 0;
        }
        registry_bytes += size + controller_bytes;
        for (package_record &child : r.children) {
            pending.push_back(&child);
        }
    }
    return true;
}

// The size the file will have once written, from the same figures extract_file hands to
// extraction: a compressed file counts its uncompressed size, and one stored with len 112 counts
// 100. An entry that names missing data counts 0 here and is left for extraction to answer.
std::uint64_t sis_script_interpreter::data_size(const sis_pending_file &pending) const {
    const loader::sis_compressed *compressed =
        file_data(pending.file_index, static_cast<std::uint16_t>(pending.data_unit_index));
    if (!compressed) {
        return 0;
    }
    return compressed->algorithm == 1 ? compressed->uncompressed_size : compressed->len - 12;
}

// Plans the room for the whole installation at once, since files that fit one by one may not fit
// together. Needs the host paths and registry_bytes to be set already.
bool sis_script_interpreter::space_fits(const package_record &record) {
    if (!manager) {
        return true;
    }
    // Each file takes the room of its drive, and the free space of the drive's host folder.
    install_chain::space_plan plan(io);
    for (const sis_pending_file &pending : pending_files) {
        // Data that goes nowhere is inflated all the same: it counts, on no disk.
        if (pending.host_path.empty()) {
            plan.add(common::host_path(), data_size(pending));
            continue;
        }
        // A host path is only set for a file with a target, so the target has a first character
        // here, and that character is its drive letter.
        plan.add_to_drive(pending.target.text()[0], data_size(pending), common::host_path(pending.host_path));
    }
    // The registry and controller files go to the registry drive.
    plan.add_to_drive(drive_letter(manager->registry_drive), registry_bytes);
    if (!manager->installing.reserve(plan, shown(record.package_name))) {
        failure = install_disk_full;
        return false;
    }
    return true;
}

// Builds the record of one controller, then walks its install block, which calls back here for
// embedded controllers. data_base is the data unit the embedding controller uses, 0 for the main
// one.
bool sis_script_interpreter::interpret_controller(
    loader::sis_controller &controller, package_record &record, std::uint16_t data_base) {
    // The top of the stack is the controller whose conditions are being evaluated, so an embedded
    // package's language test sees its own choice. The guard below pops it on every return,
    // including the early ones.
    controller_stack.push_back(&controller);
    struct pop_on_exit {
        std::deque<loader::sis_controller *> &stack;
        ~pop_on_exit() { stack.pop_back(); }
    } pop{controller_stack};
    const loader::sis_array &names = controller.info.names;
    const std::string name = names.fields.empty() ? fmt::format("0x{:X}", controller.info.uid.uid)
                                                  : shown(names.at<loader::sis_string>(0).str);
    // Counted before any question is asked or record filled in, so a package with too many
    // embedded ones is stopped during the walk.
    if (manager && !manager->installing.take_package(name)) {
        failure = install_too_many_packages;
        return false;
    }

    std::vector<std::int32_t> languages;
    for (const loader::sis_field_ptr &field : controller.langs.langs.fields) {
        languages.push_back(static_cast<const loader::sis_supported_lang &>(*field).lang);
    }
    // Without any language the controller keeps the language it starts with.
    if (languages.size() > 1 && choose_language) {
        // Only asked when there is a real choice; otherwise the first language is taken. The mask
        // brings the answer into 16 bits, so an answer of -1 becomes 0xFFFF, the value tested
        // below as a cancelled choice.
        controller.chosen_lang = static_cast<std::uint16_t>(
            choose_language(languages.data(), static_cast<std::int32_t>(languages.size())) & 0xFFFF);
        if (controller.chosen_lang == 0xFFFF) {
            const std::string message = fmt::format(
                "Abort choosing language, leading to installation canceled for controller 0x{:X}!", controller.info.uid.uid);
            LOG_ERROR(packages, "{}", message);
            if (show_text) {
                show_text(message.c_str(), true);
            }
            return false;
        }
    } else if (!languages.empty()) {
        controller.chosen_lang = static_cast<std::uint16_t>(languages.front());
    }

    const loader::sis_info &info = controller.info;
    const bool stub = !has_data_units();
    // A pointer into the controller's buffer, not a copy: raw_data must not change or go away
    // while the record is used.
    record.controller_data = controller.raw_data.data();
    record.controller_size = controller.raw_data.size();
    record.vendor_name = info.vendor_name.str;
    record.package_name = info.names.fields.empty() ? std::u16string() : info.names.at<loader::sis_string>(0).str;
    record.format_major = 5;
    record.format_minor = 4;
    record.token_flag = 1;
    record.uid = info.uid.uid;
    record.removable = stub ? 0 : 1;
    record.in_rom = stub ? 1 : 0;
    record.version = {static_cast<std::uint8_t>(info.version.major), static_cast<std::uint8_t>(info.version.minor),
        static_cast<std::uint16_t>(info.version.build)};
    // One bit for each drive, with A: as bit 0, so an installation on C: gives 4. A stub is
    // recorded on Z: whatever drive was asked for. register_file_description adds the drives of
    // the file targets to the drives mask.
    record.install_drive_mask = stub ? 1u << drive_z : 1u << install_drive;
    record.drives = record.install_drive_mask;
    record.controllers = {controller_info{record.version, 0, {}}};
    LOG_INFO(packages, "Package {} registering with UID: 0x{:x}", shown(record.package_name), record.uid);

    // The files of the controller's own block are registered here, whatever the walk does with
    // them later. That is why the walk below is started with conditional false: registering them
    // there as well would list them twice.
    for (const loader::sis_field_ptr &field : controller.install_block.files.fields) {
        const auto &file = static_cast<const loader::sis_file_des &>(*field);
        register_file_description(file, resolve_install_target(file.target.str), record);
    }
    for (const loader::sis_field_ptr &field : info.vendor_names.fields) {
        record.vendor_names.push_back(static_cast<const loader::sis_string &>(*field).str);
    }
    for (const loader::sis_field_ptr &field : controller.properties.properties.fields) {
        const auto &property = static_cast<const loader::sis_property &>(*field);
        record.properties.push_back({property.key, property.val});
    }
    record.status_flag_1 = 1;
    record.status_flag_2 = 0;
    record.install_time = common::get_current_utc_time_in_microseconds_since_0ad();
    record.status_level = 400;
    record.status_block.status_1 = 40;
    record.status_block.status_2 = 50;
    record.install_type = info.install_type;

    // An embedded controller's data index counts from its parent's unit: a parent at unit 1 and an
    // index of 2 give unit 3.
    const auto data_unit_index = static_cast<std::uint16_t>(data_base + controller.idx.data_index);
    return interpret_install_block(controller.install_block, record, data_unit_index, false);
}

// Handles one block in a fixed order: its files, its embedded packages, then its conditions. False
// ends the whole installation. A conditional block registers its files here, because only the walk
// knows which branch was taken. skip_next_install is a member and so carries over from one block
// to the next until a file uses it up.
bool sis_script_interpreter::interpret_install_block(
    const loader::sis_install_block &block, package_record &record, std::uint16_t data_unit_index, bool conditional) {
    for (const loader::sis_field_ptr &field : block.files.fields) {
        if (cancelled()) {
            return false;
        }
        const auto &file = static_cast<const loader::sis_file_des &>(*field);
        const common::guest_path target = resolve_install_target(file.target.str);
        // An empty target is allowed through: such an entry may be a text, or data that is read
        // but written nowhere.
        if (!target.empty()) {
            file_description probe;
            probe.target = target;
            // Z: is the device's ROM, kept in the data folder: no package writes there.
            if (!probe.has_valid_target() || is_rom_drive_target(target)) {
                LOG_ERROR(packages, "SIS names an invalid install target, skipping it: {}",
                    common::utf16_to_utf8_replacing(file.target.str));
                continue;
            }
        }
        const auto operation = static_cast<std::int32_t>(file.operation);
        // In a taken branch, a file that is to be skipped is not registered either. Texts are
        // still shown while a skip is pending, and their answer may change it; entries with other
        // operations are passed over without using the skip up.
        if (conditional) {
            if (!skip_next_install) {
                register_file_description(file, target, record);
            } else if (operation != static_cast<std::int32_t>(file_operation_text)) {
                if (operation == 0 || operation == static_cast<std::int32_t>(file_operation_install)) {
                    skip_next_install = false;
                }
                continue;
            }
        }
        if (operation == static_cast<std::int32_t>(file_operation_text)) {
            if (!show_text_file(file, data_unit_index)) {
                return false;
            }
            continue;
        }
        // Only operations 0 and 1 put a file on a drive; entries with others are at most
        // registered.
        if (operation > 1 || operation < 0) {
            continue;
        }
        // Reached with a skip pending only in an unconditional block, as a conditional one has
        // dealt with it above.
        if (skip_next_install) {
            skip_next_install = false;
            continue;
        }
        // With operation 0, an entry without content has nothing to extract. With operation 1 it
        // is still queued, so an empty file can be created.
        if (operation == 0 && (file.compressed_len == 0 || file.uncompressed_len == 0)) {
            continue;
        }
        if (!has_data_units()) {
            continue;
        }
        sis_pending_file pending;
        if (!file.target.str.empty()) {
            pending.target = resolve_drive_prefix(common::guest_path(file.target.str));
        }
        pending.data_unit_index = data_unit_index;
        pending.file_index = file.index;
        pending_files.push_back(std::move(pending));
        // The total grows during the walk, so it is complete before the first byte is extracted
        // and progress has a fixed end.
        extraction.total += file.uncompressed_len;
    }

    for (const loader::sis_field_ptr &field : block.controllers.fields) {
        auto &embedded = static_cast<loader::sis_controller &>(*field);
        package_record child;
        // The current data unit becomes the base of the embedded controller's own index. Its files
        // join the same queue, so parent and child are checked and extracted as one installation.
        if (!interpret_controller(embedded, child, data_unit_index)) {
            return false;
        }
        record.children.push_back(std::move(child));
    }

    for (const loader::sis_field_ptr &field : block.if_blocks.fields) {
        const auto &branch = static_cast<const loader::sis_if &>(*field);
        // At most one branch is taken: the first condition that is not 0, in the order if, then
        // the else-ifs. Later conditions are not evaluated once one has matched.
        const loader::sis_install_block *taken = nullptr;
        if (evaluate_expression(&branch.expr) != 0) {
            taken = &branch.install_block;
        } else {
            for (const loader::sis_field_ptr &other : branch.else_ifs.fields) {
                const auto &else_if = static_cast<const loader::sis_else_if &>(*other);
                if (evaluate_expression(&else_if.expr) != 0) {
                    taken = &else_if.install_block;
                    break;
                }
            }
        }
        if (taken && !interpret_install_block(*taken, record, data_unit_index, true)) {
            return false;
        }
    }
    return true;
}

// Shows one text and applies the answer; false only when the installation must end. texts_shown
// counts over all embedded packages together, so spreading texts over them does not get round the
// limit.
bool sis_script_interpreter::show_text_file(const loader::sis_file_des &file, std::uint16_t data_unit_index) {
    if (++texts_shown > max_texts) {
        LOG_ERROR(packages, "The package shows more than {} texts at installation, not installing it", max_texts);
        return false;
    }
    bool cut = false;
    const std::vector<std::uint8_t> bytes = read_file_data(file.index, data_unit_index, max_text_bytes, &cut);
    if (cut) {
        LOG_WARN(packages, "A text shown at installation is longer than {} bytes; it is shown up to there",
            max_text_bytes);
    }
    std::string text;
    // The bytes FF FE mark UTF-16 with the low byte first, so 41 00 becomes "A". An odd last byte
    // is dropped: 7 bytes give (7 - 2) / 2 = 2 units. Text without the mark is passed on
    // unchanged.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string wide((bytes.size() - 2) / 2, u'\0');
        for (std::size_t i = 0; i < wide.size(); i++) {
            wide[i] = static_cast<char16_t>(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
        }
        text = common::utf16_to_utf8_replacing(wide);
    } else {
        text.assign(bytes.begin(), bytes.end());
    }
    // Without a hook the answer counts as yes, so a silent installation goes on and skips nothing.
    const bool answer = show_text ? show_text(text.c_str(), file.operation_options == text_continue_only) : true;
    LOG_INFO(packages, "EOpText: {}", shown(text));
    if ((file.operation_options == text_abort || file.operation_options == text_abort_too) && !answer) {
        return false;
    }
    if (file.operation_options == text_skip_next) {
        // Assigned rather than only set, so a later yes also cancels a skip that is still pending.
        skip_next_install = !answer;
    }
    return true;
}

// Replaces a leading "!" by the installation drive: with C:, "!:\sys\bin\a.exe" becomes
// "C:\sys\bin\a.exe". Other targets keep the drive they name.
common::guest_path sis_script_interpreter::resolve_install_target(const std::u16string &target) const {
    std::u16string text = target;
    if (!text.empty() && text[0] == u'!') {
        text[0] = drive_letter(install_drive);
    }
    return common::guest_path(std::move(text));
}

// Unlike resolve_install_target, this replaces "!" only when a colon follows it, and works on a
// path that is already parsed.
common::guest_path sis_script_interpreter::resolve_drive_prefix(const common::guest_path &target) const {
    common::guest_path resolved = target;
    if (target.text().size() >= 2 && key_equals(target.substr(0, 2), u"!:")) {
        resolved.replace(0, 1, std::u16string(1, drive_letter(install_drive)));
    }
    return resolved;
}

void sis_script_interpreter::register_file_description(
    const loader::sis_file_des &file, const common::guest_path &target, package_record &record) {
    const std::u16string &text = target.text();
    if (!text.empty() && text[0] != u'!') {
        const auto letter = static_cast<char16_t>(std::towlower(static_cast<wint_t>(text[0])));
        if (letter >= u'a' && letter <= u'z') {
            // Bit 0 stands for A:, so a record installed on C: (4) with a file on E: (16) ends up
            // with 20. Adding bits keeps the drives found before.
            record.drives |= 1u << (letter - u'a');
        } else {
            LOG_WARN(packages, "File target does not start with a drive letter, ignoring for drive mask: {}",
                target.string());
        }
    }
    file_description description;
    description.target = target;
    description.mime_type = file.mime_type.str;
    description.hash.algorithm = file.hash.hash_method;
    description.hash.data.assign(file.hash.hash_data.raw_data.begin(), file.hash.hash_data.raw_data.end());
    description.operation = file.operation;
    description.operation_options = file.operation_options;
    description.length = file.compressed_len;
    description.index = file.index;
    // An executable's secure id is read once the walk is done, the files of one folder together.
    description.sid = file.capabilities.type == loader::sis_field_type::capabilities ? sid_to_read : 0;
    record.files.push_back(std::move(description));
}

// Answers 0 when the file is missing or is no image the loader can parse, which callers treat as
// "no id known".
std::uint32_t sis_script_interpreter::read_secure_id(const common::guest_path &target) {
    loader::e32img_header header{};
    loader::e32img_header_extended extended{};
    std::uint32_t uncompressed_size = 0;
    epocver version = epoc94;
    // The file this installation wrote, which is not in place yet, else the one on the drive.
    if (install_transaction *transaction = manager ? manager->transaction() : nullptr) {
        if (const std::optional<common::host_path> staged = transaction->staged(target)) {
            common::ro_std_file_stream image_stream(*staged);
            return loader::parse_e32img_header(&image_stream, header, extended, uncompressed_size, version) == 0
                ? extended.security_info.secure_id
                : 0;
        }
    }
    std::unique_ptr<file> image = io->open_path(target, read_mode | bin_mode);
    if (!image) {
        return 0;
    }
    ro_file_stream image_stream(*image);
    const std::int32_t status = loader::parse_e32img_header(&image_stream, header, extended, uncompressed_size, version);
    image->close();
    return status == 0 ? extended.security_info.secure_id : 0;
}

// Runs twice. Before extraction it resolves the entries marked sid_to_read; afterwards it looks
// again at executables and libraries whose id is still 0, as their files may exist only now.
// Reading in folder order keeps the files of one folder together.
void sis_script_interpreter::read_secure_ids(const std::vector<package_record *> &tree, bool extracted) {
    std::vector<file_description *> files;
    std::vector<const common::guest_path *> targets;
    for (package_record *r : tree) {
        for (file_description &f : r->files) {
            const bool wanted = extracted
                ? f.sid == 0 && !f.target.empty()
                    && (key_equals(f.target.extension(), u".exe") || key_equals(f.target.extension(), u".dll"))
                : f.sid == sid_to_read;
            if (wanted) {
                files.push_back(&f);
                targets.push_back(&f.target);
            }
        }
    }
    for (const std::size_t i : folder_order(targets)) {
        files[i]->sid = read_secure_id(files[i]->target);
    }
    if (!extracted) {
        return;
    }
    // The registry finds a package by the secure ids of its executables, and the frontend starts
    // its application through them.
    for (package_record *r : tree) {
        for (const file_description &f : r->files) {
            // Libraries get an id in their file description but are not listed in sids, which
            // holds each executable's id once.
            if (f.sid != 0 && key_equals(f.target.extension(), u".exe")
                && std::find(r->sids.begin(), r->sids.end(), f.sid) == r->sids.end()) {
                r->sids.push_back(f.sid);
            }
        }
    }
}

// Lists a child first and then everything embedded in it, so the child's own list must be complete
// before it is copied. Run it once for a record: it appends without clearing what is there.
void sis_script_interpreter::collect_embedded_packages(package_record &record) {
    for (package_record &child : record.children) {
        record.embedded_packages.push_back({child.uid, child.package_name, child.vendor_name,
            static_cast<std::int32_t>(record.embedded_packages.size())});
        collect_embedded_packages(child);
        record.embedded_packages.insert(
            record.embedded_packages.end(), child.embedded_packages.begin(), child.embedded_packages.end());
    }
}

// Answers 1 or 0 for comparisons, the value itself for numbers and variables, and -1 for an
// expression it cannot evaluate. Callers test for "not 0", so -1 counts as a condition that holds.
std::int32_t sis_script_interpreter::evaluate_expression(const loader::sis_expression *expression) {
    if (!expression || expression->type != loader::sis_field_type::expression) {
        return -1;
    }
    const std::uint32_t op = expression->op;
    // Strings are handled before the numeric path, since a string node has no numeric value to
    // evaluate. For example, "ab" orders before "abc", so op 4 answers 1 and op 3 answers 0.
    if (is_string_node(expression->left_expr) || is_string_node(expression->right_expr)) {
        if (!is_string_node(expression->left_expr) || !is_string_node(expression->right_expr)) {
            LOG_ERROR(packages, "String expression can only be compared with string expression");
            return -1;
        }
        // Unit by unit as unsigned numbers, a prefix first: the order of std::u16string.
        const int order = expression->left_expr->val.str.compare(expression->right_expr->val.str);
        switch (op) {
        case 1:
            return order == 0;
        case 2:
            return order != 0;
        case 3:
            return order > 0;
        case 4:
            return order < 0;
        case 5:
            return order >= 0;
        case 6:
            return order <= 0;
        default:
            LOG_WARN(packages, "Unhandled string op type: {}", op);
            return -1;
        }
    }
    // Both sides are evaluated whatever the operation is, with no short circuit. A missing side
    // gives -1, which the operations that take one operand or none ignore.
    const std::int32_t left = evaluate_expression(expression->left_expr.get());
    const std::int32_t right = evaluate_expression(expression->right_expr.get());
    switch (op) {
    case 1:
        return left == right;
    case 2:
        return left != right;
    case 3:
        return left > right;
    case 4:
        return left < right;
    case 5:
        return left >= right;
    case 6:
        return left <= right;
    case 7:
        return left & right;
    case 8:
        return left | right;
    case 9:
        return left == 0;
    case 10: {
        // Looked up as written: a leading "!" is not a drive here. A text holding NUL names
        // nothing.
        const std::optional<common::guest_path> path = package_path(expression->val.str);
        return path && io->path_exists(*path) ? 1 : 0;
    }
    case variable_node:
    case number_node:
        return primitive_value(*expression);
    default:
        LOG_WARN(packages, "Unimplemented operation {} for expression", op);
        return -1;
    }
}

std::int32_t sis_script_interpreter::primitive_value(const loader::sis_expression &expression) {
    if (expression.op != variable_node) {
        return expression.int_val;
    }
    if (expression.int_val == attribute_language) {
        // The innermost controller's language is used, so each embedded package tests its own. The
        // main controller stands in when no walk is under way.
        return controller_stack.empty() ? main_controller->chosen_lang : controller_stack.back()->chosen_lang;
    }
    return resolve_variable ? resolve_variable(expression.int_val) : 0;
}

// Looks up a file's data by indices that come from the package itself, so both are checked against
// the array sizes before use. The pointer belongs to data and lives as long as it does; null means
// the entry does not exist.
const loader::sis_compressed *sis_script_interpreter::file_data(
    std::uint32_t file_index, std::uint16_t data_unit_index) const {
    if (!data || data_unit_index >= data->data_units.fields.size()) {
        LOG_ERROR(packages, "SIS names data unit {}, which it does not have", data_unit_index);
        return nullptr;
    }
    const loader::sis_array &unit = data->data_units.at<loader::sis_data_unit>(data_unit_index).data_unit;
    if (file_index >= unit.fields.size()) {
        LOG_ERROR(packages, "SIS names file {} of data unit {}, which it does not have", file_index, data_unit_index);
        return nullptr;
    }
    return &unit.at<loader::sis_file_data>(file_index).raw_data;
}

// Reads a file's data into memory, never more than max_bytes, and sets cut when there was more.
// Unreadable data gives an empty or partial result, not an error.
std::vector<std::uint8_t> sis_script_interpreter::read_file_data(
    std::uint32_t file_index, std::uint16_t data_unit_index, std::size_t max_bytes, bool *cut) {
    std::vector<std::uint8_t> bytes;
    const loader::sis_compressed *compressed = file_data(file_index, data_unit_index);
    if (!compressed) {
        return bytes;
    }
    extraction_source source{compressed->offset, compressed->len - 12, compressed->algorithm == 1,
        compressed->uncompressed_size};
    // A state of its own, so that reading a text does not move the installation's progress
    // counters.
    extraction_state quiet;
    std::uint64_t produced = 0;
    bool more = false;
    // A text shows what could be read of it; reading stops at the bound.
    extract_data(*stream, source,
        [&](const std::uint8_t *chunk, std::size_t size) {
            // With a bound of 10 and 8 bytes held, a chunk of 5 adds 2 bytes, sets more and stops
            // the reading. A chunk of exactly 2 fills the buffer without setting more, so data
            // that just fits does not count as cut.
            const std::size_t room = max_bytes - bytes.size();
            bytes.insert(bytes.end(), chunk, chunk + std::min(size, room));
            more = size > room;
            return !more;
        },
        quiet, produced);
    if (cut) {
        *cut = more;
    }
    return bytes;
}

// Writes one file of a data unit to host_path, or only inflates it when the path is empty. On a
// full disk it also sets disk_full, from which interpret chooses its answer.
bool sis_script_interpreter::extract_file(
    const std::string &host_path, std::uint32_t file_index, std::uint16_t data_unit_index) {
    std::FILE *out = nullptr;
    if (!host_path.empty()) {
        common::create_directories(common::host_path(host_path).file_directory());
    }
    if (!data || data_unit_index >= data->data_units.fields.size()) {
        LOG_ERROR(packages, "SIS names data unit {}, which it does not have", data_unit_index);
        return false;
    }
    // A data unit without any files counts as success, and no file is created for it.
    if (data->data_units.at<loader::sis_data_unit>(data_unit_index).data_unit.fields.empty()) {
        return true;
    }
    const loader::sis_compressed *compressed = file_data(file_index, data_unit_index);
    if (!compressed) {
        return false;
    }
    if (!host_path.empty()) {
        // Opened only once the data is known to exist, so a wrong index neither creates nor
        // empties a file.
        out = common::open_c_file(common::host_path(host_path), "wb");
        if (!out) {
            LOG_ERROR(packages, "Unable to open {} to extract a file into it", host_path);
            return false;
        }
    }
    const extraction_source source{compressed->offset, compressed->len - 12, compressed->algorithm == 1,
        compressed->uncompressed_size};
    extraction_sink sink;
    const common::host_path folder = common::host_path(host_path).file_directory();
    if (out) {
        sink = [&](const std::uint8_t *bytes, std::size_t size) {
            // Asked before each chunk is written, so that the installation stops before it uses
            // space it should leave.
            if (manager && !manager->installing.watch_space(size, folder)) {
                disk_full = true;
                return false;
            }
            // Cleared first, because fwrite need not set errno on failure and an old ENOSPC would
            // then pass for a full disk.
            errno = 0;
            if (std::fwrite(bytes, 1, size, out) != size) {
                disk_full = errno == ENOSPC || errno == EDQUOT;
                return false;
            }
            return true;
        };
    }
    std::uint64_t produced = 0;
    const extraction_result result = extract_data(*stream, source, sink, extraction, produced);
    errno = 0;
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
    // every write succeeded. The file is closed on failure too, before it is removed below.
    const bool closed = !out || std::fclose(out) == 0;
    if (!closed && (errno == ENOSPC || errno == EDQUOT)) {
        disk_full = true;
    }
    if (result == extraction_result::done && closed) {
        return true;
    }
    if (result == extraction_result::write_failed || (result == extraction_result::done && !closed)) {
        LOG_ERROR(packages, "Unable to write all of {}", host_path);
    }
    // A file that failed leaves no part of itself behind.
    if (!host_path.empty()) {
        common::remove(common::host_path(host_path));
    }
    return false;
}

} // namespace ulmaro::manager

/*
 * Turns an older-format package into staged files and a filled package record. The public entry
 * point forwards to install_files, which parses the package, settles the language, and flattens
 * the tree of conditional records into one list of files. The rest of the work is indexed by
 * position in that list, with the destinations and the staged host paths held in parallel vectors.
 * Space, ownership of the targets and staging are settled before the first byte is extracted. Each
 * file is then streamed through a sink that watches the space, and embedded packages go last, by
 * recursion with the same record, chain and manager.
 */
#include "package/sis_v1_installer.h"

#include "common/checked_join.h"
#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/stream.h"
#include "loader/sis_old.h"
#include "package/install_chain.h"
#include "package/install_transaction.h"
#include "package/packages.h"
#include "vfs/io_system.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

namespace ulmaro::manager::sis_v1_installer {

namespace {

// The longest file a first-generation package may install: what the largest memory card of its
// phones holds.
constexpr std::uint64_t max_first_generation_file = std::uint64_t{2} << 30;

// Text for log lines and for the package names handed to the chain; paths are built from the
// UTF-16 text itself.
std::string shown(const std::u16string &text) {
    return common::utf16_to_utf8_replacing(text);
}

// The entry a file installs from: the chosen language's for a multi-language file.
const loader::sis_old_file_entry *entry_of(const loader::sis_old_file &file, std::size_t language_index) {
    // Callers must expect null here: a file without entries adds nothing to the totals and is not
    // extracted.
    if (file.entries.empty()) {
        return nullptr;
    }
    // An index past this file's entries falls back to the first one: with 2 entries, index 1 gives
    // the second and index 4 the first.
    if (file.type == loader::sis_old_multi_language_file && language_index < file.entries.size()) {
        return &file.entries[language_index];
    }
    return &file.entries.front();
}

// The guest path a file goes to, or none (logged) when it may not be written: an embedded
// package goes to the temporary folder under its source's plain file name; "!" at the start
// stands for the installation drive; the target must pass the record's target check and stay
// off the ROM drive.
std::optional<common::guest_path> destination_of(const loader::sis_old_file &file, drive_number drive) {
    std::u16string text = file.destination;
    if (file.file_type == loader::sis_old_file_embedded_package) {
        // Only the last component of the source is used, so folders named in the package cannot
        // move the file out of the temporary folder.
        const std::u16string name = common::filename_u16(file.source);
        if (name.empty() || name == u"." || !common::is_contained_name(name)) {
            LOG_ERROR(packages, "SIS names an invalid temporary name for an embedded package, skipping it: {}",
                shown(file.source));
            return std::nullopt;
        }
        text = std::u16string(temporary_folder) + name;
    }
    // Drive 2 turns "!:\system\a.app" into "C:\system\a.app". This has to come before the path is
    // built, because the checks below and the space plan look at the real drive letter.
    if (!text.empty() && text[0] == u'!') {
        text[0] = static_cast<char16_t>(u'A' + drive);
    }
    // An empty destination is dropped without a log line, unlike the refusals below.
    if (text.empty()) {
        return std::nullopt;
    }
    // The check is borrowed from file_description, the type the record stores.
    // packages::remove_files applies the same one, so a target it would refuse to remove is not
    // installed either.
    file_description probe;
    const std::optional<common::guest_path> path = package_path(text);
    if (path) {
        probe.target = *path;
    }
    // The test for a missing path must stay first, since the last operand dereferences it.
    if (!path || !probe.has_valid_target() || is_rom_drive_target(*path)) {
        LOG_ERROR(packages, "SIS names an invalid install target, skipping it: {}", shown(file.destination));
        return std::nullopt;
    }
    return path;
}

// The index is the list's size before the push, so the third file gets 2 and an index always
// equals the position in record.files.
void append_description(package_record &record, const common::guest_path &target, std::uint64_t length) {
    file_description description;
    description.target = target;
    description.operation = file_operation_install;
    description.length = length;
    description.index = static_cast<std::uint32_t>(record.files.size());
    record.files.push_back(std::move(description));
}

// Installs one package into the manager's transaction: 0, or the installer's answer.
std::int32_t install_files(const std::string &path, io_system *io, drive_number drive, package_record &record,
    const language_hook &choose_language, const variable_hook &resolve_variable, const progress_hook &progress,
    const cancel_hook &cancel, bool register_only, install_chain &chain, packages &manager);

} // namespace

// The language attribute is answered from the choice already made and never reaches the hook.
// Without a hook the other attributes read as 0, so a condition comparing one of them with 0
// holds.
std::uint32_t resolve_attribute(std::uint32_t attribute, const variable_hook &resolve_variable, std::uint32_t language) {
    if (attribute == attribute_language) {
        return language;
    }
    return resolve_variable ? static_cast<std::uint32_t>(resolve_variable(static_cast<std::int32_t>(attribute))) : 0;
}

// Evaluates the tree recursively to an unsigned 32-bit number, where truth is anything but 0.
// Comparisons are unsigned too: 0xFFFFFFFF is greater than 1. A missing or mistyped node yields 0
// instead of ending the installation.
std::uint32_t evaluate_expression(const loader::sis_old_expression *expression, io_system *io,
    const variable_hook &resolve_variable, std::uint32_t language) {
    if (!expression) {
        return 0;
    }
    const auto value = [&](const std::unique_ptr<loader::sis_old_expression> &operand) {
        return evaluate_expression(operand.get(), io, resolve_variable, language);
    };
    const std::uint32_t type = expression->expression_type;
    // Relies on the binary operators being numbered up to and including sis_old_or; the default
    // case below is OR.
    if (type <= loader::sis_old_or) {
        const auto *binary = dynamic_cast<const loader::sis_old_binary_expression *>(expression);
        // Both sides are evaluated before the operator is looked at, so there is no short circuit:
        // an exists test on the right is carried out whatever the left gave. A node whose class
        // doesn't match its type gives 0 on both sides, which makes sis_old_equal answer 1.
        const std::uint32_t left = binary ? value(binary->left) : 0;
        const std::uint32_t right = binary ? value(binary->right) : 0;
        switch (type) {
        case loader::sis_old_equal:
            return left == right;
        case loader::sis_old_not_equal:
            return left != right;
        case loader::sis_old_greater:
            return left > right;
        case loader::sis_old_less:
            return left < right;
        case loader::sis_old_greater_equal:
            return left >= right;
        case loader::sis_old_less_equal:
            return left <= right;
        case loader::sis_old_and:
            return left & right;
        default:
            return left | right;
        }
    }
    const auto *unary = dynamic_cast<const loader::sis_old_unary_expression *>(expression);
    switch (type) {
    case loader::sis_old_exists: {
        // A null unary node gives a null operand, and dynamic_cast of null is null, so a missing
        // operand and one of the wrong kind both end in the error below.
        const loader::sis_old_expression *operand = unary ? unary->operand.get() : nullptr;
        const auto *text = dynamic_cast<const loader::sis_old_string_expression *>(operand);
        if (!text) {
            LOG_ERROR(packages,
                "Invalid argument to function FILEEXIST(path). Expect path to be string, but expression type is {}",
                operand ? std::to_string(operand->expression_type) : std::string("not even exist"));
            return 0;
        }
        // A text holding NUL names no file.
        const std::optional<common::guest_path> path = package_path(text->text);
        return path && io->path_exists(*path) ? 1 : 0;
    }
    case loader::sis_old_devcap:
    case loader::sis_old_appcap:
        LOG_TRACE(packages, "DEVCAP and APPCAP expression are not supported yet!");
        return 0;
    case loader::sis_old_not:
        if (!unary || !unary->operand) {
            LOG_ERROR(packages, "No expression passed to logic operator NOT!");
            return 0;
        }
        // A logical NOT, not a bitwise one: 0 becomes 1, and 5 becomes 0.
        return value(unary->operand) == 0;
    case loader::sis_old_attribute: {
        const auto *attribute = dynamic_cast<const loader::sis_old_attribute_expression *>(expression);
        return attribute ? resolve_attribute(attribute->attribute, resolve_variable, language) : 0;
    }
    case loader::sis_old_number: {
        const auto *number = dynamic_cast<const loader::sis_old_number_expression *>(expression);
        return number ? number->value : 0;
    }
    // An unknown type counts as false, so a block with such a condition takes its else_records.
    default:
        LOG_WARN(packages, "Unknown SIS expression type {}!", type);
        return 0;
    }
}

// The null test can't be left to evaluate_expression, which answers 0 for a missing expression and
// would send an unconditional block to its else_records.
bool condition_holds(const loader::sis_old_expression *expression, io_system *io,
    const variable_hook &resolve_variable, std::uint32_t language) {
    return !expression || evaluate_expression(expression, io, resolve_variable, language) != 0;
}

// Only the chosen branch is entered, depth first, so nested files land at the place of their
// block. The pointers are borrowed from the parsed package, which must outlive the list.
void collect_files(const loader::sis_old_block &block, std::vector<const loader::sis_old_file *> &files,
    io_system *io, const variable_hook &resolve_variable, std::uint32_t language) {
    const auto &records = condition_holds(block.condition.get(), io, resolve_variable, language) ? block.then_records
                                                                                              : block.else_records;
    for (const std::unique_ptr<loader::sis_old_file_record> &record : records) {
        if (record->type == loader::sis_old_simple_file || record->type == loader::sis_old_multi_language_file) {
            // The cast is unchecked: it relies on the parser creating a sis_old_file for these two
            // types. Records of other types, blocks aside, are passed over.
            files.push_back(static_cast<const loader::sis_old_file *>(record.get()));
        } else if (record->type == loader::sis_old_block_record) {
            collect_files(static_cast<const loader::sis_old_block &>(*record), files, io, resolve_variable, language);
        }
    }
}

// Takes the hooks by value and passes them on by reference, so one set serves the whole recursion.
// The manager is dereferenced at once and must not be null.
std::int32_t install(const std::string &path, io_system *io, drive_number drive, package_record &record,
    language_hook choose_language, variable_hook resolve_variable, progress_hook progress, cancel_hook cancel,
    bool register_only, install_chain &chain, packages *manager) {
    return install_files(
        path, io, drive, record, choose_language, resolve_variable, progress, cancel, register_only, chain, *manager);
}

namespace {

std::int32_t install_files(const std::string &path, io_system *io, drive_number drive, package_record &record,
    const language_hook &choose_language, const variable_hook &resolve_variable, const progress_hook &progress,
    const cancel_hook &cancel, bool register_only, install_chain &chain, packages &manager) {
    constexpr std::int32_t failed = 2;
    const common::host_path package_file(path);
    const std::optional<loader::sis_old> package = loader::parse_sis_old(package_file);
    // The first component name and the first language are read below without another check, so a
    // package lacking either is refused here.
    if (!package || package->component_names.empty() || package->languages.empty()) {
        return failed;
    }
    // Asked before the link is made, while the chain holds only the installations around this one.
    if (!chain.may_enter(package_file, package->header.uid1)) {
        return failed;
    }
    // The link lives until this call returns, so it also covers the embedded packages installed at
    // the end.
    const install_chain::link in_chain(chain, package_file, package->header.uid1);
    if (!chain.take_package(shown(package->component_names.front()))) {
        return install_too_many_packages;
    }

    record.uid = package->header.uid1;
    record.package_name = package->component_names.front();
    record.vendor_name = u"Unknown";
    // A bit mask with one bit per drive: drive 2 gives 4.
    record.drives = 1u << drive;
    record.install_type = install_type_installation;
    record.languages = package->languages;
    // The two flags are opposites: a register-only package is marked as in ROM and not removable,
    // and uninstall_package refuses it on either ground.
    record.in_rom = register_only ? 1 : 0;
    record.removable = register_only ? 0 : 1;

    std::uint32_t language = package->languages.front();
    std::size_t language_index = 0;
    // The hook is asked only when there is a real choice; otherwise the single language stands.
    if (package->languages.size() > 1 && choose_language) {
        const std::vector<std::int32_t> codes(package->languages.begin(), package->languages.end());
        language = static_cast<std::uint32_t>(choose_language(codes.data(), static_cast<std::int32_t>(codes.size())));
        const auto found = std::find(package->languages.begin(), package->languages.end(), language);
        // The index selects the entry in multi-language files: with languages {1, 3, 5}, the
        // answer 3 gives 1. An answer outside the list uses entry 0, while the conditions still
        // see the code that was answered.
        language_index = found == package->languages.end() ? 0 : static_cast<std::size_t>(found - package->languages.begin());
    }

    std::vector<const loader::sis_old_file *> files;
    // Must follow the language choice, because conditions may test the language attribute.
    collect_files(package->root, files, io, resolve_variable, language);
    // A package whose conditions select nothing still succeeds, and a full progress is reported so
    // that the caller sees it end.
    if (files.empty()) {
        if (progress) {
            progress(1, 1);
        }
        return 0;
    }
    // One state serves all files of this package, so progress runs over their sum. Each embedded
    // package makes its own when its turn comes.
    extraction_state state;
    state.progress = &progress;
    state.cancel = &cancel;
    for (const loader::sis_old_file *file : files) {
        if (const loader::sis_old_file_entry *entry = entry_of(*file, language_index)) {
            state.total += entry->uncompressed_length;
        }
    }
    // What the files declare must fit before the first is written: at their lengths once
    // inflated (a first-generation file declares none: its stored length, and the rest is
    // taken as it comes), on the drives they go to.
    const auto installs = [](const loader::sis_old_file &file) {
        return file.file_type == loader::sis_old_file_plain || file.file_type == loader::sis_old_file_embedded_package;
    };
    // Each file's destination, worked out (and logged when it is refused) once.
    std::vector<std::optional<common::guest_path>> destinations(files.size());
    if (!register_only) {
        install_chain::space_plan plan(io);
        for (std::size_t i = 0; i < files.size(); i++) {
            if (!installs(*files[i])) {
                continue;
            }
            destinations[i] = destination_of(*files[i], drive);
            const loader::sis_old_file_entry *entry = entry_of(*files[i], language_index);
            const std::optional<common::guest_path> &target = destinations[i];
            if (!target || !entry) {
                continue;
            }
            // The larger length is taken because either may be the smaller: a file stored as 700
            // bytes that declares 0 once inflated is planned at 700.
            plan.add_to_drive(target->text()[0], std::max(entry->uncompressed_length, entry->length));
        }
        if (!chain.reserve(plan, shown(package->component_names.front()))) {
            return install_disk_full;
        }
        // The files it writes may not lie in the installer's folders or belong to another
        // package; the embedded packages go to the installer's own temporary files.
        package_record claims;
        // The claim carries this package's UID, so the manager knows who is asking when it
        // compares the targets with those of other packages.
        claims.uid = package->header.uid1;
        claims.package_name = package->component_names.front();
        for (std::size_t i = 0; i < files.size(); i++) {
            if (destinations[i] && files[i]->file_type == loader::sis_old_file_plain) {
                append_description(claims, *destinations[i], 0);
            }
        }
        // A refusal of 1 isn't among the answers install gives, so it becomes 2; other codes pass
        // through.
        if (const std::int32_t refused = manager.may_claim({&claims}, cancel)) {
            return refused == 1 ? failed : refused;
        }
    }

    install_transaction &transaction = *manager.transaction();
    // Each file's staged file, the files of one folder together.
    std::vector<std::optional<common::host_path>> staged(files.size());
    // The pointers lead into destinations, which must not be resized while they are in use.
    // staged_files maps a position in targets back to one in files: if files 0, 2 and 5 are
    // staged, k = 1 means file 2.
    std::vector<const common::guest_path *> targets;
    std::vector<std::size_t> staged_files;
    for (std::size_t i = 0; i < files.size() && !register_only; i++) {
        if (destinations[i] && files[i]->file_type == loader::sis_old_file_plain && entry_of(*files[i], language_index)) {
            targets.push_back(&*destinations[i]);
            staged_files.push_back(i);
        }
    }
    for (const std::size_t k : folder_order(targets)) {
        const std::size_t i = staged_files[k];
        if (cancel && cancel()) {
            return failed;
        }
        const common::guest_path &target = *destinations[i];
        const std::optional<std::string> host = io->host_path_of(target);
        // Compared as host paths, because a guest target can map onto the host file of a package
        // that is still being read.
        if (host && chain.holds_path(common::host_path(*host))) {
            LOG_ERROR(packages, "SIS would overwrite a package being installed, not extracting: {}", target.string());
            return failed;
        }
        // A target that can't be staged ends the installation, whereas a refused destination only
        // drops its file.
        staged[i] = host ? transaction.stage(target, common::host_path(*host)) : std::nullopt;
        if (!staged[i]) {
            LOG_ERROR(packages, "Unable to open {} to install a file into it", target.string());
            return failed;
        }
    }

    common::ro_std_file_stream stream(package_file);
    std::vector<std::string> embedded;
    // Goes through the files in package order again, not in folder order, so the record lists them
    // as the package does.
    for (std::size_t i = 0; i < files.size(); i++) {
        const loader::sis_old_file *file = files[i];
        if (cancel && cancel()) {
            return failed;
        }
        if (!installs(*file)) {
            continue;
        }
        const loader::sis_old_file_entry *entry = entry_of(*file, language_index);
        if (register_only) {
            // The package lies on the drive already: its destinations are recorded as it gives them.
            if (const std::optional<common::guest_path> target = package_path(file->destination)) {
                append_description(record, *target, file->entries.empty() ? 0 : file->entries.front().uncompressed_length);
            }
            continue;
        }
        const std::optional<common::guest_path> &target = destinations[i];
        if (!target || !entry) {
            continue;
        }
        // An embedded package is a file of the installation's own until it is installed.
        std::optional<common::host_path> host = staged[i];
        if (file->file_type == loader::sis_old_file_embedded_package) {
            host = transaction.scratch(common::guest_path(temporary_folder));
        }
        std::FILE *out = host ? common::open_c_file(*host, "wb") : nullptr;
        if (!out) {
            LOG_ERROR(packages, "Unable to open {} to install a file into it", target->string());
            return failed;
        }
        LOG_TRACE(packages, "Installing file {}", target->string());
        // The file is written no longer than the package says it is (the first generation
        // records no length once inflated: no longer than a memory card holds): data that
        // inflates past that is corrupt, and the installation rolls back.
        const std::uint64_t longest = package->generation == 2 ? entry->uncompressed_length : max_first_generation_file;
        const extraction_source source{entry->offset, entry->length,
            (package->header.options & loader::sis_old_option_stored) == 0, longest, true};
        // What the plan took for the file; bytes past it are taken as they come.
        const std::uint64_t planned = std::max(entry->uncompressed_length, entry->length);
        const common::host_path folder = host->file_directory();
        bool disk_full = false;
        std::uint64_t taken = 0;
        const extraction_sink sink = [&](const std::uint8_t *bytes, std::size_t size) {
            // Counts only the part of this chunk beyond the plan. With 100 planned and 90 taken, a
            // chunk of 30 gives 120 - 100 = 20; the next chunk of 30 gives 150 - 120 = 30.
            const std::uint64_t past_plan = taken + size > planned ? taken + size - std::max(taken, planned) : 0;
            taken += size;
            if ((past_plan && !chain.reserve_more(past_plan, target->string(), target->text()[0]))
                || !chain.watch_space(size, folder)) {
                disk_full = true;
                return false;
            }
            // Cleared first so that an ENOSPC left by an earlier call isn't mistaken for the cause
            // of this failure.
            errno = 0;
            if (std::fwrite(bytes, 1, size, out) != size) {
                disk_full = errno == ENOSPC || errno == EDQUOT;
                return false;
            }
            return true;
        };
        std::uint64_t produced = 0;
        const extraction_result result = extract_data(stream, source, sink, state, produced);
        errno = 0;
        // fwrite may only have filled the buffer, so a full disk can first show here. Flushing
        // apart from closing lets errno be read for exactly this step.
        const bool flushed = std::fflush(out) == 0;
        disk_full = disk_full || (!flushed && (errno == ENOSPC || errno == EDQUOT));
        // fclose stands first in the expression so that the file is closed even when the flush
        // failed.
        const bool closed = std::fclose(out) == 0 && flushed;
        if (result != extraction_result::done || !closed) {
            if (result == extraction_result::write_failed || (result == extraction_result::done && !closed)) {
                LOG_ERROR(packages, "Unable to write all of {}", target->string());
            }
            return disk_full ? install_disk_full : failed;
        }
        if (file->file_type == loader::sis_old_file_embedded_package) {
            // Only queued here: the outer files are all extracted before the first embedded
            // package is opened. Register-only runs never get this far, so their queue stays
            // empty.
            embedded.push_back(host->string());
        }
        append_description(record, *target, entry->length);
    }
    for (const std::string &inner : embedded) {
        // The first embedded package to fail ends the whole installation with its own answer, and
        // the remaining ones are not tried.
        if (const std::int32_t inner_failed = install_files(inner, io, drive, record, choose_language,
                resolve_variable, progress, cancel, register_only, chain, manager);
            inner_failed != 0) {
            return inner_failed;
        }
        // Removed only after the inner call has returned, when its stream on the file is gone.
        common::remove(common::host_path(inner));
    }
    return 0;
}

} // namespace

} // namespace ulmaro::manager::sis_v1_installer

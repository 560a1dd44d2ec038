#pragma once

// Runs the install script of one SISX package: chooses the language, walks the install blocks
// under their conditions and registers the files of each controller in a new package record,
// asks its questions through hooks, then extracts the chosen files onto the drives and completes
// the record. Nothing is written before the walk is done, and then only when everything the
// installation will write (its files at the sizes their data declares, its registry and
// controller files) fits what the installation may write and the drives' free space, and no file
// it claims lies in the installer's folders or belongs to another package. Files are written to
// the staged files of the package manager's transaction, which moves them into place once the
// whole installation is done, or drops them when it fails. Package options are never asked
// about, and every "!" drive is the install drive given at creation. The cancel hook is asked
// at every file of every step.
//
// The interpreter does not own the parsed package, its stream or the file system; they must
// outlive it.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"
#include "package/extraction.h"
#include "package/package_record.h"
#include "vfs/vfs.h"

namespace ulmaro {
class io_system;
namespace common {
class ro_stream;
}
namespace loader {
struct sis_controller;
struct sis_data;
struct sis_expression;
struct sis_file_des;
struct sis_install_block;
struct sis_compressed;
} // namespace loader
} // namespace ulmaro

namespace ulmaro::manager {

class packages;

// A file queued for extraction.
struct sis_pending_file {
    // The target with a leading "!:" resolved; empty when the package gave none, and its data
    // then goes nowhere.
    common::guest_path target;
    // The target's host path, and the staged file its data is written to; filled before
    // extraction.
    std::string host_path;
    std::string staged_path;
    std::uint32_t data_unit_index = 0;
    std::uint32_t file_index = 0;
};

class sis_script_interpreter {
public:
    // Condition attributes the interpreter answers itself.
    static constexpr std::int32_t attribute_language = 0x1000;
    // The most of a text file shown at installation that is read, for a dialog; the rest is cut.
    static constexpr std::size_t max_text_bytes = 32 * 1024;
    // The most texts one package shows (real ones show one or two: a licence, a note); one
    // showing more is refused, since each costs a read and a question however small it is.
    static constexpr std::size_t max_texts = 256;

    // A text to show and whether it only asks to go on -> yes or go on.
    using show_text_hook = std::function<bool(const char *text, bool continue_only)>;
    // The controller's languages -> the chosen one; 0xFFFF in the low 16 bits abandons.
    using choose_language_hook = std::function<std::int32_t(const std::int32_t *languages, std::int32_t count)>;
    // A condition attribute -> its value.
    using resolve_variable_hook = std::function<std::int32_t(std::int32_t attribute)>;

    sis_script_interpreter(common::ro_stream *stream, io_system *io, packages *manager,
        loader::sis_controller *main_controller, loader::sis_data *data, drive_number install_drive);

    // The installed package's record, or none when the installation failed or was abandoned.
    std::optional<package_record> interpret(progress_hook progress, cancel_hook cancel);

    // A condition's value; -1 (true) for what cannot be computed.
    std::int32_t evaluate_expression(const loader::sis_expression *expression);
    // The value of a variable (15) or number (16) node.
    std::int32_t primitive_value(const loader::sis_expression &expression);

    // The data of a file, inflated, up to max_bytes (cut set when there was more); empty when the
    // indexes name no file data.
    std::vector<std::uint8_t> read_file_data(std::uint32_t file_index, std::uint16_t data_unit_index,
        std::size_t max_bytes = max_text_bytes, bool *cut = nullptr);
    // Writes a file's data to the host path (nowhere when it is empty). False when the indexes
    // name no file data, the file cannot be written, the data does not read or inflate to its
    // stated size, the disk fills or the installation was cancelled.
    bool extract_file(const std::string &host_path, std::uint32_t file_index, std::uint16_t data_unit_index);

    // What the package installer answers for an installation that gave no record: 1, or
    // install_too_many_packages, install_registry_too_large or install_disk_full
    // (package/packages.h).
    std::int32_t failure = 1;

    // Extracted files that are packages themselves (their staged files), in extraction order,
    // for the caller to install next.
    std::vector<std::string> smartinstaller_paths;

    show_text_hook show_text;
    choose_language_hook choose_language;
    resolve_variable_hook resolve_variable;

private:
    bool interpret_controller(loader::sis_controller &controller, package_record &record, std::uint16_t data_base);
    bool interpret_install_block(const loader::sis_install_block &block, package_record &record,
        std::uint16_t data_unit_index, bool conditional);
    // Shows a text file; false when its answer abandons the installation.
    bool show_text_file(const loader::sis_file_des &file, std::uint16_t data_unit_index);
    void register_file_description(const loader::sis_file_des &file, const common::guest_path &target,
        package_record &record);
    common::guest_path resolve_install_target(const std::u16string &target) const;
    common::guest_path resolve_drive_prefix(const common::guest_path &target) const;
    std::uint32_t read_secure_id(const common::guest_path &target);
    // Before extraction, the secure ids of the files with capabilities, from the files on the
    // drive; after it, those of executables and libraries still without one, from the files the
    // installation wrote. Then the record's list of its executables' secure ids.
    void read_secure_ids(const std::vector<package_record *> &tree, bool extracted);
    // What the walk leaves for a file whose secure id is read once it is done.
    static constexpr std::uint32_t sid_to_read = 0xFFFFFFFF;
    void collect_embedded_packages(package_record &record);
    // Visits the pending files that have a target, those of one folder together, asking the
    // cancel hook at each; false when the hook or a visit answers so.
    template <typename Visit>
    bool each_target(Visit visit);
    // Resolves the pending files' host paths, the files of one folder together; false, with a
    // log line, when one has none or would overwrite a package being installed.
    bool resolve_host_paths();
    // Gives each pending file its staged file; false when one cannot be staged.
    bool stage_files();
    bool cancelled() const { return cancel && cancel(); }
    // Whether the record tree's registry entries can be written and read back, and everything
    // the installation writes fits; false with failure set, and a log line, when not.
    bool records_fit(package_record &record);
    bool space_fits(const package_record &record);
    // The bytes a file's data inflates or is stored to.
    std::uint64_t data_size(const sis_pending_file &pending) const;
    // The compressed field of a file's data; none, with a log line, when the indexes are outside
    // the package.
    const loader::sis_compressed *file_data(std::uint32_t file_index, std::uint16_t data_unit_index) const;
    bool has_data_units() const;

    loader::sis_controller *main_controller;
    loader::sis_data *data;
    std::deque<loader::sis_controller *> controller_stack;
    std::vector<sis_pending_file> pending_files;
    extraction_state extraction;
    progress_hook progress;
    cancel_hook cancel;
    drive_number install_drive;
    common::ro_stream *stream;
    io_system *io;
    packages *manager;
    bool skip_next_install = false;
    // Set when an extraction stopped because the disk filled.
    bool disk_full = false;
    std::size_t texts_shown = 0;
    // What the record tree's registry and controller files take, once measured.
    std::uint64_t registry_bytes = 0;
};

} // namespace ulmaro::manager

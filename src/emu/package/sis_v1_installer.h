#pragma once

// Installs an older-format SIS package onto one drive and describes it in a package record:
// picks the language, evaluates the conditions, checks that the files it writes are its to
// write, extracts the chosen files into the package manager's transaction (which puts them in
// place once the whole installation is done, or drops them when it fails or is cancelled), and
// installs embedded packages after every other file. Register-only installations write nothing
// and record the destinations as the package gives them. It keeps no state between calls.

#include <cstdint>
#include <string>
#include <vector>

#include "package/extraction.h"
#include "package/package_record.h"
#include "system/components.h"
#include "vfs/vfs.h"

namespace ulmaro {
class io_system;
namespace loader {
struct sis_old_block;
struct sis_old_expression;
struct sis_old_file;
} // namespace loader
} // namespace ulmaro

namespace ulmaro::manager {

class install_chain;
class packages;

namespace sis_v1_installer {

// Where embedded packages are extracted before they are installed, whatever the drive.
inline constexpr char16_t temporary_folder[] = u"E:\\system\\install\\temp\\";
inline constexpr std::uint32_t attribute_language = 0x1000;

using language_hook = packages_port::language_hook;
using variable_hook = packages_port::device_value_hook;

// 0 when the package installed, else what the package installer answers (2, or
// install_disk_full, install_too_many_packages or install_not_permitted); the record holds what
// it installed (embedded packages fill the same record). The chain holds the installations under
// way around this one; the manager's transaction, which must be under way, takes its files.
std::int32_t install(const std::string &path, io_system *io, drive_number drive, package_record &record,
    language_hook choose_language, variable_hook resolve_variable, progress_hook progress, cancel_hook cancel,
    bool register_only, install_chain &chain, packages *manager);

std::uint32_t evaluate_expression(const loader::sis_old_expression *expression, io_system *io,
    const variable_hook &resolve_variable, std::uint32_t language);
// True without an expression.
bool condition_holds(const loader::sis_old_expression *expression, io_system *io,
    const variable_hook &resolve_variable, std::uint32_t language);
// Appends the files that the block's conditions select, in order.
void collect_files(const loader::sis_old_block &block, std::vector<const loader::sis_old_file *> &files,
    io_system *io, const variable_hook &resolve_variable, std::uint32_t language);
std::uint32_t resolve_attribute(std::uint32_t attribute, const variable_hook &resolve_variable, std::uint32_t language);

} // namespace sis_v1_installer

} // namespace ulmaro::manager

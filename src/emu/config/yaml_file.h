#pragma once

// Whole-file reads and writes of the configuration's YAML files.

#include "common/host_fs.h"
#include "common/path.h"

#include <optional>
#include <string>

namespace ulmaro::config {

// The whole content of a file, or nothing when it cannot be opened or read.
using common::read_whole_file;

// Replaces the file's content with the text, creating it when missing. With `owner_only` the
// file is restricted to mode 0600 before anything is written, and left untouched when that
// fails. False when the file cannot be opened, restricted or written.
bool write_whole_file(const common::host_path &path, const std::string &text, bool owner_only = false);

} // namespace ulmaro::config

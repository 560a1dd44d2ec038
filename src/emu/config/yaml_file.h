#pragma once

// Whole-file writes of the configuration's YAML files (common::read_whole_file reads them).

#include "common/path.h"

#include <string>

namespace ulmaro::config {

// Replaces the file's content with the text, creating it when missing. With `owner_only` the
// file is restricted to mode 0600 before anything is written, and left untouched when that
// fails. False when the file cannot be opened, restricted or written.
bool write_whole_file(const common::host_path &path, const std::string &text, bool owner_only = false);

} // namespace ulmaro::config

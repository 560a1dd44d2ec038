#pragma once

// Whole-file writes of the configuration's YAML files (common::read_whole_file reads them).

#include "common/path.h"

#include <string>

namespace ulmaro::config {

// Replaces the file's content with the text, creating it when missing. The text goes to a new
// file beside it, which then takes its place, so a failed save (a full disk) leaves the old
// file whole. The new file gets mode 0600 with `owner_only` (before anything is written to
// it), else the replaced file's mode. False with a log line when anything fails.
bool write_whole_file(const common::host_path &path, const std::string &text, bool owner_only = false);

} // namespace ulmaro::config

#pragma once

// The journals of what the system copies all or nothing onto the drives and into the data folder
// (game cards, N-Gage 2.0 files, firmware; common/file_transaction.h): files of the data folder's
// "journals" folder (common::journal_path), one for each kind of copy, which the next start
// finishes or undoes. The package installer keeps its own there too, one for each registry drive.

#include <vector>

#include "common/path.h"

namespace ulmaro {

inline constexpr const char *game_card_journal = "game_card";
inline constexpr const char *ngage2_journal = "ngage2";
inline constexpr const char *firmware_journal = "firmware";

// Finishes or undoes what every journal of the data folder describes, with a log line for each;
// every name a journal records must lie in the data folder or below one of the other roots.
void recover_journals(const common::host_path &data_folder, const std::vector<common::host_path> &roots);

} // namespace ulmaro

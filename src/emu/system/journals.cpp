/*
 * Deals at start with copies that an earlier run left unfinished. For each kind of copy the
 * journal's path is derived from the data folder and handed to file_transaction::recover, which
 * does the work and answers what it found; the switch turns that answer into a log line.
 */
#include "system/journals.h"

#include "common/file_transaction.h"
#include "common/log.h"

namespace ulmaro {

void recover_journals(const common::host_path &data_folder, const std::vector<common::host_path> &roots) {
    std::vector<common::host_path> all = roots;
    // The data folder is a permitted root too, besides those the caller names.
    all.push_back(data_folder);
    // A kind of copy missing from this list is not recovered here, so a new journal name has to be
    // added.
    for (const char *name : {game_card_journal, ngage2_journal, firmware_journal}) {
        const common::host_path journal = common::journal_path(data_folder, name);
        switch (common::file_transaction::recover(journal, all)) {
        case common::file_transaction::recovery::none:
            break;
        case common::file_transaction::recovery::damaged:
            LOG_ERROR(system, "The copy journal {} is damaged; it is deleted", journal.string());
            break;
        case common::file_transaction::recovery::foreign:
            LOG_ERROR(system, "The copy journal {} names what its copy did not make; it is deleted and nothing it "
                              "names is touched",
                journal.string());
            break;
        case common::file_transaction::recovery::undone:
            LOG_WARN(system, "A copy ({}) was cut short: what it copied is removed again", name);
            break;
        case common::file_transaction::recovery::finished:
            LOG_WARN(system, "A copy ({}) was cut short once its files were in place: finishing it", name);
            break;
        case common::file_transaction::recovery::kept:
            LOG_ERROR(system, "A copy ({}) was cut short and cannot be undone yet; the next start tries again", name);
            break;
        case common::file_transaction::recovery::blocked:
            LOG_ERROR(system, "{} cannot be removed: remove it, or no {} copy can be made", journal.string(), name);
            break;
        }
    }
}

} // namespace ulmaro

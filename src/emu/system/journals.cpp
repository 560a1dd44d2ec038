#include "system/journals.h"

#include "common/file_transaction.h"
#include "common/log.h"

namespace ulmaro {

namespace {

constexpr const char *journals_folder = "journals/";

} // namespace

common::host_path journal_path(const common::host_path &data_folder, const char *name) {
    return data_folder / common::host_path(journals_folder) / common::host_path(name);
}

void recover_journals(const common::host_path &data_folder, const std::vector<common::host_path> &roots) {
    std::vector<common::host_path> all = roots;
    all.push_back(data_folder);
    for (const char *name : {game_card_journal, ngage2_journal, firmware_journal}) {
        const common::host_path journal = journal_path(data_folder, name);
        switch (common::file_transaction::recover(journal, all)) {
        case common::file_transaction::recovery::none:
            break;
        case common::file_transaction::recovery::damaged:
            LOG_ERROR(system, "The copy journal {} is damaged; it is deleted", journal.string());
            break;
        case common::file_transaction::recovery::foreign:
            LOG_ERROR(system, "The copy journal {} names files outside the drives and the data folder; it is deleted",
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
        }
    }
}

} // namespace ulmaro

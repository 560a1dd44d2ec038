/*
 * Builds, from a central repository, a sorted list of application UIDs that have an icon
 * configured for one language, and answers membership questions against it. The first question
 * triggers the scan, which follows values that are themselves keys: a top-level entry names an
 * application entry, and its neighbours name language entries. The outcome is kept for the life of
 * the object, even when the repository could not be loaded, so later repository changes are not
 * seen.
 */
#include "services/ui/skin/icon_config.h"

#include <algorithm>

#include "services/centralrepo/central_repo_server.h"

namespace ulmaro::epoc {

namespace {

using service::central_repo_entry;
using service::central_repo_entry_type;

// As both key and mask this selects entries whose low 24 bits are all ones, whatever the top byte,
// such as 0x05FFFFFF.
constexpr std::uint32_t first_level_mask = 0xFFFFFF;
constexpr std::uint32_t language_reference_mask = 0xFF000000;
constexpr std::uint32_t language_entry_tag = 2;

} // namespace

akn_skin_icon_config_list::akn_skin_icon_config_list(service::central_repo_server *server, device_manager *devices,
    io_system *io, std::int32_t language)
    : server(server)
    , io(io)
    , devices(devices)
    , language(language) {}

void akn_skin_icon_config_list::build() {
    // Set before anything can fail, so a missing server or repository leaves an empty list for
    // good and check() answers -1 without trying again.
    built = true;
    service::central_repo *repo = server ? server->load_repo_with_lookup(io, devices, skin_icon_config_repository)
                                         : nullptr;
    if (!repo) {
        return;
    }
    // Keys, not entry pointers: the pointers stay valid only until the repository changes.
    const auto integer_value = [repo](std::uint32_t key, std::int32_t &value) {
        const central_repo_entry *entry = repo->find_entry(key);
        if (!entry || entry->data.etype != central_repo_entry_type::integer) {
            return false;
        }
        value = entry->data.intd;
        return true;
    };
    std::vector<central_repo_entry *> first_level;
    repo->query_entries(first_level_mask, first_level_mask, first_level, central_repo_entry_type::integer);
    std::vector<std::uint32_t> application_keys;
    for (const central_repo_entry *entry : first_level) {
        application_keys.push_back(static_cast<std::uint32_t>(entry->data.intd));
    }
    for (const std::uint32_t x : application_keys) {
        std::int32_t application = 0;
        // A key that leads to no integer entry ends the whole scan, not just this application;
        // UIDs gathered before it are kept.
        if (!integer_value(x, application)) {
            break;
        }
        std::vector<central_repo_entry *> references;
        repo->query_entries(x, language_reference_mask, references, central_repo_entry_type::integer);
        bool stop = false;
        for (const central_repo_entry *reference : references) {
            const auto y = static_cast<std::uint32_t>(reference->data.intd);
            // A value counts as a language reference only when its upper half is exactly 2. For
            // example 0x0002001F passes, and its low half gives language 31; the same number is
            // then looked up as a key, whose value must be above zero.
            if (y >> 16 != language_entry_tag) {
                continue;
            }
            std::int32_t configured = 0;
            if (!integer_value(y, configured)) {
                stop = true;
                break;
            }
            if (configured > 0 && static_cast<std::int32_t>(y & 0xFFFF) == language) {
                uids.push_back(static_cast<std::uint32_t>(application));
            }
        }
        if (stop) {
            break;
        }
    }
    // check() uses a binary search, which needs this order. Duplicates do no harm there.
    std::sort(uids.begin(), uids.end());
}

std::int32_t akn_skin_icon_config_list::check(std::uint32_t uid) {
    if (!built) {
        build();
    }
    if (uids.empty()) {
        return -1;
    }
    return std::binary_search(uids.begin(), uids.end(), uid) ? 1 : 0;
}

} // namespace ulmaro::epoc

/*
 * Reads and changes settings inside loaded central repository objects, converting text between
 * UTF-16 units and the byte strings the entries hold. The repository is loaded on the first get or
 * set, changes stay in that loaded object, and flush has it write them out. The input language
 * function stands apart: it works on whichever repository it is given and checks the uid itself.
 */
#include "services/ui/cap/coestorage.h"

#include "common/log.h"
#include "services/centralrepo/central_repo_server.h"

namespace ulmaro::service {

namespace {

// The low byte goes first: 0x20AC is stored as AC 20. The reading loop in get_default_fep_id
// relies on this order.
std::string text_bytes(const std::u16string &text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

} // namespace

coe_storage::coe_storage(central_repo_server &server, io_system *io, device_manager *devices)
    : server(server)
    , devices(devices)
    , io(io) {}

central_repo *coe_storage::get_repository() {
    if (!repository) {
        repository = server.load_repo_with_lookup(io, devices, coe_storage_repository_uid);
    }
    return repository;
}

std::optional<std::u16string> coe_storage::get_default_fep_id() {
    central_repo *repo = get_repository();
    const central_repo_entry *entry = repo ? repo->find_entry(coe_default_fep_id_key) : nullptr;
    if (!entry || entry->data.etype != central_repo_entry_type::string) {
        return std::nullopt;
    }
    const std::string &bytes = entry->data.strd;
    // Halving the size ignores an odd last byte: 5 bytes give 2 units.
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); i++) {
        // Without the casts to unsigned bytes, a char of 0x80 or more could be sign-extended and
        // spoil the other half of the unit.
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                        static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return text;
}

void coe_storage::set_default_fep_id(const std::u16string &id) {
    central_repo *repo = get_repository();
    if (repo) {
        central_repo_entry *entry = repo->find_entry(coe_default_fep_id_key);
        // Only a string entry is overwritten in place; anything else goes on to add_new_entry, and
        // its refusal ends in the warning.
        if (entry && entry->data.etype == central_repo_entry_type::string) {
            entry->data.strd = text_bytes(id);
            return;
        }
        central_repo_entry_variant value;
        value.etype = central_repo_entry_type::string;
        value.strd = text_bytes(id);
        if (repo->add_new_entry(coe_default_fep_id_key, value)) {
            return;
        }
    }
    LOG_WARN(service_ui, "Unable to add default fepid entry to cenrep");
}

void coe_storage::flush() {
    // Tests the kept pointer rather than calling get_repository, so that saving never triggers a
    // load.
    if (repository) {
        repository->write_changes(io, devices);
    }
}

void apply_system_language(central_repo &repo, std::int32_t language) {
    if (repo.uid != input_language_repository_uid) {
        return;
    }
    central_repo_entry *entry = repo.find_entry(input_language_key);
    // A value other than 0 counts as already chosen and is kept.
    if (!entry || entry->data.etype != central_repo_entry_type::integer || entry->data.intd != 0) {
        return;
    }
    entry->data.intd = language == 10 ? 1 : language;
}

} // namespace ulmaro::service

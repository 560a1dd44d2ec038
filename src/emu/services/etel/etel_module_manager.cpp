#include "services/etel/etel_module_manager.h"

#include <algorithm>

#include "common/cvt.h"
#include "common/log.h"
#include "common/path.h"
#include "common/strings.h"

namespace ulmaro::service {

void etel_phone::initialise() {
    status[1] = 0;
    network_mode = 2;
    network_status = 1;
    network_band = 0;
}

std::string etel_phone::name() const {
    return common::utf16_to_utf8_replacing(info.name.text());
}

std::string etel_module_manager::normalise_module_name(const std::string &name) {
    return common::lowercase_string(common::replace_extension(common::filename(name), ""));
}

void etel_module_manager::create_phone(epocver version, const std::string &normalised) {
    etel_phone_info info;
    info.name.assign(version == epocu6 || version == epoc6 ? u"Calypso" : u"DefaultPhone");
    info.line_count = static_cast<std::uint32_t>(std::size(etel_default_lines));
    auto phone = std::make_shared<etel_phone>(info);
    for (const etel_line_spec &spec : etel_default_lines) {
        phone->lines.push_back(std::make_shared<etel_line>(spec.name, spec.caps));
    }
    entry_list.push_back({normalised, phone});
    for (const std::shared_ptr<etel_line> &line : phone->lines) {
        entry_list.push_back({line->name, line});
    }
}

bool etel_module_manager::load_tsy(epocver version, std::uint64_t client, const std::string &module_name) {
    const std::string normalised = normalise_module_name(module_name);
    auto found = std::find_if(module_list.begin(), module_list.end(),
        [&](const etel_module &module) { return module.name == normalised; });
    if (found != module_list.end() && !found->clients.empty()) {
        const auto at = std::lower_bound(found->clients.begin(), found->clients.end(), client);
        if (at == found->clients.end() || *at != client) {
            found->clients.insert(at, client);
        }
        return true;
    }
    LOG_TRACE(service_etel, "Loading TSY temporary stubbed with module name {}", module_name);
    create_phone(version, normalised);
    // A record emptied by the last unload of this name gets its phone again; otherwise the
    // first free record is reused.
    if (found == module_list.end()) {
        found = std::find_if(module_list.begin(), module_list.end(),
            [](const etel_module &module) { return module.clients.empty(); });
    }
    if (found == module_list.end()) {
        module_list.push_back({normalised, {client}});
    } else {
        *found = {normalised, {client}};
    }
    return true;
}

bool etel_module_manager::unload_tsy(std::uint64_t client, const std::string &module_name) {
    const std::string normalised = normalise_module_name(module_name);
    const auto found = std::find_if(module_list.begin(), module_list.end(),
        [&](const etel_module &module) { return module.name == normalised; });
    if (found == module_list.end()) {
        return false;
    }
    const auto at = std::lower_bound(found->clients.begin(), found->clients.end(), client);
    if (at == found->clients.end() || *at != client) {
        return false;
    }
    found->clients.erase(at);
    if (found->clients.empty()) {
        std::erase_if(entry_list, [&](const etel_module_entry &entry) {
            return entry.entity->type() == etel_entity_type::phone && common::lowercase_string(entry.name) == normalised;
        });
    }
    return true;
}

void etel_module_manager::remove_client(std::uint64_t client) {
    std::vector<std::string> names;
    for (const etel_module &module : module_list) {
        if (std::binary_search(module.clients.begin(), module.clients.end(), client)) {
            names.push_back(module.name);
        }
    }
    for (const std::string &name : names) {
        unload_tsy(client, name);
    }
}

std::optional<std::size_t> etel_module_manager::get_entry_real_index(std::int32_t index, etel_entity_type kind) const {
    if (index < 0) {
        return std::nullopt;
    }
    std::int32_t seen = 0;
    for (std::size_t i = 0; i < entry_list.size(); i++) {
        if (entry_list[i].entity->type() == kind && seen++ == index) {
            return i;
        }
    }
    return std::nullopt;
}

const etel_module_entry *etel_module_manager::get_entry(std::size_t position) const {
    return position < entry_list.size() ? &entry_list[position] : nullptr;
}

std::size_t etel_module_manager::count_entries_of_type(etel_entity_type kind) const {
    return static_cast<std::size_t>(std::count_if(entry_list.begin(), entry_list.end(),
        [kind](const etel_module_entry &entry) { return entry.entity->type() == kind; }));
}

std::shared_ptr<etel_phone> etel_module_manager::find_phone_by_name(const std::string &name) const {
    for (const etel_module_entry &entry : entry_list) {
        if (entry.entity->type() != etel_entity_type::phone) {
            continue;
        }
        auto phone = std::static_pointer_cast<etel_phone>(entry.entity);
        if (phone->name() == name) {
            return phone;
        }
    }
    return nullptr;
}

} // namespace ulmaro::service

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

std::size_t etel_module_manager::group_position(std::uint64_t sequence) const {
    return static_cast<std::size_t>(
        std::lower_bound(group_sequences.begin(), group_sequences.end(), sequence) - group_sequences.begin());
}

void etel_module_manager::create_phone(epocver version, const std::string &normalised) {
    etel_phone_info info;
    info.name.assign(version == epocu6 || version == epoc6 ? u"Calypso" : u"DefaultPhone");
    info.line_count = static_cast<std::uint32_t>(std::size(etel_default_lines));
    auto phone = std::make_shared<etel_phone>(info);
    for (const etel_line_spec &spec : etel_default_lines) {
        phone->lines.push_back(std::make_shared<etel_line>(spec.name, spec.caps));
    }
    const std::uint64_t sequence = ++last_sequence;
    group_sequences.push_back(sequence);
    group_of_module[normalised] = sequence;
    phones_by_name[phone->name()].insert(sequence);
    entry_list.push_back({normalised, phone});
    for (const std::shared_ptr<etel_line> &line : phone->lines) {
        entry_list.push_back({line->name, line});
    }
}

void etel_module_manager::remove_phone(const std::string &normalised) {
    const auto group = group_of_module.find(normalised);
    if (group == group_of_module.end()) {
        return;
    }
    const std::size_t position = group_position(group->second);
    const std::string phone_name = static_cast<const etel_phone &>(*entry_list[position * group_size].entity).name();
    const auto named = phones_by_name.find(phone_name);
    if (named != phones_by_name.end()) {
        named->second.erase(group->second);
        if (named->second.empty()) {
            phones_by_name.erase(named);
        }
    }
    const auto first = entry_list.begin() + static_cast<std::ptrdiff_t>(position * group_size);
    entry_list.erase(first, first + static_cast<std::ptrdiff_t>(group_size));
    group_sequences.erase(group_sequences.begin() + static_cast<std::ptrdiff_t>(position));
    group_of_module.erase(group);
}

bool etel_module_manager::load_tsy(epocver version, std::uint64_t client, const std::string &module_name) {
    const std::string normalised = normalise_module_name(module_name);
    std::set<std::string> &loaded = modules_of_client[client];
    if (loaded.contains(normalised)) {
        return true;
    }
    if (loaded.size() >= etel_max_modules_per_client) {
        if (const common::log_turn turn = limit_log.note(client)) {
            LOG_WARN(service_etel, "Client 0x{:X} has {} phone modules loaded already: {} is not loaded{}", client,
                etel_max_modules_per_client, module_name, turn.end());
        }
        return false;
    }
    loaded.insert(normalised);
    const auto named = module_index.find(normalised);
    if (named != module_index.end() && !module_list[named->second].clients.empty()) {
        std::vector<std::uint64_t> &clients = module_list[named->second].clients;
        clients.insert(std::lower_bound(clients.begin(), clients.end(), client), client);
        return true;
    }
    LOG_TRACE(service_etel, "Loading TSY temporary stubbed with module name {}", module_name);
    create_phone(version, normalised);
    // A record emptied by the last unload of this name gets its phone again; otherwise the
    // first free record is reused.
    std::size_t record = module_list.size();
    if (named != module_index.end()) {
        record = named->second;
    } else if (!free_records.empty()) {
        record = *free_records.begin();
        module_index.erase(module_list[record].name);
    }
    if (record == module_list.size()) {
        module_list.push_back({normalised, {client}});
    } else {
        module_list[record] = {normalised, {client}};
    }
    free_records.erase(record);
    module_index[normalised] = record;
    return true;
}

bool etel_module_manager::unload_tsy(std::uint64_t client, const std::string &module_name) {
    const std::string normalised = normalise_module_name(module_name);
    const auto named = module_index.find(normalised);
    if (named == module_index.end()) {
        return false;
    }
    std::vector<std::uint64_t> &clients = module_list[named->second].clients;
    const auto at = std::lower_bound(clients.begin(), clients.end(), client);
    if (at == clients.end() || *at != client) {
        return false;
    }
    clients.erase(at);
    const auto loaded = modules_of_client.find(client);
    if (loaded != modules_of_client.end()) {
        loaded->second.erase(normalised);
        if (loaded->second.empty()) {
            modules_of_client.erase(loaded);
        }
    }
    if (clients.empty()) {
        // The module goes with its phone and the phone's lines, as it came.
        remove_phone(normalised);
        free_records.insert(named->second);
    }
    return true;
}

void etel_module_manager::remove_client(std::uint64_t client) {
    limit_log.forget(client);
    const auto loaded = modules_of_client.find(client);
    if (loaded == modules_of_client.end()) {
        return;
    }
    // In record order, as the records list the client.
    std::vector<std::size_t> records;
    for (const std::string &name : loaded->second) {
        if (const auto named = module_index.find(name); named != module_index.end()) {
            records.push_back(named->second);
        }
    }
    std::sort(records.begin(), records.end());
    for (const std::size_t record : records) {
        unload_tsy(client, module_list[record].name);
    }
}

std::optional<std::size_t> etel_module_manager::get_entry_real_index(std::int32_t index, etel_entity_type kind) const {
    if (index < 0) {
        return std::nullopt;
    }
    const auto wanted = static_cast<std::size_t>(index);
    const std::size_t groups = group_sequences.size();
    if (kind == etel_entity_type::phone) {
        return wanted < groups ? std::optional(wanted * group_size) : std::nullopt;
    }
    const std::size_t lines = group_size - 1;
    if (wanted >= groups * lines) {
        return std::nullopt;
    }
    return wanted / lines * group_size + 1 + wanted % lines;
}

const etel_module_entry *etel_module_manager::get_entry(std::size_t position) const {
    return position < entry_list.size() ? &entry_list[position] : nullptr;
}

std::size_t etel_module_manager::count_entries_of_type(etel_entity_type kind) const {
    const std::size_t groups = group_sequences.size();
    return kind == etel_entity_type::phone ? groups : groups * (group_size - 1);
}

std::shared_ptr<etel_phone> etel_module_manager::find_phone_by_name(const std::string &name) const {
    const auto named = phones_by_name.find(name);
    if (named == phones_by_name.end() || named->second.empty()) {
        return nullptr;
    }
    const std::size_t position = group_position(*named->second.begin());
    return std::static_pointer_cast<etel_phone>(entry_list[position * group_size].entity);
}

} // namespace ulmaro::service

#pragma once

// The telephony server's phones and lines and the records of the phone modules (TSYs) clients
// have loaded. Loading never reads a file: every new module name yields one fixed phone with
// four lines. Phones and lines are shared: a subsession that still uses a phone or line whose
// module was unloaded keeps it alive, answering as before, until the subsession closes.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/epocver.h"
#include "common/log_limit.h"
#include "services/etel/etel_records.h"

namespace ulmaro::service {

enum class etel_entity_type : std::uint8_t {
    phone = 1,
    line = 2,
};

class etel_entity {
public:
    virtual ~etel_entity() = default;
    virtual etel_entity_type type() const = 0;
};

class etel_line final : public etel_entity {
public:
    etel_line(std::string name, std::uint32_t caps)
        : caps(caps)
        , name(std::move(name)) {}

    etel_entity_type type() const override { return etel_entity_type::line; }

    std::uint32_t status = 1;
    std::uint32_t caps;
    std::string name;
};

class etel_phone final : public etel_entity {
public:
    explicit etel_phone(const etel_phone_info &info)
        : info(info) {}

    etel_entity_type type() const override { return etel_entity_type::phone; }

    // The second status word 0, network mode 2, status 1, band 0.
    void initialise();
    std::string name() const;

    std::uint32_t status[2] = {1, 1};
    etel_phone_info info;
    std::uint32_t network_mode = 0;
    std::uint32_t network_status = 0;
    std::uint32_t network_band = 0;
    std::vector<std::shared_ptr<etel_line>> lines;
};

struct etel_module_entry {
    std::string name;
    std::shared_ptr<etel_entity> entity;
};

struct etel_module {
    std::string name;
    // Sorted ascending; empty for a free record.
    std::vector<std::uint64_t> clients;
};

struct etel_line_spec {
    const char *name;
    std::uint32_t caps;
};
inline constexpr etel_line_spec etel_default_lines[] = {
    {"Voice1", 0x10004},
    {"Voice2", 0x10008},
    {"Data", 0x10001},
    {"Fax", 0x10002},
};

// A client loads one or two phone modules; past this many at once a load is refused.
inline constexpr std::size_t etel_max_modules_per_client = 64;

// The entries come in groups, one per loaded module: its phone, then the phone's four lines, in
// the order the modules were loaded; the last unload of a module removes its group whole. So
// the position of the n-th phone or line follows from n, and a phone is found by its name
// through an index of the groups.
class etel_module_manager {
public:
    // Z:\System\Libs\PHONETSY.TSY, phonetsy.tsy and PhoneTsy all name "phonetsy".
    static std::string normalise_module_name(const std::string &name);

    // The version names the phone; false, changing nothing, when the client has as many modules
    // loaded as it may.
    bool load_tsy(epocver version, std::uint64_t client, const std::string &module_name);
    // False when no module of that name is recorded or the client has not loaded it.
    bool unload_tsy(std::uint64_t client, const std::string &module_name);
    void remove_client(std::uint64_t client);

    // The position of the index-th entry of the kind; none for a negative index or too few.
    std::optional<std::size_t> get_entry_real_index(std::int32_t index, etel_entity_type kind) const;
    const etel_module_entry *get_entry(std::size_t position) const;
    std::size_t count_entries_of_type(etel_entity_type kind) const;
    // The first phone whose name equals the name byte for byte.
    std::shared_ptr<etel_phone> find_phone_by_name(const std::string &name) const;

    const std::vector<etel_module_entry> &entries() const { return entry_list; }
    const std::vector<etel_module> &modules() const { return module_list; }

private:
    static constexpr std::size_t group_size = 1 + std::size(etel_default_lines);

    void create_phone(epocver version, const std::string &normalised);
    void remove_phone(const std::string &normalised);
    // The position among the groups of the group made with that sequence number.
    std::size_t group_position(std::uint64_t sequence) const;

    std::vector<etel_module_entry> entry_list;
    std::vector<etel_module> module_list;
    // Each group's sequence number, ascending as the groups lie in the entry list; the group of
    // each module that has one; the groups by their phone's name.
    std::vector<std::uint64_t> group_sequences;
    std::unordered_map<std::string, std::uint64_t> group_of_module;
    std::unordered_map<std::string, std::set<std::uint64_t>> phones_by_name;
    std::uint64_t last_sequence = 0;
    // Each record by its name, the free records, and the modules each client has loaded.
    std::unordered_map<std::string, std::size_t> module_index;
    std::set<std::size_t> free_records;
    std::unordered_map<std::uint64_t, std::set<std::string>> modules_of_client;
    // The refused loads of each client, the first of which is logged.
    common::keyed_log_limit<std::uint64_t> limit_log{1};
};

} // namespace ulmaro::service

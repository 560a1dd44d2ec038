#pragma once

// The telephony server's phones and lines and the records of the phone modules (TSYs) clients
// have loaded. Loading never reads a file: every new module name yields one fixed phone with
// four lines. Phones and lines are shared: a subsession that still uses a phone whose module
// was unloaded keeps it alive, answering as before, until the subsession closes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/epocver.h"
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

class etel_module_manager {
public:
    // Z:\System\Libs\PHONETSY.TSY, phonetsy.tsy and PhoneTsy all name "phonetsy".
    static std::string normalise_module_name(const std::string &name);

    // Always succeeds; the version names the phone.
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
    void create_phone(epocver version, const std::string &normalised);

    std::vector<etel_module_entry> entry_list;
    std::vector<etel_module> module_list;
};

} // namespace ulmaro::service

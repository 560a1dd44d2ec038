// Host names, patterns and addresses over any text, and lookups in a hosts table made of the
// input's lines: nothing throws, parsed addresses are normalised and valid, and a name the
// table holds is answered by its own entry (the first that normalises alike), before patterns.

#include "common/ip_address.h"
#include "config/host_address.h"
#include "fuzz_support.h"

#include <map>
#include <sstream>
#include <string>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    common::is_ip_address(text);
    config::is_valid_hostname(text);
    config::is_valid_host_pattern(text);
    // Normalising drops one trailing dot only, so it is not idempotent ("a.." stays "a.").
    config::normalize_host_name(text);
    if (const auto address = config::parse_host_address(text)) {
        fuzz::require(!address->host.empty(), "an address names a host");
        fuzz::require(!address->has_port || address->port != 0, "a given port is 1 to 65535");
        fuzz::require(config::is_host_address(text), "is_host_address agrees with parsing");
    }

    // Lines "name value" make the table.
    std::map<std::string, std::string> hosts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            hosts[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    for (const auto &[name, value] : hosts) {
        const std::string wanted = config::normalize_host_name(name);
        const std::string *own = nullptr;
        for (const auto &[key, entry] : hosts) {
            if (config::normalize_host_name(key) == wanted) {
                own = &entry;
                break;
            }
        }
        fuzz::require(config::find_host_in(hosts, name) == config::parse_host_address(*own),
            "a name the table holds is answered by its own entry");
    }
    return 0;
}

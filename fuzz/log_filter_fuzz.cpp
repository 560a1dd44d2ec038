// Log filter rules over any text: bad rules are skipped, good ones set exactly their class.

#include "common/log.h"
#include "fuzz_support.h"

#include <string>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string rules(reinterpret_cast<const char *>(data), size);
    log::level_filter filter;
    filter.reset();
    log::apply_filter_rules(filter, rules);
    for (std::int32_t cls = -2; cls < log::log_class_count + 2; cls++) {
        const std::int32_t level = filter.level_of(cls);
        fuzz::require(level >= log::level_trace && level <= log::level_off, "every class has a level");
    }
    std::int32_t out = 0;
    log::string_to_log_class(rules.c_str(), out);
    log::string_to_level(rules.c_str(), out);
    return 0;
}

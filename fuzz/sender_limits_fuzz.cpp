// Budgets per sender over any sequence of senders and times, as datagrams from outside bring
// them: the table never holds more senders than its bound, and no sender gets more events than
// its own budget and the shared one for senders without room allow over the time that passed.

#include "common/rate_limit.h"
#include "fuzz_support.h"

#include <map>

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    constexpr std::size_t max_senders = 8;
    constexpr std::uint32_t burst = 4;
    constexpr std::uint32_t per_second = 2;
    common::sender_rate_limits limits(max_senders, burst, per_second);
    std::map<std::uint64_t, std::uint64_t> allowed;
    // Each event is two bytes: the sender (one of 32) and the time that passed before it, in
    // steps that run from microseconds to seconds.
    std::uint64_t now = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint64_t sender = data[i] & 31;
        const std::uint8_t step = data[i + 1];
        now += (step & 0x3F) * (step & 0x80 ? 100'000 : step & 0x40 ? 1'000 : 1);
        if (limits.allow(sender, now)) {
            allowed[sender]++;
        }
        fuzz::require(limits.senders() <= max_senders, "the table holds at most its senders");
    }
    const std::uint64_t budget = burst + per_second * (now / 1'000'000 + 1);
    for (const auto &[sender, count] : allowed) {
        fuzz::require(count <= 2 * budget, "a sender gets at most its own budget and the shared one");
    }
    return 0;
}

// An mDNS name read from any bytes at any start: the reader ends (the pointer count bounds every
// loop), and a name it gives is lower case, at most 256 characters, and ends inside the limit.

#include "fuzz_support.h"
#include "services/bluetooth/protocols/mdns_message.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt::mdns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the start, the rest is the message.
    const std::size_t start = data[0];
    const std::uint8_t *message = data + 1;
    const std::size_t limit = size - 1;
    std::size_t position = start;
    const auto name = read_name(message, limit, position);
    if (name) {
        fuzz::require(name->size() <= 256, "a name is at most 256 characters");
        fuzz::require(position <= limit && position > start, "a name ends after its start, inside the limit");
        for (const char c : *name) {
            fuzz::require(c < 'A' || c > 'Z', "a name read is lower case");
        }
    } else {
        fuzz::require(position == start, "a failed read leaves the position");
    }
    return 0;
}

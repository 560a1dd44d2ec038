// A received mDNS datagram of any content, from port 5353 or from another: parsing ends, every
// record's data lies inside the datagram with the A records last, and the peer cache applies
// the records (reading their PTR, SRV and TXT data in place) without leaving its bounds.

#include "fuzz_support.h"
#include "services/bluetooth/protocols/mdns_cache.h"
#include "services/bluetooth/protocols/mdns_message.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt::mdns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const local_names names = make_local_names({1, 2, 3, 4, 5, 6}, "room", 35689);
    if (size < 1) {
        return 0;
    }
    // The first byte picks the sender's port, the rest is the datagram.
    const std::uint16_t port = (data[0] & 1) ? mdns_port : 40000;
    const std::uint8_t *datagram = data + 1;
    const std::size_t length = size - 1;
    const auto message = parse_message(datagram, length, port);
    if (!message) {
        return 0;
    }
    fuzz::require(message->header.is_response() || message->records.empty(), "only responses give records");
    fuzz::require(port == mdns_port || message->records.empty(), "only port 5353 gives records");
    bool seen_a = false;
    for (const resource_record &record : message->records) {
        fuzz::require(record.data_offset + record.data_length <= length, "record data lies inside the datagram");
        fuzz::require(!seen_a || record.type == type_a, "A records come last");
        seen_a |= record.type == type_a;
        if (record.type == type_txt) {
            read_txt(datagram + record.data_offset, record.data_length, names.room_digest);
        }
    }
    std::uint64_t now = 5000000;
    std::size_t questions = 0;
    peer_cache cache(names, [&] { return now; }, [&](const std::vector<question> &q) { questions += q.size(); },
        [] {});
    cache.apply(message->records, datagram, length);
    now += 200000;
    cache.sweep();
    fuzz::require(cache.instances.size() <= max_instances, "the cache holds at most 64 instances");
    for (const auto &peer : cache.discovered_peers()) {
        fuzz::require(peer.address.port != 0, "a listed peer has a port");
    }
    return 0;
}

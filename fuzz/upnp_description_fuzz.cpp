// A gateway's device description of any content: reading it ends, and a service it gives
// has a control URL and a service type to send mapping requests with.

#include "common/upnp.h"
#include "fuzz_support.h"

using namespace ulmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto service = common::upnp::read_gateway_description(reinterpret_cast<const char *>(data), size,
        "http://192.168.1.1:5000/rootDesc.xml");
    if (service) {
        fuzz::require(!service->control_url.empty() && !service->service_type.empty(),
            "a described service can be addressed");
    }
    return 0;
}

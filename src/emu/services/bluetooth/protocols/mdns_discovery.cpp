#include "services/bluetooth/protocols/mdns_discovery.h"

namespace ulmaro::epoc::bt {

class mdns_discovery::impl {
public:
    std::function<void()> on_change;
};

mdns_discovery::mdns_discovery(const device_address &, const std::string &, std::uint16_t,
    std::function<void()> on_change, uv_loop_t *)
    : pimpl(std::make_unique<impl>()) {
    pimpl->on_change = std::move(on_change);
}

mdns_discovery::~mdns_discovery() = default;

void mdns_discovery::start() {}

std::vector<discovered_peer> mdns_discovery::discovered_peers() const {
    return {};
}

}  // namespace ulmaro::epoc::bt

#pragma once

// The Bluetooth socket base over the network: a guest Bluetooth socket carried by a host TCP
// socket of the internet family.

#include "services/socket/socket.h"

namespace ulmaro::epoc::bt {

class btinet_socket : public epoc::socket::socket {};

}  // namespace ulmaro::epoc::bt

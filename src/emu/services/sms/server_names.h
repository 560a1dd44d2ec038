#pragma once

// The names the messaging and telephony side gives the servers it shares with others.

#include <cstdint>
#include <string>

namespace ulmaro::epoc {

// The socket server's name on the OS version: protected ("!") from version 8 on.
inline std::string get_socket_server_name_by_epocver(std::int32_t version) {
    return version > 7 ? "!SocketServer" : "SocketServer";
}

}  // namespace ulmaro::epoc

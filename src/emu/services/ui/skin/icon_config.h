#pragma once

// Whether an application UID has a configured icon for the phone's language, built once, on the
// first question, from central repository 0x1028583D.

#include <cstdint>
#include <vector>

namespace ulmaro {
class io_system;
class device_manager;
} // namespace ulmaro

namespace ulmaro::service {
class central_repo_server;
}

namespace ulmaro::epoc {

inline constexpr std::uint32_t skin_icon_config_repository = 0x1028583D;

class akn_skin_icon_config_list {
public:
    akn_skin_icon_config_list(service::central_repo_server *server, device_manager *devices, io_system *io,
        std::int32_t language);

    // -1 when the list is empty, 1 when the UID is listed, 0 otherwise.
    std::int32_t check(std::uint32_t uid);

private:
    void build();

    service::central_repo_server *server;
    io_system *io;
    device_manager *devices;
    std::vector<std::uint32_t> uids;
    bool built = false;
    std::int32_t language;
};

} // namespace ulmaro::epoc

#include "services/socket/agent/generic_connect_agent.h"

#include "common/log.h"

namespace ulmaro::epoc::socket {

std::unique_ptr<connection> generic_connect_agent::start_connection() {
    LOG_ERROR(service_esock, "Starting new connection unimplemented, null stubbing");
    return nullptr;
}

}  // namespace ulmaro::epoc::socket

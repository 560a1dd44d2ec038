#include "system/window_server_port.h"

#include "kernel/kernel.h"
#include "kernel/server.h"

namespace ulmaro {

window_server_port *find_window_server(kernel_system &kern) {
    auto *found = kern.get_by_name<service::server>(epoc::get_window_server_name(kern.get_epoc_version()));
    return dynamic_cast<window_server_port *>(found);
}

}  // namespace ulmaro

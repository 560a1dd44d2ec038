#include "services/window/fbs_bitmap_port.h"

#include "kernel/kernel.h"
#include "kernel/server.h"

namespace ulmaro::epoc {

std::string get_fbs_server_name_by_epocver(epocver version) {
    return version > epoc80 ? "!Fontbitmapserver" : "Fontbitmapserver";
}

fbs_bitmap_port *find_fbs_bitmap_port(kernel_system &kern) {
    auto *found = kern.get_by_name<service::server>(get_fbs_server_name_by_epocver(kern.get_epoc_version()));
    return dynamic_cast<fbs_bitmap_port *>(found);
}

} // namespace ulmaro::epoc

// A gateway's device description of any content: reading it ends, touches none of the bytes
// past the description's end, and a service it gives has a control URL and a service type to
// send mapping requests with.

#include "common/upnp.h"
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using namespace ulmaro;

namespace {

// Pages whose last readable byte ends each input, followed by one that may not be read, so that
// a read past the input's end faults even inside a library built without the sanitizer.
struct guarded_pages {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t readable = 64 * page;
    char *base = static_cast<char *>(
        mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

    guarded_pages() {
        fuzz::require(base != MAP_FAILED && mprotect(base + readable, page, PROT_NONE) == 0, "guard pages are set");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static guarded_pages pages;
    if (size > pages.readable) {
        return 0;
    }
    char *at = pages.base + pages.readable - size;
    std::memcpy(at, data, size);
    const auto service = common::upnp::read_gateway_description(at, size, "http://192.168.1.1:5000/rootDesc.xml");
    if (service) {
        fuzz::require(!service->control_url.empty() && !service->service_type.empty(),
            "a described service can be addressed");
    }
    return 0;
}

#pragma once

// The OpenGL driver on a headless llvmpipe context, behind a header without the driver's GL
// loader, so that a test can also call the dispatcher's GL entry points and Mesa's own
// OpenGL ES 1.1 by their names.

#include <memory>
#include <string>

#include "common/vecx.h"

namespace ulmaro::drivers {
class graphics_driver;
}

namespace ulmaro::test {

class llvmpipe_host {
public:
    virtual ~llvmpipe_host() = default;
    virtual drivers::graphics_driver &driver() = 0;
    // Makes the driver's GL context current on the calling thread again.
    virtual void make_current() = 0;
};

std::unique_ptr<llvmpipe_host> make_llvmpipe_host(vec2 screen_size, const std::string &name);

}  // namespace ulmaro::test

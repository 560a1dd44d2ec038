/*
 * Implements the interface by forwarding to one owned immediate_gl_host, whose type callers of the
 * factory never see.
 */
#include "llvmpipe_host.h"

#include "support/immediate_ogl_driver.h"

namespace ulmaro::test {

namespace {

class immediate_host final : public llvmpipe_host {
public:
    immediate_host(vec2 size, const std::string &name)
        : host(size, name) {}
    // The driver belongs to the host member, so the reference must not outlive this object.
    drivers::graphics_driver &driver() override { return host.driver; }
    void make_current() override { host.gl.make_current(); }

private:
    immediate_gl_host host;
};

}  // namespace

std::unique_ptr<llvmpipe_host> make_llvmpipe_host(vec2 screen_size, const std::string &name) {
    return std::make_unique<immediate_host>(screen_size, name);
}

}  // namespace ulmaro::test

/*
 * Connects the memory system to a CPU core and to the exclusive monitor. A core's port copies the
 * callbacks it is given straight into the core's members. The monitor's port wraps each accessor
 * in a lambda, because the monitor passes a core where the accessor wants a port. The lambda looks
 * the port up on each call, so a core may be attached after the accessors are installed. The
 * lambdas capture `this`, so the adapter must outlive their use by the monitor.
 */
#include "cpu/memory_ports.h"

namespace ulmaro::arm {

// Each member is overwritten, so a second call replaces the whole earlier set and nothing of it is
// kept.
void core_memory_port::install_memory_callbacks(const mem::memory_callbacks &callbacks) {
    cpu->read_8_callback = callbacks.read_8_callback;
    cpu->read_16_callback = callbacks.read_16_callback;
    cpu->read_32_callback = callbacks.read_32_callback;
    cpu->read_64_callback = callbacks.read_64_callback;
    cpu->read_code_callback = callbacks.read_code_callback;
    cpu->write_8_callback = callbacks.write_8_callback;
    cpu->write_16_callback = callbacks.write_16_callback;
    cpu->write_32_callback = callbacks.write_32_callback;
    cpu->write_64_callback = callbacks.write_64_callback;
    cpu->exclusive_write_8_callback = callbacks.exclusive_write_8_callback;
    cpu->exclusive_write_16_callback = callbacks.exclusive_write_16_callback;
    cpu->exclusive_write_32_callback = callbacks.exclusive_write_32_callback;
    cpu->exclusive_write_64_callback = callbacks.exclusive_write_64_callback;
    cpu->page_table_callback = callbacks.page_table_callback;
    cpu->host_view_callback = callbacks.host_view_callback;
}

// A linear search in the order of attachment: the first entry for a core wins. A core that was
// never attached gives null, which the lambdas below pass on to the accessor.
mem::cpu_port *monitor_memory_port::port_of(core *cpu) const {
    for (const auto &[c, port] : ports) {
        if (c == cpu) {
            return port;
        }
    }
    return nullptr;
}

// Each lambda holds its own copy of the accessor, so `accessors` need not live on after the call.
void monitor_memory_port::install_memory_accessors(const mem::monitor_accessors &accessors) {
    monitor->read_8_callback = [this, f = accessors.read_8_callback](core *c, vaddress a, std::uint8_t *v) {
        return f(port_of(c), a, v);
    };
    monitor->read_16_callback = [this, f = accessors.read_16_callback](core *c, vaddress a, std::uint16_t *v) {
        return f(port_of(c), a, v);
    };
    monitor->read_32_callback = [this, f = accessors.read_32_callback](core *c, vaddress a, std::uint32_t *v) {
        return f(port_of(c), a, v);
    };
    monitor->read_64_callback = [this, f = accessors.read_64_callback](core *c, vaddress a, std::uint64_t *v) {
        return f(port_of(c), a, v);
    };
    monitor->exclusive_write_8_callback = [this, f = accessors.exclusive_write_8_callback](core *c, vaddress a,
                                              std::uint8_t v, std::uint8_t e) { return f(port_of(c), a, v, e); };
    monitor->exclusive_write_16_callback = [this, f = accessors.exclusive_write_16_callback](core *c, vaddress a,
                                               std::uint16_t v, std::uint16_t e) { return f(port_of(c), a, v, e); };
    monitor->exclusive_write_32_callback = [this, f = accessors.exclusive_write_32_callback](core *c, vaddress a,
                                               std::uint32_t v, std::uint32_t e) { return f(port_of(c), a, v, e); };
    monitor->exclusive_write_64_callback = [this, f = accessors.exclusive_write_64_callback](core *c, vaddress a,
                                               std::uint64_t v, std::uint64_t e) { return f(port_of(c), a, v, e); };
}

}  // namespace ulmaro::arm

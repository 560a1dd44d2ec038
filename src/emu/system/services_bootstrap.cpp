#include "system/services_bootstrap.h"

#include "services/bootstrap/server_bootstrap.h"
#include "system/device_manager.h"
#include "system/system.h"
#include "system/window_server_port.h"
#include "kernel/kernel.h"
#include "package/packages.h"
#include "vfs/io_system.h"

namespace ulmaro {

namespace {

class system_bootstrap_view final : public service::bootstrap_system {
public:
    explicit system_bootstrap_view(system &sys) : sys(sys) {}

    system *owner() override { return &sys; }
    kernel_system &kernel() override { return *sys.get_kernel_system(); }
    config::state &config() override { return *sys.get_config(); }

    std::optional<std::int32_t> device_default_language(std::int32_t index) override {
        device_manager *devices = sys.get_device_manager();
        if (!devices || index < 0 || static_cast<std::size_t>(index) >= devices->devices.size()) {
            return std::nullopt;
        }
        return devices->devices[static_cast<std::size_t>(index)].default_language_code;
    }

    bool is_uiq3_device() override { return sys.is_uiq3_device(); }

    bool path_exists(const common::guest_path &path) override {
        io_system *io = sys.get_io_system();
        return io && io->path_exists(path);
    }

    bool queue_spawn_request(const common::guest_path &path, bool wait) override {
        return sys.get_kernel_system()->queue_spawn_request(path, wait);
    }

    window_device_source window_device() override { return window_device_source_of(&sys); }

    manager::packages *package_manager() override {
        return dynamic_cast<manager::packages *>(sys.get_package_manager());
    }

    device_manager *devices() override { return sys.get_device_manager(); }

private:
    system &sys;
};

} // namespace

services_port default_services_port() {
    services_port port;
    port.init_services = [](system *sys) {
        system_bootstrap_view view(*sys);
        service::init_services(view, service::default_server_factories());
    };
    port.init_services_post_boot = [](system *sys) {
        system_bootstrap_view view(*sys);
        service::init_services_post_boot(view, service::default_server_factories());
    };
    return port;
}

} // namespace ulmaro

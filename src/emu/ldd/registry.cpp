#include "ldd/registry.h"

#include <string_view>
#include <unordered_map>

#include "ldd/ecomm/ecomm.h"
#include "ldd/ekeyb/ekeyb.h"
#include "ldd/hal/hal.h"
#include "ldd/mmcif/mmcif.h"
#include "ldd/oldcamera/oldcamera.h"
#include "ldd/system_port.h"
#include "ldd/videodriver/videodriver.h"

namespace ulmaro::ldd {

namespace {

template <typename Factory>
std::unique_ptr<factory> make_factory(system_port *sys) {
    return std::make_unique<Factory>(sys->get_kernel_system(), sys);
}

const std::unordered_map<std::string_view, factory_instantiate_func> factory_registry = {
    {"ecomm", make_factory<ecomm_factory>},
    {"ekeyb", make_factory<ekeyb_factory>},
    {"dhal", make_factory<hal_factory>},
    {"gd1drv", make_factory<mmcif_factory>},
    {"cameraldd", make_factory<old_camera_factory>},
    {"videodriver", make_factory<video_driver_factory>},
    {"lcd", make_factory<lcd_driver_factory>},
};

}  // namespace

factory_instantiate_func get_factory_func(const char *name) {
    if (!name) {
        return nullptr;
    }
    const auto found = factory_registry.find(name);
    return found == factory_registry.end() ? nullptr : found->second;
}

}  // namespace ulmaro::ldd

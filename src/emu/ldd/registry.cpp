/*
 * Maps driver names to functions that build the matching factory. A caller first gets a creator
 * from get_factory_func and then calls it with the system port, which also supplies the kernel the
 * factory is built with.
 */
#include "ldd/registry.h"

#include <string_view>
#include <unordered_map>

#include "ldd/accelerometer/accelerometer.h"
#include "ldd/ecomm/ecomm.h"
#include "ldd/ekeyb/ekeyb.h"
#include "ldd/ext_sound/ext_sound.h"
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

// Drivers that exist on UIQ 3 devices only.
template <typename Factory>
std::unique_ptr<factory> make_uiq3_factory(system_port *sys) {
    // The name is still found on other devices; it is the creator that then returns null, so
    // callers have two nulls to check for.
    return sys->is_uiq3_device() ? make_factory<Factory>(sys) : nullptr;
}

// The keys are views of string literals, which live as long as the program.
const std::unordered_map<std::string_view, factory_instantiate_func> factory_registry = {
    {"ecomm", make_factory<ecomm_factory>},
    {"ekeyb", make_factory<ekeyb_factory>},
    {"dhal", make_factory<hal_factory>},
    {"gd1drv", make_factory<mmcif_factory>},
    {"cameraldd", make_factory<old_camera_factory>},
    {"videodriver", make_factory<video_driver_factory>},
    {"lcd", make_factory<lcd_driver_factory>},
    {"accelerometer", make_factory<accelerometer_factory>},
    {"ext_sound_drv", make_uiq3_factory<ext_sound_factory>},
};

}  // namespace

factory_instantiate_func get_factory_func(const char *name) {
    // A string_view must not be built from a null pointer, so this comes before the lookup.
    if (!name) {
        return nullptr;
    }
    const auto found = factory_registry.find(name);
    return found == factory_registry.end() ? nullptr : found->second;
}

}  // namespace ulmaro::ldd

// Device bring-up: a registered device is made current and everything that depends on it is
// built, the ROM is mapped, and the servers, the HAL, the dispatcher and the system's hooks are
// set up; then, once per launch, the user side starts.

#include <algorithm>

#include "common/log.h"
#include "common/names.h"
#include "common/strings.h"
#include "drivers/graphics/graphics_driver.h"
#include "common/path.h"
#include "config/state.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "ldd/registry.h"
#include "services/framework/typical_server.h"
#include "system/system_impl.h"
#include "utils/panic.h"
#include "vfs/file_stream.h"
#include "vfs/physical_file.h"
#include "vfs/rom_file_system.h"

namespace ulmaro {

namespace {

// HAL attributes the package manager asks of the device.
constexpr std::int32_t attribute_manufacturer = 0;
constexpr std::int32_t attribute_machine_uid = 5;
constexpr std::int32_t attribute_display_width = 31;
constexpr std::int32_t attribute_display_height = 32;
constexpr std::int32_t manufacturer_uid = 0x101F7E7B;

constexpr int sigtrap = 5;

bool offers(const std::vector<std::int32_t> &languages, std::int32_t language) {
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

}  // namespace

// Null while the registry's current index is negative or past its list, so callers check before
// use.
device *system_impl::current_device() {
    const std::int32_t index = devices->current;
    if (index < 0 || static_cast<std::size_t>(index) >= devices->devices.size()) {
        return nullptr;
    }
    return &devices->devices[static_cast<std::size_t>(index)];
}

bool system_impl::set_device(bool lock_machine, std::int32_t index) {
    if (!lock_machine) {
        return bring_up_device(index);
    }
    const paused_system held(*this);
    return bring_up_device(index);
}

bool system_impl::bring_up_device(std::int32_t index) {
    const std::size_t count = devices->devices.size();
    // A negative index means the current device again. With two devices 0 and 1 pass, 2 does not
    // (2 < 2 is false), and -1 passes if one of them is current.
    const bool index_valid = index >= 0 ? static_cast<std::size_t>(index) < count : current_device() != nullptr;
    if (!index_valid) {
        return false;
    }
    // Both refusals come before the teardown, so a bad index or a missing startup() leaves the
    // running device as it was.
    if (!kern || !cpu) {
        LOG_ERROR(system, "The machine has not started up, no device can be brought up");
        return false;
    }
    exit_requested = false;
    // Stays false on the failing returns below, by when the old device is torn down already;
    // initialize_user_parties then does nothing but log.
    device_up = false;

    scripts.reset();
    kern->unregister_ldd_factory_request_callback(ldd_provider_id);
    kern->unregister_breakpoint_hit_callback(breakpoint_hook_id);
    // Zeroed here because a failure further down skips setup_outsider, which registers them anew;
    // the next bring-up would otherwise hand in the same stale ids.
    ldd_provider_id = 0;
    breakpoint_hook_id = 0;
    // The kernel reset below makes every saved state unusable.
    clear_snapshots(true);
    if (dispatcher) {
        dispatcher->shutdown(graphics);
    }
    cpu->clear_icache();
    // Found through the kernel that is reset next, so the pointer must not outlive this step.
    // Until setup_outsider looks it up again, get_device_value answers 0 for the display size.
    window_server = nullptr;
    kern->reset();
    if (timing) {
        timing->reset();
        if (pause_requested.load()) {
            timing->set_paused(true);
        }
    }
    hals.clear();

    if (index >= 0 && !devices->set_current(static_cast<std::uint8_t>(index))) {
        return false;
    }
    device *dvc = current_device();

    // A configured language survives the switch if the device has it. With 3 configured and a
    // device offering 1 and 2 with default 1, the configuration is changed to 1 and written out.
    if (conf->language == -1 || !offers(dvc->languages, conf->language)) {
        conf->language = dvc->default_language_code;
        conf->serialize(false);
    }
    io->set_firmware_code(dvc->firmware_code);
    // Builds the new memory system, which needs the kernel emptied by the reset above, and must
    // precede load_rom, since the ROM file system is made with the kernel's version.
    set_symbian_version_use(dvc->platform_version);
    // Code cached so far belongs to the memory system that was just replaced.
    cpu->clear_icache();

    // Firmware code AB-12 gives roms/ab-12/SYM.ROM below the data folder; on hosts that tell case
    // apart the folder must be lower case and the file name upper case.
    const common::host_path rom_path = data_folder_of(*conf) / common::host_path("roms") /
                                       common::host_path(common::lowercase_string(dvc->firmware_code)) /
                                       common::host_path("SYM.ROM");
    if (!load_rom(rom_path)) {
        return false;
    }
    if (components.scripts) {
        scripts = components.scripts(parent);
    }
    if (graphics) {
        graphics->set_upscale_shader("");
    }
    const bool remounted = remount_device_drives();
    // Takes its roots from the mounted drives, so the new device's folders have to be in place
    // first.
    recover_copies();
    setup_outsider();
    if (remounted && packages) {
        packages->load_registries();
    }
    device_up = true;
    reset_callbacks.run(parent);
    return true;
}

bool system_impl::load_rom(const common::host_path &path) {
    std::unique_ptr<file> rom_file = create_physical_file(path.string(), read_mode | bin_mode);
    if (!rom_file || !rom_file->valid()) {
        LOG_ERROR(system, "ROM file not present: {}", path.string());
        return false;
    }
    std::optional<loader::rom> parsed;
    {
        ro_file_stream stream(*rom_file);
        parsed = loader::load_rom(stream);
    }
    rom_file->close();
    if (!parsed) {
        return false;
    }
    rom_image = std::move(*parsed);

    if (!rom_file_system_id) {
        device *dvc = current_device();
        if (!dvc) {
            return false;
        }
        rom_file_system_id = io->add_file_system(
            create_rom_file_system(rom_image, &rom_memory, kern->get_epoc_version(), dvc->firmware_code));
    }
    return kern->map_rom(rom_image.header.rom_base, path.string());
}

void system_impl::setup_outsider() {
    // Host servers run their messages through the service framework; the bootstrap makes
    // every system server of the device.
    service::install_framework(*kern);
    if (components.services.init_services) {
        components.services.init_services(parent);
    }
    kern->set_system_language(conf->language);
    epoc::init_hal(parent);

    // The old dispatcher, already shut down by bring_up_device, goes before its successor is made.
    // Without a factory the pointer stays null, and initialize_user_parties then leaves the guest
    // libraries unpatched.
    dispatcher.reset();
    if (components.dispatcher) {
        dispatcher = components.dispatcher(parent, kern.get(), timing.get());
    }
    if (dispatcher && graphics) {
        dispatcher->init_static_strings(graphics);
    }
    window_server = find_window_server(*kern);
    // The type is qualified because the member of the same name hides it here. Another
    // implementation fails the cast and gets no driver, yet still answers screen queries.
    if (auto *server = dynamic_cast<ulmaro::window_server *>(window_server)) {
        server->set_graphics_driver(graphics);
    }

    if (packages) {
        // The hooks look up device, screen and language at the time of the call, so they follow
        // later device switches.
        packages->set_device_value_hook([this](std::int32_t attribute) { return get_device_value(attribute); });
        packages->set_language_hook([this](const std::int32_t *languages, std::int32_t count) {
            return choose_package_language(languages, count);
        });
    }
    if (gdb_stub) {
        if (!gdb_stub->is_server_enabled() && conf->enable_gdb_stub) {
            gdb_stub->init(kern.get(), io.get());
            gdb_stub->toggle_server(true);
        }
        if (gdb_stub->is_server_enabled()) {
            breakpoint_hook_id = kern->register_breakpoint_hit_callback(
                [this](arm::core *core, kernel::thread *thr, std::uint32_t address) {
                    on_breakpoint_hit(core, thr, address);
                });
        }
    }
    ldd_provider_id = kern->register_ldd_factory_request_callback(ldd::get_factory_func);
    // The new list opens before the one of an earlier start-up closes.
    std::unique_ptr<j2me::app_list> next_list = std::make_unique<j2me::app_list>(conf);
    j2me_list.swap(next_list);
}

std::int32_t system_impl::get_device_value(std::int32_t attribute) {
    switch (attribute) {
    case attribute_manufacturer:
        return manufacturer_uid;
    case attribute_machine_uid: {
        device *dvc = current_device();
        return dvc ? static_cast<std::int32_t>(dvc->machine_uid) : 0;
    }
    case attribute_display_width:
    case attribute_display_height: {
        const std::optional<screen_facts> screen = window_server ? window_server->get_screen(0) : std::nullopt;
        if (!screen) {
            return 0;
        }
        return static_cast<std::int32_t>(attribute == attribute_display_width ? screen->width : screen->height);
    }
    default:
        return 0;
    }
}

// Prefers the configured language, then the device's default, then the first one offered. For a
// package offering 3 and 1 with 2 configured, a default of 1 picks 1, and a default of 5 picks 3.
std::int32_t system_impl::choose_package_language(const std::int32_t *languages, std::int32_t count) {
    // A negative count is taken as 0; an empty offer then yields the configured language.
    const std::vector<std::int32_t> offered(languages, languages + std::max(count, 0));
    if (offered.empty()) {
        return conf->language;
    }
    const auto picked = [](std::int32_t language) {
        LOG_INFO(system, "Picked language for package: {}", common::get_language_name(static_cast<std::uint32_t>(language)));
        return language;
    };
    device *dvc = current_device();
    if (!dvc) {
        LOG_WARN(system, "No device is currently available, language choosen for package is: {}",
            common::get_language_name(static_cast<std::uint32_t>(offered[0])));
        return offered[0];
    }
    if (offers(offered, conf->language)) {
        return picked(conf->language);
    }
    if (offers(offered, dvc->default_language_code)) {
        return picked(dvc->default_language_code);
    }
    return picked(offered[0]);
}

void system_impl::on_breakpoint_hit(arm::core *core, kernel::thread *thr, std::uint32_t address) {
    if (!gdb_stub || !gdb_stub->is_connected()) {
        return;
    }
    core->stop();
    // The program counter is set before the context is saved, so that the thread the debugger
    // inspects stands at the breakpoint; the trap goes out last, when that state is complete.
    core->set_pc(address);
    core->save_context(thr->get_context());
    gdb_stub->break_exec();
    gdb_stub->send_trap(thr, sigtrap);
}

void system_impl::initialize_user_parties() {
    // A device that is up also implies a kernel, as bring_up_device refuses to run without one;
    // kern is therefore used unchecked.
    if (!device_up) {
        LOG_ERROR(system, "No device has been set up, skipping user-side initialisation");
        return;
    }
    if (hle::lib_manager *libs = kern->get_lib_manager()) {
        libs->detect_fp2_svc_numbering();
        libs->load_patch_maps(common::host_path("patch"));
    }
    if (components.patch_guest_libraries && dispatcher) {
        components.patch_guest_libraries(kern.get(), dispatcher.get());
    }
    if (scripts) {
        scripts->load_builtin_module();
    }
    if (components.services.init_services_post_boot) {
        components.services.init_services_post_boot(parent);
    }
    kern->create_kernel_process();
}

}  // namespace ulmaro

#include "system/system_impl.h"
#include "system/services_bootstrap.h"

#include "common/log.h"
#include "config/state.h"
#include "cpu/cpu_backend.h"
#include "kernel/lib_manager.h"
#include "mem/model_factory.h"
#include "system/hal.h"
#include "utils/panic.h"
#include "vfs/physical_file_system.h"

namespace ulmaro {

namespace {

// The time base runs at this frequency whatever CPU the device emulates.
constexpr std::uint32_t time_base_hz = 484000000;

// The emulated CPU clock of an OS version.
std::uint32_t cpu_clock_of(epocver version) {
    switch (version) {
    case epocu6:
    case epoc6:
        return 104000000;
    case epoc70:
    case epoc7:
    case epoc80:
    case epoc81a:
    case epoc81b:
        return 220000000;
    case epoc91:
    case epoc93fp1:
    case epoc93fp2:
        return 369000000;
    case epoc95:
        return 680000000;
    case epoc100:
        return 1200000000;
    default:
        return 434000000;
    }
}

}  // namespace

system_impl::system_impl(system *parent, const system_create_params &params)
    : cpu_backend(arm::parse_cpu_backend_name(params.conf->cpu))
    , graphics(params.graphics_driver)
    , audio(params.audio_driver)
    , conf(params.conf)
    , app_settings(params.app_settings)
    , cache_folder(params.cache_folder)
    , parent(parent)
    , components(params.components)
    , drivers_port(parent) {
    devices = std::make_unique<device_manager>(conf);
    disassembler = std::make_unique<disasm>();
    io = std::make_unique<io_system>();
    io->init();
    io->set_memory_card_size(conf->memory_card_bytes());
    // Each step the caller leaves empty is the server bootstrap's own, so a test can replace
    // one step and keep the other.
    {
        services_port defaults = default_services_port();
        if (!components.services.init_services) {
            components.services.init_services = std::move(defaults.init_services);
        }
        if (!components.services.init_services_post_boot) {
            components.services.init_services_post_boot = std::move(defaults.init_services_post_boot);
        }
    }
    if (components.gdb_stub) {
        gdb_stub = components.gdb_stub();
    }
    if (components.package_manager) {
        packages = components.package_manager(io.get(), conf, drive_c);
    }
}

system_impl::~system_impl() {
    // The saved states refer to the kernel, the dispatcher and the graphics driver.
    clear_snapshots(false);
    take_machine_apart();
}

void system_impl::take_machine_apart() {
    // Timed events reach the kernel and the dispatcher: none may fire while they go.
    if (timing) {
        timing->stop();
    }
    scripts.reset();
    if (dispatcher) {
        dispatcher->shutdown(graphics);
        dispatcher.reset();
    }
    kern.reset();
    // The ROM readers keep the view; without a memory system it maps nothing.
    rom_memory.memory = nullptr;
    memory.reset();
    timing.reset();
}

void system_impl::startup() {
    exit_requested = false;
    // The previous kernel, memory system and what they feed are built on the previous time base,
    // core and monitor.
    take_machine_apart();

    timing = std::make_unique<mem::ntimer>(time_base_hz);
    timing->reset();
    timing->set_accuracy(mem::parse_timing_accuracy(conf->rtos_level.c_str()));

    if (host_file_system_id) {
        io->remove_file_system(*host_file_system_id);
    }
    host_file_system_id = io->add_file_system(create_physical_file_system(epoc94, ""));

    core_port.reset();
    monitor_port.reset();
    cpu.reset();
    monitor = arm::make_exclusive_monitor(cpu_backend, 1);
    if (monitor) {
        cpu = arm::make_cpu_core(monitor.get(), cpu_backend);
    }
    if (!cpu) {
        LOG_ERROR(system, "Unable to create the CPU core of backend {}", cpu_backend);
        return;
    }
    core_port = std::make_unique<arm::core_memory_port>(cpu.get());
    monitor_port = std::make_unique<arm::monitor_memory_port>(monitor.get());
    monitor_port->attach(cpu.get(), core_port.get());

    kern = std::make_unique<kernel_system>(timing.get(), io.get(), conf, app_settings, &rom_image, cpu.get(),
        core_port.get(), disassembler.get());
    kern->set_ldd_system_port(&drivers_port);
    kern->set_lib_manager_factory(components.lib_manager ? components.lib_manager : [](kernel_system &k) {
        return std::make_unique<hle::lib_manager>(&k, k.get_io_system(), k.get_memory_system());
    });
    epoc::load_panic_descriptions();
}

void system_impl::set_symbian_version_use(epocver version) {
    if (!monitor_port) {
        LOG_ERROR(system, "The machine has not started up, the OS version cannot be set");
        return;
    }
    io->set_epoc_version(version);

    memory_options.log_read = conf->log_read;
    memory_options.log_write = conf->log_write;
    memory_options.ram_bytes = epoc::device_ram_size(version);
    rom_memory.memory = nullptr;
    if (memory) {
        memory->shutdown();
        memory.reset();
    }
    memory = std::make_unique<mem::memory_system>(monitor_port.get(), &memory_options, mem::memory_model_of(version),
        mem::uses_eka1_layout(version));
    rom_memory.memory = memory.get();
    io->set_memory_system(&rom_memory);

    kern->set_memory_system(memory.get());
    kern->set_epoc_version(version);
    kern->set_cpu_clock_hz(cpu_clock_of(version));
}

void system_impl::stop() {
    stop_cpu();
    exit_requested = true;
}

void system_impl::stop_cpu() {
    if (cpu) {
        cpu->stop();
    }
}

void system_impl::set_system_language(std::int32_t language) {
    if (kern) {
        kern->set_system_language(language);
    }
}

epoc::hal *system_impl::get_hal(std::uint32_t category) {
    const auto found = hals.find(category);
    return found == hals.end() ? nullptr : found->second.get();
}

void system_impl::add_new_hal(std::uint32_t category, std::unique_ptr<epoc::hal> hal) {
    // Leaves the argument alone when the category is taken: it dies here.
    hals.try_emplace(category, std::move(hal));
}

std::size_t system_impl::add_system_reset_callback(system::reset_callback callback) {
    return reset_callbacks.add(std::move(callback));
}

bool system_impl::remove_system_reset_callback(std::size_t handle) {
    if (handle == 0 || handle > reset_callbacks.size()) {
        return false;
    }
    return reset_callbacks.remove(static_cast<std::uint32_t>(handle));
}

}  // namespace ulmaro

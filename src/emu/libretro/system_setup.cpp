// System setup on the host's thread and bring-up on the emulator thread.

#include "common/host_fs.h"
#include "common/log.h"
#include "config/app_settings.h"
#include "dispatch/dispatcher.h"
#include "dispatch/patch_libraries.h"
#include "scripting/manager.h"
#include "gdbstub/gdbstub.h"
#include "libretro/builtin_files.h"
#include "libretro/emulator.h"
#include "package/packages.h"
#include "services/applist/registration_readers.h"
#include "system/device_manager.h"

#include <filesystem>
#include <cstdio>
#include <cstring>
#include <exception>

namespace ulmaro::libretro {

namespace {

// Whether the file holds exactly these bytes.
bool holds(const common::host_path &path, const unsigned char *bytes, std::size_t size) {
    std::FILE *file = common::open_c_file(path, "rb");
    if (!file) {
        return false;
    }
    bool same = std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == static_cast<long>(size);
    if (same) {
        std::rewind(file);
        unsigned char chunk[65536];
        std::size_t at = 0;
        while (same && at < size) {
            const std::size_t n = std::fread(chunk, 1, std::min(sizeof(chunk), size - at), file);
            same = n > 0 && std::memcmp(chunk, bytes + at, n) == 0;
            at += n;
        }
    }
    std::fclose(file);
    return same;
}

struct drive_mount {
    drive_number drive;
    drive_media media;
    const char *folder;
    std::uint32_t attributes;
};

constexpr drive_mount writable_drives[] = {
    {drive_c, drive_media::physical, "/drives/c/", internal},
    {drive_d, drive_media::physical, "/drives/d/", internal},
    {drive_e, drive_media::physical, "/drives/e/", removable},
};
constexpr drive_mount rom_drive{drive_z, drive_media::rom, "/drives/z/", internal | write_protected};

// Patch libraries copied over the ROM files they replace, from an OS version on.
struct patch_library {
    epocver minimum;
    const char *source;
    const char16_t *guest_file;
};

constexpr patch_library patch_libraries[] = {
    {epoc94, "patch/goommonitor_general.dll", u"Z:\\sys\\bin\\goommonitor.dll"},
    {epoc93fp1, "patch/avkonfep_general.dll", u"Z:\\sys\\bin\\avkonfep.dll"},
};

void mount_drive(machine &sys, const config::state &conf, const drive_mount &m) {
    sys.mount(m.drive, m.media, conf.data_storage.string() + m.folder, m.attributes);
}

const device *current_device(device_manager &devices) {
    const std::int32_t index = devices.current;
    if (index < 0 || static_cast<std::size_t>(index) >= devices.devices.size()) {
        return nullptr;
    }
    return &devices.devices[static_cast<std::size_t>(index)];
}

} // namespace

bool emulator::setup_system(const std::string &folder) {
    data_folder = folder;
    write_builtin_files();
    // Every bare relative host name (config.yml, bindings/, compat/, the bank paths) resolves
    // against the data folder from here on, whatever folder the host runs in.
    common::set_base_directory(common::host_path(data_folder));
    conf.deserialize(true);
    conf.data_storage = common::host_path(data_folder);
    auto settings = std::make_unique<config::app_settings>(conf);

    system_create_params params;
    params.conf = &conf;
    params.app_settings = settings.get();
    params.cache_folder = (common::host_path(data_folder) / common::host_path("cache/")).string();
    params.components.package_manager = manager::make_package_manager;
    params.components.gdb_stub = make_gdb_stub;
    params.components.dispatcher = dispatch::make_dispatcher;
    params.components.scripts = manager::make_scripts;
    params.components.patch_guest_libraries = dispatch::patch_guest_libraries;
    // Game cards read their application information file as the application list does.
    params.components.read_app_registration = [](common::ro_stream &stream, apa_app_registry &registration,
                                                  drive_number drive, std::int32_t language) {
        return epoc::apa::read_app_registration(stream, registration, drive, static_cast<std::uint32_t>(language));
    };
    // The previous system goes only once the new one exists, and before the settings it used.
    std::unique_ptr<machine> next;
    try {
        next = make_machine(params);
    } catch (const std::exception &e) {
        // Never thrown on to the host: the core runs on without a system.
        LOG_ERROR(frontend_cmdline, "Could not create the system: {}", e.what());
        return true;
    }
    sys = std::move(next);
    app_settings = std::move(settings);

    // Without a device there is nothing to start; the load of content says so, once.
    if (!sys->devices().devices.empty()) {
        start_device();
    }
    return true;
}

void emulator::start_device() {
    device_manager &devices = sys->devices();
    sys->startup();
    std::int32_t index = conf.device;
    if (device_chooser) {
        index = device_chooser(devices);
        conf.device = index;
    }
    // The switch takes the index as 8 bits: one beyond the list must not wrap onto a device.
    const bool in_range = index >= 0 && static_cast<std::size_t>(index) < devices.devices.size();
    if (!in_range || !sys->set_device(static_cast<std::uint8_t>(index))) {
        LOG_ERROR(frontend_cmdline, "Device index {} is out of range; falling back to the first installed device",
            index);
        conf.device = 0;
        sys->rescan_devices(drive_z);
        sys->set_device(0);
    }
    for (const drive_mount &m : writable_drives) {
        mount_drive(*sys, conf, m);
    }
    if (const device *d = current_device(devices)) {
        LOG_INFO(frontend_cmdline, "Device: {} ({})", d->model, d->firmware_code);
    }
}

std::size_t emulator::installed_device_count() const {
    return sys ? sys->devices().devices.size() : 0;
}

namespace {

// The General MIDI SoundFont that Debian's fluid-soundfont-gm registers, for a machine whose
// data folder holds no bank.
constexpr const char *system_sf2_bank = "/usr/share/sounds/sf2/default-GM.sf2";

common::host_path sf2_bank_for(const common::host_path &configured) {
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::path(configured.string()), error)) {
        return configured;
    }
    return common::host_path(system_sf2_bank);
}

}  // namespace

void emulator::bring_up_system() {
    if (brought_up || !sys) {
        return;
    }
    if (!current_device(sys->devices())) {
        LOG_ERROR(frontend_cmdline, "No current device; the system is not brought up");
        return;
    }
    mount_drive(*sys, conf, rom_drive);

    // The miniBAE synthesiser has no library here: its clips go to the SoundFont player.
    if (config::string_to_midi_backend(conf.midi_backend) == config::midi_backend_minibae) {
        LOG_WARN(frontend_cmdline, "midi-backend: minibae is not available; MIDI clips play through the SoundFont "
                                   "player");
    }
    auto audio = std::make_unique<audio_driver_libretro>(static_cast<std::uint32_t>(conf.audio_master_volume),
        drivers::midi_player_tsf);
    audio->set_bank_path(drivers::midi_bank_hsb, common::absolute_path_from_base(conf.hsb_bank_path));
    audio->set_bank_path(drivers::midi_bank_sf2, sf2_bank_for(common::absolute_path_from_base(conf.sf2_bank_path)));
    drivers::audio_driver *handed = audio.get();
    set_audio_driver(std::move(audio));
    sys->set_audio_driver(handed);

    sys->initialize_user_parties();

    const common::host_path folder(data_folder);
    for (const patch_library &row : patch_libraries) {
        if (sys->os_version() < row.minimum) {
            continue;
        }
        const std::optional<std::string> host_file = sys->host_path_of(common::guest_path(row.guest_file));
        if (!host_file) {
            continue;
        }
        const common::host_path target(*host_file);
        const common::host_path backup(*host_file + ".bak");
        // The ROM's own file is kept once; later bring-ups copy the patch library again only.
        if (common::exists(target) && !common::exists(backup)) {
            common::move_file(target, backup);
        }
        common::copy_file(folder / common::host_path(row.source), target, true);
    }

    sys->load_package_registries();
    // A package installing when the frontend closes the content stops, so the close does not
    // wait for it.
    sys->set_package_stop([this] { return stop_.load(); });
    register_screen_callbacks(sys->window_server());
    brought_up = true;
}

void emulator::write_builtin_files() {
    const common::host_path folder(data_folder);
    for (std::size_t i = 0; i < builtin_file_count; i++) {
        const builtin_file &record = builtin_files[i];
        const common::host_path path = folder / common::host_path(record.path);
        // Files already in place keep their times, so the host sees nothing change.
        if (holds(path, record.bytes, record.size)) {
            continue;
        }
        common::create_directories(path.file_directory());
        std::FILE *file = common::open_c_file(path, "wb");
        if (!file) {
            LOG_ERROR(frontend_cmdline, "Could not write {}", path.string());
            continue;
        }
        const bool written = std::fwrite(record.bytes, 1, record.size, file) == record.size;
        if (std::fclose(file) != 0 || !written) {
            LOG_ERROR(frontend_cmdline, "Could not write {}", path.string());
        }
    }
}

} // namespace ulmaro::libretro

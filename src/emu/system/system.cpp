#include "system/system.h"

#include "system/system_impl.h"

namespace ulmaro {

system::system(const system_create_params &params)
    : impl(std::make_unique<system_impl>(this, params)) {
}

system::~system() = default;

void system::startup() { impl->startup(); }
void system::set_symbian_version_use(epocver version) { impl->set_symbian_version_use(version); }
bool system::set_device(std::uint8_t index) { return impl->set_device(true, index); }
bool system::set_device_while_held(std::uint8_t index) { return impl->set_device(false, index); }
bool system::reset() { return impl->set_device(true, -1); }
void system::initialize_user_parties() { impl->initialize_user_parties(); }

void system::mount(drive_number drive, drive_media media, const std::string &host_path, std::uint32_t attributes) {
    impl->mount(drive, media, host_path, attributes);
}
std::string system::get_device_drive_path(drive_number drive) { return impl->get_device_drive_path(drive); }
bool system::mount_device_drive(drive_number drive) { return impl->mount_device_drive(drive); }
bool system::mount_device_drives() { return impl->mount_device_drives(); }
std::int32_t system::install_package(const common::host_path &path, drive_number drive) {
    return impl->install_package(path, drive);
}
bool system::launch_process(const std::u16string &guest_path, const std::u16string &cmd_line) {
    return impl->launch_process(guest_path, cmd_line);
}
bool system::is_listed_product_device() { return impl->is_listed_product_device(); }
bool system::is_uiq2_device() { return impl->is_uiq2_device(); }
bool system::is_uiq3_device() { return impl->is_uiq3_device(); }
drive_number system::get_default_install_drive() { return impl->get_default_install_drive(); }

int system::loop() { return impl->loop(); }
bool system::pause() { return impl->pause(); }
bool system::unpause() { return impl->unpause(); }
void system::pause_and_lock() { impl->pause_and_lock(); }
void system::unlock_and_resume() { impl->unlock_and_resume(); }
void system::set_graphics_driver(drivers::graphics_driver *driver) { impl->set_graphics_driver(driver); }
void system::stop() { impl->stop(); }
void system::stop_cpu() { impl->stop_cpu(); }
bool system::should_exit() const { return impl->should_exit(); }

arm::core *system::get_cpu() { return impl->get_cpu(); }
mem::memory_system *system::get_memory_system() { return impl->get_memory_system(); }
kernel_system *system::get_kernel_system() { return impl->get_kernel_system(); }
hle::lib_manager *system::get_lib_manager() { return impl->get_lib_manager(); }
device_manager *system::get_device_manager() { return impl->get_device_manager(); }
mem::ntimer *system::get_ntimer() { return impl->get_ntimer(); }
io_system *system::get_io_system() { return impl->get_io_system(); }
disasm *system::get_disassembler() { return impl->get_disassembler(); }
gdb_stub_port *system::get_gdb_stub() { return impl->get_gdb_stub(); }
dispatcher_port *system::get_dispatcher() { return impl->get_dispatcher(); }
packages_port *system::get_package_manager() { return impl->get_package_manager(); }
scripts_port *system::get_scripts() { return impl->get_scripts(); }
j2me::app_list *system::get_j2me_applist() { return impl->get_j2me_applist(); }
drivers::graphics_driver *system::get_graphics_driver() { return impl->get_graphics_driver(); }
drivers::audio_driver *system::get_audio_driver() { return impl->get_audio_driver(); }
drivers::sensor_driver *system::get_sensor_driver() { return impl->get_sensor_driver(); }
config::state *system::get_config() { return impl->get_config(); }
loader::rom *system::get_rom_info() { return impl->get_rom_info(); }
epocver system::get_symbian_version_use() const { return impl->get_symbian_version_use(); }
std::int32_t system::get_system_language() const { return impl->get_system_language(); }
std::int32_t system::get_cpu_backend() const { return impl->get_cpu_backend(); }
epoc::hal *system::get_hal(std::uint32_t category) { return impl->get_hal(category); }

void system::set_audio_driver(drivers::audio_driver *driver) { impl->set_audio_driver(driver); }
void system::set_sensor_driver(drivers::sensor_driver *driver) { impl->set_sensor_driver(driver); }
void system::set_config(config::state *conf) { impl->set_config(conf); }
void system::set_cpu_backend(std::int32_t backend) { impl->set_cpu_backend(backend); }
void system::set_system_language(std::int32_t language) { impl->set_system_language(language); }

void system::add_new_hal(std::uint32_t category, std::unique_ptr<epoc::hal> hal) {
    impl->add_new_hal(category, std::move(hal));
}
std::size_t system::add_system_reset_callback(reset_callback callback) {
    return impl->add_system_reset_callback(std::move(callback));
}
bool system::remove_system_reset_callback(std::size_t handle) { return impl->remove_system_reset_callback(handle); }

// The callbacks are the caller's copies: the system keeps none of them past the call.
int system::install_ngage_game_card(const common::host_path &card, game_found_callback found,
    game_card_progress progress, const game_card_listing *listing, game_card_cancel stop) {
    return impl->install_ngage_game_card(card, found, progress, listing, stop);
}
int system::mount_game_zip(drive_number drive, drive_media media, const common::host_path &archive,
    std::uint32_t attributes, game_card_progress progress, game_card_cancel cancel) {
    return impl->mount_game_zip(drive, media, archive, attributes, progress, cancel);
}
bool system::find_installed_ngage_game_card_app(apa_app_registry &registration) {
    return impl->find_installed_ngage_game_card_app(registration);
}

int system::save_state() { return impl->save_state(); }
int system::load_state(std::uint64_t id) { return impl->load_state(id); }
std::vector<snapshot_info> system::list_snapshots() { return impl->list_snapshots(); }
void system::set_snapshot_limit(std::uint64_t limit) { impl->set_snapshot_limit(limit); }

}  // namespace ulmaro

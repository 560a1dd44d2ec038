#pragma once

// The frontend's one object: the configuration, the emulated system, the host window, the
// graphics and audio drivers, and the two threads the core runs besides the host's: the
// emulator thread runs the system, the input thread hands host input to the window server. The
// host thread executes graphics command lists while it waits for the next frame; at most one
// frame is in flight between the emulator side and the host.

#include "config/state.h"
#include "drivers/input_event.h"
#include "libretro/audio_driver_libretro.h"
#include "libretro/content.h"
#include "libretro/firmware_install.h"
#include "libretro/input.h"
#include "libretro/machine.h"
#include "libretro/screen.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ulmaro::config {
class app_settings;
}

struct retro_vfs_interface;

namespace ulmaro::drivers {
class emu_window;
class graphics_driver;
} // namespace ulmaro::drivers

namespace ulmaro::libretro {

class emulator final : public input_sink {
public:
    // How long the host waits at most for a frame that is being composed.
    static constexpr std::int64_t frame_wait_ns = 12'000'000;

    emulator();
    // Expects stop to have run: no thread is left.
    ~emulator() override;
    emulator(const emulator &) = delete;
    emulator &operator=(const emulator &) = delete;

    // Host thread, from the context reset: the window and the graphics driver, handed to the
    // system, and the emulator thread. False without a system or a graphics driver; true, changing
    // nothing, when they run already.
    bool start(std::function<std::uint32_t()> framebuffer_getter);
    // The window and the graphics driver on the host's context, with the present marking the
    // frame ready; false, with an error line, when no driver can be made.
    bool start_graphics(std::function<std::uint32_t()> framebuffer_getter);
    // Host thread: ends the emulator thread (its waits on the graphics driver abandoned, an idle
    // slice woken) and the input thread, then destroys the system (with the time base's thread
    // and the window server, which still reach the driver), the per-application settings, the
    // graphics driver, the window and the audio driver. There is no system afterwards until
    // setup runs again.
    void stop();

    // Host thread, from the context-destroy callback: the emulated system runs on, the graphics
    // driver keeps what its objects hold and lets go of the host's context.
    void lose_context();
    // Host thread, from the context-reset callback after a loss: the driver's objects made again
    // on the new context, and the next frame shows the last picture again. False when the driver
    // cannot run on it.
    bool restore_context(std::function<std::uint32_t()> framebuffer_getter);
    bool is_context_lost() const;

    // Host thread: executes the command lists queued; only while a frame is being composed (lists
    // ran, or a present is on its way) does it wait for its present, for at most 12 ms. True when
    // a present ran.
    bool wait_for_frame();
    // Host thread: draws the last presented screen into the host's framebuffer again (black when
    // there was none), for a host that cannot repeat frames and after a context restore. False
    // without a driver that can run.
    bool present_again();
    // Whether the next frame must be drawn even if nothing new came (after a context restore).
    bool needs_present() const { return needs_present_; }
    // Host thread, before the host uses its context: the host's GL state back.
    void hand_back_context();
    // The size of the last frame built for the host; false until one was.
    bool get_frame_size(std::uint32_t &width, std::uint32_t &height) const;
    // Fills frames x 2 samples with the mix, or silence without an audio driver.
    void pull_audio(std::int16_t *destination, std::size_t frames);

    // Messages for the user, shown through the host's message interface on the host thread; from
    // any thread.
    void post_message(std::string text);
    std::vector<std::string> take_messages();
    // The emulator thread ended on an error; the frontend then stops the emulation.
    bool has_failed() const { return failed_.load(); }

    // Queued for the input thread (started on the first event); dropped after stop.
    void queue_input(const drivers::input_event &event);
    void stop_input_thread();
    // Dropped while no window server is attached.
    void queue_key_event(std::uint32_t scan_code, bool pressed) override;
    void queue_touch_event(std::int32_t x, std::int32_t y, drivers::pointer_action action,
        std::int32_t touch_id) override;

    // Registers the redraw of every screen of the window server and attaches it for input; with
    // no window server, an error line: nothing will be drawn and input is dropped.
    void register_screen_callbacks(window_server_link *server);
    // A screen was redrawn: waits for the previous present, then submits the list that shows it.
    void redraw_screen(presented_screen &screen);

    // Host thread, from retro_init: the built-in files, the data folder as the base of relative
    // host paths, the configuration read from it, the per-application settings and the system;
    // with a device installed, the system started on the chosen device and drives C, D and E
    // mounted. Always true.
    bool setup_system(const std::string &folder);
    // Host thread, with a device installed: starts the system on the chosen device (the first
    // when the choice cannot start) and mounts drives C, D and E, as every start does, the one
    // that has just installed the device too.
    void start_device();
    // Writes the built-in data files into the data folder: those missing or different only.
    void write_builtin_files();
    // Emulator thread, before the content is launched, once per start: drive Z, the audio
    // driver, the user side, the patch libraries over their ROM files, the package registries and
    // the screen callbacks.
    void bring_up_system();
    // 0 without a system.
    std::size_t installed_device_count() const;
    // Host thread, from retro_init after setup: with no device installed, installs every
    // variant list found directly in the folder (or, with none, the first ROM image with the
    // first RPKG archive), saves the device registry and starts the system as start_device
    // does. What was installed and what was left is logged and shown. True when a device was
    // there or is now; otherwise a failed installation leaves its reason in firmware_failure,
    // for the message at the next load.
    bool install_device_if_needed(const std::string &firmware_dir);
    bool has_system() const { return sys != nullptr; }

    // Content. On the host's thread before the emulator thread: switches to the installed device
    // that suits the content best when the device option asks for the automatic choice.
    void choose_device_automatic(const std::string &path);
    // Emulator thread, before bring-up: copies an N-Gage 1.0 game card onto drive E and records
    // its application; done when the card is ready, else why not.
    launch_result prepare_game_card(const std::string &path);
    // Emulator thread, after bring-up: installs a package, copies an N-Gage 2.0 game, or follows a
    // card or a shortcut, then starts the application; done when one was started, else why not.
    launch_result launch_content(const std::string &path);
    launch_result install_package_content(const std::string &path);
    launch_result copy_ngage2_game(const std::string &path);
    launch_result launch_app_by_uid(std::uint32_t uid);
    // The registry of imported content: lines "uid-hex size path".
    common::host_path content_registry_path() const;
    // The UID the registry holds for the content at its present size; 0 when none.
    std::uint32_t find_registered_content(const std::string &path);
    void register_content(const std::string &path, std::uint32_t uid);

    // Replaces the audio driver under the audio mutex.
    void set_audio_driver(std::unique_ptr<audio_driver_libretro> driver);

    drivers::graphics_driver *graphics_driver() const { return graphics_.get(); }
    bool is_stopping() const { return stop_.load(); }

    // Declared so that the system goes before the settings it was made with.
    config::state conf;
    std::unique_ptr<config::app_settings> app_settings;
    // The system, made by setup through the factory (tests put a fake machine in).
    std::unique_ptr<machine> sys;
    machine_factory make_machine = make_system_machine;
    // The installers install_device_if_needed hands a firmware to.
    device_installers installers = system_device_installers();
    // Answers the index of the device to run; set by retro_init. May be empty.
    std::function<std::int32_t(device_manager &)> device_chooser;
    std::string data_folder;
    // Why the firmware found by install_device_if_needed did not install; empty when none failed.
    std::string firmware_failure;
    std::string content_path;
    // The host's file access for URI content paths; may be null.
    const retro_vfs_interface *vfs = nullptr;
    std::atomic<bool> brought_up{false};
    // The internal resolution factor, 1 to 6; read by the emulator side.
    std::atomic<std::int32_t> scale{1};

    // Frame calls made while started, and how many of them showed a new frame.
    std::uint64_t frame_calls = 0;
    std::uint64_t new_frames = 0;

private:
    // What the last present drew, for drawing it again.
    struct present_record {
        present_geometry geometry;
        drivers::handle bitmap = 0;
        std::int32_t orientation = 0;
        bool nearest_filter = true;
        bool upscale_shader = false;
    };

    // The redraw callback's work; exceptions are caught around it.
    void present_screen(presented_screen &screen);
    void emulator_thread_main();
    // The guest side of the emulator thread; exceptions are caught around it.
    void run_emulation();
    void input_thread_main();
    // The launch of the content with the reason of a failure in the log line and a message.
    void start_content(const std::string &content);

    std::atomic<window_server_link *> window_server_{nullptr};
    // Written -100 by the emulator side before a present is submitted, answered by the driver
    // under its wait mutex.
    std::int32_t present_status_ = 0;
    std::atomic<std::int32_t> frame_width_{0};
    std::atomic<std::int32_t> frame_height_{0};

    std::mutex present_mutex_;
    std::optional<present_record> last_present_;
    bool needs_present_ = false;

    std::mutex message_mutex_;
    std::vector<std::string> messages_;
    std::atomic<bool> failed_{false};

    std::unique_ptr<drivers::emu_window> window_;
    std::unique_ptr<drivers::graphics_driver> graphics_;
    // Held by a redraw for its whole run and by stop while it takes the driver away, so that a
    // redraw on another thread never meets a driver being destroyed.
    std::mutex redraw_mutex_;

    std::unique_ptr<audio_driver_libretro> audio_;
    std::mutex audio_mutex_;

    std::unique_ptr<std::thread> emulator_thread_;
    std::unique_ptr<std::thread> input_thread_;
    std::mutex input_mutex_;
    std::condition_variable input_cond_;
    std::deque<drivers::input_event> input_queue_;
    bool input_stop_ = false;

    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> frame_ready_{false};
};

// The one emulator object of the library.
emulator &frontend_emulator();

} // namespace ulmaro::libretro

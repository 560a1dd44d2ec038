#pragma once

// A kit program as the first user process of a synthetic device: its ELF (and those of its
// libraries) become E32 images in a synthetic ROM, installed as a device in a temporary data
// folder; the system boots that device on the chosen CPU backend and runs the program until
// its process ends. What the guest prints through the debug-print call is handed to a callback.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/epocver.h"
#include "config/state.h"
#include "drivers/input_event.h"

namespace ulmaro {
class system;
namespace kernel {
class process;
}
namespace common {
class guest_path;
}
} // namespace ulmaro

namespace ulmaro::guest {

class screen_capture;
class audio_capture;

struct exe_run_options {
    std::string cpu = "dynarmic";
    epocver os = epoc94;
    // The program first, then its libraries.
    std::vector<std::string> elfs;
    // Receives each guest debug-print text; other log lines of warning level and above go to
    // the error callback.
    std::function<void(const std::string &)> on_print;
    std::function<void(const std::string &)> on_log;
    // Host files placed at guest paths ("C:\\data\\a.txt") before boot: Z: paths go into the
    // synthetic ROM, others into their drive's folder.
    std::vector<std::pair<std::string, std::string>> files;
    // Host servers registered before the program starts, by their names in test_server_names.
    std::vector<std::string> test_servers;
    // Package files installed onto the device's default install drive, in order, before the
    // program starts.
    std::vector<std::string> packages;
    // When set, the run has a graphics driver (OpenGL on Mesa's headless EGL) and writes screen 0,
    // as the window server last composed it before the program's process ended, to this PNG file.
    std::string screenshot;
    // When set, the run has the frontend's audio driver, pulled 735 frames at a time on a thread
    // of the runner at the host's pace, and writes what it mixed, from the program's start to its
    // end, to this file as a 44,100 Hz stereo 16-bit WAV.
    std::string audio_out;
    // A 16-bit PCM WAV file that every recording input stream hears from its start (silence
    // after its end); it gives the run the same audio driver.
    std::string audio_in;
    // Settings of config.yml for the run, as keys and values; the options above win over them.
    std::vector<std::pair<std::string, std::string>> settings;
    // The answers to the guest's yes/no questions, in order, the last one repeating: 0 the first
    // button (yes), 1 the second (no); every question is answered no when empty. The answer is
    // given inside the hook's call, as the frontend gives it.
    std::vector<int> answers;
    // When set, a PNG (or JPEG, BMP, GIF) file that every camera delivers, scaled to the size
    // asked, from a thread of the runner's.
    std::string camera;
    // Text input answers at emulated times, in milliseconds from the device's start: a request
    // for text gets the first unused answer whose time has come, inside its call; without one it
    // gets its initial text, as the frontend answers.
    std::vector<std::pair<std::uint64_t, std::u16string>> text_answers;
    // Host keys and touches at emulated times, in milliseconds from the device's start, in the
    // order given. A thread of the runner hands each to the window server's host input path as
    // the frontend's input thread does (a key by guest scan code, a touch as the pointer's touch
    // 0 at a pixel of the screen as composed), once its time has come and the window server's
    // focus screen has a window group with the focus: before that there is no one to take it.
    struct timed_input {
        std::uint64_t ms = 0;
        drivers::input_event event;
    };
    std::vector<timed_input> inputs;
    // Set from elsewhere (a signal handler) to end the run early; may be null.
    const volatile std::sig_atomic_t *stop_request = nullptr;
};

// How the program's process ended.
struct exe_run_end {
    // 0 kill (a normal exit), 1 terminate, 2 panic.
    std::uint32_t exit_type = 0;
    std::int32_t reason = 0;
    std::string category;
};

class exe_runner {
public:
    explicit exe_runner(exe_run_options options);
    ~exe_runner();
    exe_runner(const exe_runner &) = delete;
    exe_runner &operator=(const exe_runner &) = delete;

    // Writes the images and the ROM into the temporary data folder and registers the device.
    bool prepare(std::string &error);
    // Starts the machine, sets the device, mounts its drives, installs the packages and starts
    // the user side.
    bool boot(std::string &error);
    // Spawns the program and runs slices until its process ends or the kernel ends emulation.
    std::optional<exe_run_end> run(std::string &error);

    ulmaro::system &machine() { return *sys; }
    // The temporary data folder of the run, in $TMPDIR (or /tmp); empty when none could be made.
    const std::string &temporary_folder() const { return folder; }
    // The program's guest path in the synthetic ROM, once prepared.
    const std::string &program_path() const { return exe_guest_path; }
    // When the device was set (boot), and when the program's first slice began (run).
    std::chrono::steady_clock::time_point device_set_at;
    std::optional<std::chrono::steady_clock::time_point> first_slice;

private:
    // Installs the packages of the options; false when the installer refuses one.
    bool install_packages(std::string &error);
    // Loads the settings of the options through config.yml; false for a key it does not know.
    bool apply_settings(std::string &error);
    // Makes the capturing graphics driver and hands it to the system.
    bool start_capture(std::string &error);
    // The program started by the application list from a registration that names it, as the
    // frontend starts content; null when no registration placed with the run names it.
    kernel::process *start_through_app_list(const common::guest_path &exe);
    // Answers the guest's yes/no questions from the options.
    void install_answers();
    // Hands the options' inputs to the window server in order, each when it is due, until all
    // are given or stop is set.
    void feed_input(const std::atomic<bool> &stop);

    exe_run_options options;
    std::string folder;
    std::string exe_guest_path;
    config::state conf;
    std::unique_ptr<screen_capture> capture;
    std::unique_ptr<audio_capture> sound;
    std::unique_ptr<ulmaro::system> sys;
    std::size_t questions_answered = 0;
    std::size_t text_answers_used = 0;
    std::uint64_t started_us = 0;
    bool camera_installed = false;
};

// Reads an input file of the runner: one event a line, `MS key down|up CODE` (a guest scan code,
// decimal or 0x hexadecimal), `MS touch down|move|up X Y` (screen pixels) or `MS text TEXT` (the
// rest of the line, as UTF-8); empty lines and lines starting with '#' are skipped. False, with
// the reason, for a line of another form or kind.
bool read_input_events(const std::string &path, exe_run_options &options, std::string &error);

// The host test servers the runner can register: "echo", the service framework's echo server
// named "EchoServer"; "appui", an app UI based server named "abc_10008d39_AppServer" whose
// sessions serve the exit notification alone; "stall", "StallServer", whose function 1 never
// returns.
extern const std::vector<std::string> test_server_names;

// The exit status of the tool for an end: the low byte of the reason for a normal exit, else 101.
int exit_status_of(const exe_run_end &end);

}  // namespace ulmaro::guest

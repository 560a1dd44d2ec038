/*
 * Builds a synthetic device in a temporary folder, runs one guest program on it and reports how
 * that program ended. The calls go prepare(), boot(), run(), each using what the one before left:
 * prepare() makes the device's files and the system object, boot() starts the machine and mounts
 * its drives, and run() starts the program and turns the system loop until an end is known. During
 * run() a second thread feeds the timed input, against the same clock and zero point as the typed
 * answers. The logger, the dialog hooks and the camera collection are process-wide, so two runners
 * must not be alive at once.
 */
#include "exe_runner.h"
#include "screen_capture.h"
#include "audio_capture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <yaml-cpp/yaml.h>

#include "common/checked_join.h"
#include "common/cvt.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/names.h"
#include "common/path.h"
#include "cpu/cpu_backend.h"
#include "dispatch/dispatcher.h"
#include "dispatch/image/image_calls.h"
#include "mem/ntimer.h"
#include "drivers/camera/camera.h"
#include "support/image_camera.h"
#include "dispatch/patch_libraries.h"
#include "drivers/ui/ui_hooks.h"
#include "scripting/manager.h"
#include "gdbstub/gdbstub.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "package/packages.h"
#include "services/applist/applist_server.h"
#include "services/bootstrap/server_bootstrap.h"
#include "services/echo_server.h"
#include "services/ui/appserver/app_ui_based_server.h"
#include "system/device_manager.h"
#include "system/services_bootstrap.h"
#include "system/window_server_port.h"
#include "utils/command_line.h"
#include "system/system.h"
#include "vfs/io_system.h"

namespace ulmaro::guest {

namespace {

// The generator, the drive folder lookup and the device registration all take this one code, so
// the files land where the registered device looks for them.
constexpr const char *device_code = "ulmaro-kit";
// Must match, to the last space, the tag the emulator puts before a guest print, since sink_it_
// cuts the text right behind it.
constexpr const char *guest_print_tag = "[Emulated.Stdout]: ";
// A program that keeps making executive calls with no handler was built for another call
// table: the run ends once it has made this many.
constexpr std::uint64_t unimplemented_call_limit = 16;

// Splits the log into the guest's prints and the rest.
class split_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Both callbacks run with the sink's mutex held, so their calls do not overlap. A callback
    // must not log through this same logger, which would take that mutex a second time.
    split_sink(std::function<void(const std::string &)> print, std::function<void(const std::string &)> other)
        : print(std::move(print)), other(std::move(other)) {}

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        // The payload is a view without a terminating zero, so it is copied by its length.
        const std::string text(msg.payload.data(), msg.payload.size());
        const std::size_t tag = text.find(guest_print_tag);
        if (tag != std::string::npos) {
            if (print) {
                // Whatever stands before the tag goes too: the tag is 19 characters, so one found
                // at position 5 leaves the text from position 24 on. A guest print with no print
                // callback is dropped, not handed to the other one.
                print(text.substr(tag + std::char_traits<char>::length(guest_print_tag)));
            }
        } else if (other) {
            other(text);
        }
    }
    void flush_() override {}

private:
    std::function<void(const std::string &)> print;
    std::function<void(const std::string &)> other;
};

// An app UI based server whose sessions serve only what the base session serves.
class app_ui_test_server final : public service::app_ui_based_server {
public:
    app_ui_test_server(kernel_system *kern, ulmaro::system *sys)
        : app_ui_based_server(kern, sys, 0xABC, 0x10008D39) {}

    void connect(service::ipc_context &ctx) override {
        if (const std::optional<epoc::version> version = get_client_version(ctx)) {
            // The session is stored under the unique id of the kernel's own session object, so two
            // clients get two sessions.
            const std::uint64_t key = ctx.msg->session->unique_id();
            add_session(key, std::make_unique<service::app_ui_based_session>(this, key, *version));
        }
        ctx.complete(0);
    }
};

// A server whose function 1 never returns, as a host call that loops would not: the run stays
// inside the call until it is ended from outside.
class stall_session final : public service::typical_session {
public:
    using typical_session::typical_session;

    // Functions other than 1 are completed at once with -5. Function 1 leaves its message
    // uncompleted and keeps the calling thread.
    void fetch(service::ipc_context *ctx) override {
        if (ctx->msg->function != 1) {
            ctx->complete(-5);
            return;
        }
        // Logged before the loop, as nothing after it is reached, and as an error, so that it
        // passes the runner's default log level.
        LOG_ERROR(frontend_cmdline, "StallServer: function 1 does not return");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

class stall_server final : public service::typical_server {
public:
    stall_server(kernel_system *kern, ulmaro::system *sys)
        : typical_server(kern, sys, "StallServer") {}

    void connect(service::ipc_context &ctx) override { create_session<stall_session>(&ctx); }
};

// A name that matches no branch adds nothing and reports nothing. The kernel must exist already,
// so this is called from the system's service start-up.
void add_test_server(ulmaro::system &sys, const std::string &name) {
    if (name == "echo") {
        sys.get_kernel_system()->create<test::echo_server>(&sys);
    } else if (name == "appui") {
        sys.get_kernel_system()->create<app_ui_test_server>(&sys);
    } else if (name == "stall") {
        sys.get_kernel_system()->create<stall_server>(&sys);
    }
}

// Inside single quotes the shell takes every character as it is except the single quote, which is
// written by closing the quotes, adding an escaped one and opening them again: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The drive and the path below its root of a guest path "X:\\...", or none for one without a
// drive, naming the root itself, or leaving the drive.
std::optional<std::pair<std::int32_t, std::string>> split_guest_path(const std::string &guest) {
    // Four characters are the least that name something below a root: "C:\" has three and is
    // refused, "C:\a" passes. Either slash may follow the colon.
    if (guest.size() < 4 || !std::isalpha(static_cast<unsigned char>(guest[0])) || guest[1] != ':' ||
        (guest[2] != '\\' && guest[2] != '/')) {
        return std::nullopt;
    }
    const std::string relative = guest.substr(3);
    if (!common::is_contained_name(relative)) {
        return std::nullopt;
    }
    // Drives count from 0 at A, in either case of the letter: "E:\Data\a.txt" gives 4 and
    // "Data\a.txt".
    return std::make_pair(std::tolower(static_cast<unsigned char>(guest[0])) - 'a', relative);
}

}  // namespace

// Must list the same names as the branches of add_test_server, which passes over a name it does
// not know.
const std::vector<std::string> test_server_names = {"echo", "appui", "stall"};

exe_runner::exe_runner(exe_run_options given)
    : options(std::move(given)) {
    const char *temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/ulmaro-exe-run.XXXXXX";
    // mkdtemp writes the final name into the pattern itself, hence the modifiable string. On
    // failure the folder stays empty, and prepare() reports that, as a constructor has no error to
    // return.
    if (const char *made = ::mkdtemp(pattern.data())) {
        folder = made;
    }
    auto sink = std::make_shared<split_sink>(options.on_print, options.on_log);
    sink->set_pattern("%v");
    log::shared_logger = std::make_shared<spdlog::logger>("exe-run", sink);
    // The logger lets everything through, so that the filter set up below is the one place that
    // decides what is seen.
    log::shared_logger->set_level(spdlog::level::trace);
    log::active_filter = std::make_unique<log::level_filter>();
    log::active_filter->set_all(std::getenv("ULMARO_EXE_RUN_TRACE") ? log::level_trace : log::level_error);
    // Comes after set_all, which would undo it. Guest prints get through even when the other
    // classes show only errors.
    log::active_filter->set_level(static_cast<std::int32_t>(log::log_class::emulated_stdout), log::level_trace);
    // The dispatcher warns of guest calls whose host code is not built yet: worth seeing.
    if (!std::getenv("ULMARO_EXE_RUN_TRACE")) {
        log::active_filter->set_level(static_cast<std::int32_t>(log::log_class::hle_dispatcher), log::level_warn);
    }
}

// The order matters: first the pulling thread ends, then the system lets go of the graphics
// driver, and only then are the system and the objects that own its drivers destroyed. Each part
// is tested, since prepare() or boot() may have stopped half way.
exe_runner::~exe_runner() {
    if (sound) {
        sound->stop();
    }
    if (sys && capture) {
        sys->set_graphics_driver(nullptr);
    }
    // The streams of the guest's media go with the system, before the driver they came from.
    sys.reset();
    capture.reset();
    sound.reset();
    // The installed hooks hold a pointer to this runner, so an empty table replaces them before it
    // is gone.
    drivers::ui::set_hooks({});
    if (camera_installed) {
        drivers::camera::set_collection(nullptr);
    }
    // The log goes after the system, so that what the teardown logs still reaches the sink.
    log::shared_logger.reset();
    log::active_filter.reset();
    if (!folder.empty()) {
        common::delete_folder(common::host_path(folder));
    }
}

// On failure the runner is left partly built, with the reason in error, and is fit only to be
// destroyed.
bool exe_runner::prepare(std::string &error) {
    if (folder.empty()) {
        error = "cannot make a temporary data folder";
        return false;
    }
    const std::string data = folder + "/data";
    // popen hands this line to a shell, so every path in it is quoted; the device code is a fixed
    // plain word and needs no quotes.
    std::string command = shell_quote(ULMARO_PYTHON) + " " + shell_quote(ULMARO_MAKE_DEVICE) + " --data " +
                          shell_quote(data) + " --code " + device_code;
    if (options.os <= epoc81a) {
        // The kernel's EKA1 thread start-up code calls into the user library: the kit's own,
        // by the object executor's numbering of the version.
        const char *user_library = options.os <= epoc70 ? ULMARO_EKA1_USER_LIBRARY_6 : ULMARO_EKA1_USER_LIBRARY_80;
        command += " --eka1 --user-library " + shell_quote(user_library);
    }
    std::vector<std::pair<std::string, common::host_path>> drive_files;
    for (const auto &[host, guest] : options.files) {
        const auto place = split_guest_path(guest);
        const bool is_folder = std::filesystem::is_directory(host);
        // Refuses a guest path without a usable drive, a host path that is neither a file nor a
        // folder, and a folder meant for drive Z, whose contents are handed to the generator one
        // file at a time.
        if (!place || (!is_folder && !std::filesystem::is_regular_file(host)) || (is_folder && place->first == drive_z)) {
            error = "cannot place " + host + " at " + guest;
            return false;
        }
        const auto &[drive, relative] = *place;
        if (drive == drive_z) {
            // Files for drive Z become part of the generator's command. Those for other drives
            // wait in drive_files until the generator has run.
            command += " --file " + shell_quote(host + "=" + relative);
            continue;
        }
        // Within this loop the name folder means the drive's folder and hides the member that
        // holds the temporary one.
        const std::optional<common::host_path> folder = get_device_drive_folder(device_code, false, drive);
        const std::optional<common::host_path> target =
            folder ? common::checked_join(common::host_path(data) / *folder, relative) : std::nullopt;
        if (!target) {
            error = "cannot place " + host + " at " + guest;
            return false;
        }
        if (!is_folder) {
            drive_files.emplace_back(host, *target);
            continue;
        }
        // A folder is placed with every file under it, at the same places below the guest path.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(host)) {
            if (entry.is_regular_file()) {
                // Only the part below the host folder is kept: /h/app placed at "C:\x" puts
                // /h/app/a/b.txt at a/b.txt below x. Subfolders without files are not made on the
                // drive.
                const std::filesystem::path below = entry.path().lexically_relative(host);
                drive_files.emplace_back(entry.path().string(), common::host_path(target->string() + "/" + below.string()));
            }
        }
    }
    for (const std::string &elf : options.elfs) {
        command += " " + shell_quote(elf);
    }
    // The generator answers on its standard output with the guest path of the program, which run()
    // later starts. Its error output is not caught here and goes where the runner's own goes.
    FILE *out = ::popen(command.c_str(), "r");
    if (!out) {
        error = "cannot run the device generator";
        return false;
    }
    char line[1024];
    while (std::fgets(line, sizeof(line), out)) {
        // A line longer than the buffer arrives in pieces, which join up again here.
        exe_guest_path += line;
    }
    // pclose waits for the generator to end, so its files are complete before anything is copied
    // in beside them.
    const int status = ::pclose(out);
    while (!exe_guest_path.empty() && (exe_guest_path.back() == '\n' || exe_guest_path.back() == '\r')) {
        exe_guest_path.pop_back();
    }
    // A zero status with no output is a failure too, since there would be no path to start.
    if (status != 0 || exe_guest_path.empty()) {
        error = "the device generator failed";
        return false;
    }

    // Copied as the system copies, a sparse file's holes kept: a file of gigabytes that holds
    // nothing stays so on the drive.
    std::set<std::string> folders_made;
    for (const auto &[host, target] : drive_files) {
        std::error_code failed;
        const std::filesystem::path parent = std::filesystem::path(target.string()).parent_path();
        // insert tells whether this parent is new, so a hundred files for one folder ask for it to
        // be created once. For a folder already made, failed keeps its cleared state.
        if (folders_made.insert(parent.string()).second) {
            std::filesystem::create_directories(parent, failed);
        }
        if (failed || !common::copy_file(common::host_path(host), target, true)) {
            error = "cannot copy " + host + (failed ? ": " + failed.message() : std::string());
            return false;
        }
    }

    // Comes before apply_settings and start_capture, which both put files in this folder for code
    // that looks for them in the base directory.
    common::set_base_directory(common::host_path(folder));
    if (!apply_settings(error)) {
        return false;
    }
    // Set after the settings have been read, so that these values win over whatever the settings
    // file gave for them.
    conf.cpu = options.cpu;
    conf.data_storage = common::host_path(data);
    conf.cpu_load_save = false;
    system_create_params params;
    params.conf = &conf;
    // The test servers start right after the device's own servers, before the program runs.
    params.components.services.init_services = [this, bootstrap = default_services_port().init_services](
                                                   ulmaro::system *machine) {
        bootstrap(machine);
        for (const std::string &name : options.test_servers) {
            add_test_server(*machine, name);
        }
    };
    params.components.package_manager = manager::make_package_manager;
    params.components.gdb_stub = make_gdb_stub;
    params.components.dispatcher = dispatch::make_dispatcher;
    params.components.scripts = manager::make_scripts;
    params.components.patch_guest_libraries = dispatch::patch_guest_libraries;
    sys = std::make_unique<ulmaro::system>(params);
    // capture exists only when a screenshot is asked for, and sound only for audio in or out;
    // later code tests the pointers rather than the options.
    if (!options.screenshot.empty() && !start_capture(error)) {
        return false;
    }
    if (!options.audio_out.empty() || !options.audio_in.empty()) {
        sound = std::make_unique<audio_capture>();
        if (!options.audio_in.empty() && !sound->load_input(options.audio_in, error)) {
            return false;
        }
        // The system gets a plain pointer to a driver that sound owns, so sound has to outlive the
        // system.
        sys->set_audio_driver(sound->driver());
    }
    device_manager *devices = sys->get_device_manager();
    // The data folder is new, so this is its first device, the one boot() selects as number 0.
    if (devices->add_new_device(device_code, "Synthetic", "Ulmaro", options.os, 0, false) != device_added) {
        error = "cannot register the synthetic device";
        return false;
    }
    devices->save_devices();
    return true;
}

// Goes through a file: the pairs are written as one YAML map, conf reads it and writes it back,
// and each given key is looked up in the result. Without settings no file is written and conf
// stays as it was.
bool exe_runner::apply_settings(std::string &error) {
    if (options.settings.empty()) {
        return true;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / config::config_file_name;
    YAML::Emitter out;
    out << YAML::BeginMap;
    for (const auto &[key, value] : options.settings) {
        // The value is YAML, so a list such as [{address: "127.0.0.1", port: 40000}] stays one.
        YAML::Node parsed;
        try {
            // An empty text parses as a YAML null, so an empty value is made an empty string
            // instead.
            parsed = value.empty() ? YAML::Node(std::string()) : YAML::Load(value);
        } catch (const YAML::Exception &e) {
            error = "the value of " + key + " is not YAML: " + e.what();
            return false;
        }
        out << YAML::Key << key << YAML::Value << parsed;
    }
    out << YAML::EndMap;
    {
        // The block ends the stream's life, which puts the text on disk before conf reads the
        // file.
        std::ofstream written(file);
        written << out.c_str() << '\n';
        if (!written) {
            error = "cannot write the settings";
            return false;
        }
    }
    conf.deserialize(false);
    // A key the configuration does not know would be dropped without a word: the rewritten
    // file holds every key it knows.
    conf.serialize(false);
    YAML::Node known;
    try {
        known = YAML::LoadFile(file.string());
    } catch (const YAML::Exception &e) {
        error = std::string("cannot read the settings back: ") + e.what();
        return false;
    }
    for (const auto &setting : options.settings) {
        // The test is whether the key is present, so a known key whose value is null still passes.
        if (!known[setting.first]) {
            error = "unknown setting " + setting.first;
            return false;
        }
    }
    return true;
}

// Both hooks answer at once, inside the call that asks, so no dialog stays open and the guest is
// not kept waiting for a user.
void exe_runner::install_answers() {
    drivers::ui::hook_table hooks;
    hooks.show_yes_no_dialog = [this](const std::u16string &, const std::u16string &, const std::u16string &,
                                   drivers::ui::yes_no_callback callback) -> drivers::ui::dialog_closer {
        constexpr int answer_no = 1;
        const std::vector<int> &answers = options.answers;
        // Answers are used in order and the last one repeats: with {0, 1} the first question gets
        // 0, the second and all later ones 1. An empty list answers 1 each time.
        const int answer = answers.empty() ? answer_no
                                           : answers[std::min(questions_answered, answers.size() - 1)];
        questions_answered++;
        if (callback) {
            callback(answer);
        }
        // The question is already answered when the closer is handed out, so it has nothing to
        // close.
        return [] {};
    };
    hooks.show_text_input = [this](const std::u16string &initial, int, drivers::ui::text_input_callback callback) {
        const std::uint64_t now_ms = (sys->get_ntimer()->now() - started_us) / 1000;
        std::u16string answer = initial;
        // A prompt takes the next unused answer that is due, or keeps its initial text. With
        // answers at 100 and 500 ms, a prompt at 200 gets the first, one at 300 keeps its text and
        // one at 600 gets the second. Times should rise through the list, since taking an entry
        // also uses up those before it.
        for (std::size_t i = text_answers_used; i < options.text_answers.size(); i++) {
            if (options.text_answers[i].first <= now_ms) {
                answer = options.text_answers[i].second;
                text_answers_used = i + 1;
                break;
            }
        }
        callback(answer);
        return true;
    };
    drivers::ui::set_hooks(std::move(hooks));
}

namespace {

// A whole decimal number, or a hexadecimal one after 0x; none for anything else or beyond 32 bits.
std::optional<std::uint32_t> parse_code(const std::string &word) {
    // A lone "0x" is too short to count as hexadecimal and then fails as decimal because of its x.
    // "0x1F" gives 31.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const std::string digits = hex ? word.substr(2) : word;
    // Ten digits at most keep stoull within 64 bits in either base, so it cannot throw. The limit
    // of 32 bits is tested afterwards: 4294967296 has ten digits and is refused there.
    if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [hex](unsigned char c) {
            return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
        })) {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(digits, nullptr, hex ? 16 : 10);
    return value <= 0xFFFFFFFFu ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value)) : std::nullopt;
}

// A pixel coordinate: an optional minus sign and at most six digits.
std::optional<std::int32_t> parse_coordinate(const std::string &word) {
    // "-12" gives -12, a lone "-" leaves no digits and gives none, and a plus sign is refused. Six
    // digits stay far inside the range of stoi.
    const bool negative = !word.empty() && word[0] == '-';
    const std::string digits = negative ? word.substr(1) : word;
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        })) {
        return std::nullopt;
    }
    const std::int32_t value = std::stoi(digits);
    return negative ? -value : value;
}

// The key or touch event of the words after the time and the kind; none when they are not one.
std::optional<drivers::input_event> parse_host_input(const std::string &kind, const std::vector<std::string> &words) {
    // The word counts must match exactly, so a stray extra word makes the line invalid instead of
    // being ignored.
    if (kind == "key" && words.size() == 2 && (words[0] == "down" || words[0] == "up")) {
        const std::optional<std::uint32_t> code = parse_code(words[1]);
        if (code) {
            return drivers::make_key_event(*code, words[0] == "down");
        }
    } else if (kind == "touch" && words.size() == 3) {
        const std::optional<std::int32_t> x = parse_coordinate(words[1]);
        const std::optional<std::int32_t> y = parse_coordinate(words[2]);
        std::optional<drivers::pointer_action> action;
        if (words[0] == "down") {
            action = drivers::pointer_press;
        } else if (words[0] == "move") {
            action = drivers::pointer_move;
        } else if (words[0] == "up") {
            action = drivers::pointer_release;
        }
        // An unknown action word leaves action unset and is refused here together with a bad
        // coordinate. A release needs its coordinates as well.
        if (x && y && action) {
            return drivers::make_touch_event(*x, *y, *action, 0);
        }
    }
    return std::nullopt;
}

}  // namespace

// Adds to what options already holds, and on an error the entries of earlier lines stay in it. It
// must run before the options are given to a runner, which keeps its own.
bool read_input_events(const std::string &path, exe_run_options &options, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the input file " + path;
        return false;
    }
    std::string line;
    // The count rises for blank and comment lines too, so the number in an error is the line's
    // place in the file.
    for (int number = 1; std::getline(in, line); number++) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        const std::string time = line.substr(0, first);
        // For "1500 key down 0x32" the spaces are at 4 and 8, giving "1500", "key" and "down
        // 0x32". With no second space the length comes out far too large and substr stops at the
        // end of the line.
        const std::string kind = first == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
        const bool digits = !time.empty() && time.size() <= 15 && std::all_of(time.begin(), time.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        });
        const std::string rest = second == std::string::npos ? "" : line.substr(second + 1);
        // Taken before the split into words, so the spaces inside a typed text survive. "200 text
        // " with its trailing space is an empty answer, while "200 text" without one is an error.
        if (digits && kind == "text" && second != std::string::npos) {
            options.text_answers.emplace_back(std::stoull(time), common::utf8_to_ucs2(rest));
            continue;
        }
        std::istringstream split(rest);
        const std::vector<std::string> words{std::istream_iterator<std::string>(split), {}};
        const std::optional<drivers::input_event> event = digits ? parse_host_input(kind, words) : std::nullopt;
        if (!event) {
            error = "input line " + std::to_string(number) +
                    " is not MS key down|up CODE, MS touch down|move|up X Y or MS text TEXT: " + line;
            return false;
        }
        // Kept in file order, the order in which feed_input sends them.
        options.inputs.push_back({std::stoull(time), *event});
    }
    return true;
}

namespace {

// The picture of the --camera file, decoded as the guest image calls decode.
bool load_camera_picture(const std::string &path, test::camera_picture &picture, std::string &error) {
    // A file that cannot be opened yields no bytes, so it shares the error of one that is no known
    // image.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    dispatch::image_decode_info info{};
    if (bytes.empty() || dispatch::image_info(bytes.data(), static_cast<std::uint32_t>(bytes.size()), info) != 0) {
        error = "cannot read the camera image " + path;
        return false;
    }
    picture.width = info.width;
    picture.height = info.height;
    // Four bytes for each pixel, multiplied as size_t so that a large picture does not overflow an
    // int: 640 by 480 takes 1,228,800 bytes in rows of 2,560.
    picture.rgba.resize(std::size_t(info.width) * info.height * 4);
    if (dispatch::image_decode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), picture.rgba.data(),
            static_cast<std::uint32_t>(picture.rgba.size()), static_cast<std::uint32_t>(info.width) * 4, 1) != 0) {
        error = "cannot decode the camera image " + path;
        return false;
    }
    return true;
}

}  // namespace

// Needs a prepare() that succeeded, as sys is used without a test.
bool exe_runner::boot(std::string &error) {
    if (!options.camera.empty()) {
        auto settings = std::make_shared<test::image_camera_settings>();
        if (!load_camera_picture(options.camera, settings->picture, error)) {
            return false;
        }
        settings->period = std::chrono::milliseconds(20);
        drivers::camera::set_collection(std::make_unique<test::image_camera_collection>(settings));
        // Remembered so that the destructor clears the collection only when this runner has set
        // it.
        camera_installed = true;
    }
    // Set before the machine starts, so that a question asked during start-up finds its answer
    // too.
    install_answers();
    sys->startup();
    // startup() gives no result here; a missing kernel is the sign that it failed.
    if (!sys->get_kernel_system()) {
        error = "the machine did not start";
        return false;
    }
    // The zero point for the times of the input file: both typed answers and timed events count
    // from here, so their times include the rest of the boot.
    started_us = sys->get_ntimer()->now();
    device_set_at = std::chrono::steady_clock::now();
    if (!sys->set_device(0)) {
        error = "the synthetic device did not come up";
        return false;
    }
    // The same data folder the generator was told to fill, mounted so that the guest cannot write
    // to it.
    sys->mount(drive_z, drive_media::rom, (common::host_path(folder) / "data/drives/z").string(),
        internal | write_protected);
    sys->mount_device_drives();
    // Packages come after the mounts, because the installer needs a drive to write to.
    if (!install_packages(error)) {
        return false;
    }
    sys->initialize_user_parties();
    if (capture && !capture->watch(*sys->get_kernel_system(), error)) {
        return false;
    }
    return true;
}

// Installs in the order given and stops at the first package refused; those before it stay
// installed.
bool exe_runner::install_packages(std::string &error) {
    const drive_number drive = sys->get_default_install_drive();
    for (const std::string &package : options.packages) {
        const std::int32_t result = sys->install_package(common::host_path(package), drive);
        if (result != 0) {
            error = "the package installer refused " + package + " with result " + std::to_string(result);
            return false;
        }
    }
    return true;
}

bool exe_runner::start_capture(std::string &error) {
    // The driver reads its shaders from the base directory, the temporary folder.
    std::error_code failed;
    std::filesystem::copy(ULMARO_GRAPHICS_RESOURCES, std::filesystem::path(folder) / "resources",
        std::filesystem::copy_options::recursive, failed);
    if (failed) {
        error = "cannot copy the graphics driver's shaders: " + failed.message();
        return false;
    }
    capture = std::make_unique<screen_capture>();
    if (!capture->start(error)) {
        return false;
    }
    sys->set_graphics_driver(capture->driver());
    return true;
}

// A null result tells run() to spawn the process itself. Called with the kernel lock held.
kernel::process *exe_runner::start_through_app_list(const common::guest_path &exe) {
    // Only runs that place registrations ask the application list, which then loads its
    // registry before the program starts.
    static const common::guest_path registrations(u"\\private\\10003a3f\\");
    // Looks for the folder anywhere in the guest path, so the drive the registration is placed on
    // does not matter.
    const bool registers = std::any_of(options.files.begin(), options.files.end(), [](const auto &file) {
        return common::guest_path(common::utf8_to_utf16(file.second)).key().find(registrations.key()) !=
               std::u16string::npos;
    });
    kernel_system *kern = sys->get_kernel_system();
    auto *apps = dynamic_cast<service::applist_server *>(service::find_server_by_name(
        *kern, service::get_app_list_server_name_by_epocver(kern->get_epoc_version())));
    if (!registers || !apps) {
        return nullptr;
    }
    const common::guest_path name = exe.filename();
    for (const apa_app_registry &reg : apps->get_registrations()) {
        // Only the file names are compared, so the folder in the registration may differ from the
        // generator's path. The first match is launched.
        if (common::guest_path(reg.info.app_path.text()).filename() == name) {
            // A copy: the launch may reload the registry.
            const apa_app_registry launched = reg;
            epoc::apa::command_line cmd;
            std::uint64_t thread_id = 0;
            if (!apps->launch_app_from_registry(launched, cmd, &thread_id, {})) {
                return nullptr;
            }
            // The launch reports a thread, so the process is reached as that thread's owner.
            kernel::thread *primary = kern->get_by_uid<kernel::thread>(thread_id);
            return primary ? primary->owning_process() : nullptr;
        }
    }
    return nullptr;
}

// Runs on the thread that run() starts, while run() turns the system loop. It ends when the events
// are used up or stop is set, which is what lets run() join it.
void exe_runner::feed_input(const std::atomic<bool> &stop) {
    kernel_system *kern = sys->get_kernel_system();
    auto *server = dynamic_cast<window_server *>(find_window_server(*kern));
    if (!server) {
        LOG_ERROR(frontend_cmdline, "The device has no window server to take the input");
        return;
    }
    for (const exe_run_options::timed_input &input : options.inputs) {
        for (;;) {
            if (stop) {
                return;
            }
            // An event waits for its time and for a window group with the focus, so early ones are
            // held back, not lost: events at 100 and 300 ms with the focus gained at 900 both go
            // out from 900 on, in order.
            if ((sys->get_ntimer()->now() - started_us) / 1000 >= input.ms) {
                // The lock covers only the look at the focus. It is released before the sleep, so
                // that the kernel can run, and before the event is queued.
                const std::lock_guard guard(kern->lock());
                epoc::screen *focus = server->get_focus_screen();
                if (focus && server->focus_group_of(*focus)) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The thread's boundary, as on the frontend's input thread: an event the server cannot
        // take is dropped, not thrown on.
        try {
            server->queue_input_from_driver(input.event);
        } catch (const std::exception &e) {
            LOG_ERROR(frontend_cmdline, "An input event was dropped: {}", e.what());
        }
    }
}

// Gives the program's end, or none with the reason in error. An end is also withheld when the
// program made calls without a handler or when a result file cannot be written.
std::optional<exe_run_end> exe_runner::run(std::string &error) {
    kernel_system *kern = sys->get_kernel_system();
    const common::guest_path exe(exe_guest_path);
    std::optional<exe_run_end> end;
    kernel::process *program = nullptr;
    // Registered before the program starts, so that even a very short run is seen. It refers to
    // locals of this function, so each way out unregisters it first. The ends of other processes
    // are ignored.
    const std::uint32_t hook = kern->register_process_kill_callback([&](kernel::process *pr) {
        if (pr == program) {
            // Under the kernel lock, as compositions are: none after this one counts.
            if (capture) {
                capture->freeze();
            }
            end = exe_run_end{static_cast<std::uint32_t>(pr->get_exit_type()), pr->get_exit_reason(),
                common::utf16_to_utf8(pr->get_exit_category())};
        }
    });
    {
        // Held until program is set, so the kill callback, which runs under the same lock, cannot
        // compare against a pointer not yet filled in.
        const std::lock_guard guard(kern->lock());
        program = start_through_app_list(exe);
        if (!program) {
            program = kern->spawn_new_process(exe, u"");
            if (program && !program->run()) {
                program = nullptr;
            }
        }
    }
    if (!program) {
        kern->unregister_process_kill_callback(hook);
        error = "cannot start " + exe_guest_path;
        return std::nullopt;
    }
    if (sound) {
        // Started only once the program has, so the recording leaves out the boot.
        sound->start();
    }
    std::atomic<bool> input_done{false};
    std::thread input_feeder;
    if (!options.inputs.empty()) {
        // The thread refers to input_done, a local, so it must be joined before this function
        // returns; there is no return between here and the join.
        input_feeder = std::thread([this, &input_done] { feed_input(input_done); });
    }
    const auto stop_requested = [this] { return options.stop_request && *options.stop_request; };
    const kernel::call_counter &unimplemented = kern->unimplemented_calls();
    // The conditions are tested between slices only, so a stop request takes effect when the
    // current sys->loop() returns, and the count of unhandled calls may pass the limit within one
    // slice.
    while (!end && !sys->should_exit() && !stop_requested() && unimplemented.total() < unimplemented_call_limit) {
        if (!first_slice) {
            kernel::thread *current = kern->current_thread();
            if (current && current->owning_process() == program) {
                // Noted once, on the host's steady clock as device_set_at is, so that the two can
                // be compared.
                first_slice = std::chrono::steady_clock::now();
            }
        }
        sys->loop();
    }
    kern->unregister_process_kill_callback(hook);
    // The flag is set before the join, or events still waiting for their time or for the focus
    // would hold up the end of the run.
    input_done = true;
    if (input_feeder.joinable()) {
        input_feeder.join();
    }
    if (sound) {
        // The pulls end before write_wav, so the samples no longer grow while they are written.
        sound->stop();
    }
    // Whatever the program did after a call that has no handler rests on a result it never got.
    if (unimplemented.total() > 0) {
        const char *os = common::epocver_to_string(options.os);
        // One such call is enough to fail the run, even if the program then ended by itself; the
        // limit of 16 only decides when the loop gives up.
        error = fmt::format("the program made {} executive call{} that {} has no handler for, the last 0x{:X} "
                            "(a program must be built for the OS version it runs on)",
            unimplemented.total(), unimplemented.total() == 1 ? "" : "s", os ? os : "this OS version",
            unimplemented.last());
        return std::nullopt;
    }
    // Files are written only for a program that ended. The picture comes first, and when it is
    // written, or none was asked for, the chain goes on to the sound.
    if (!end) {
        error = stop_requested() ? "stopped before the program ended"
                                 : "the kernel ended emulation before the program ended";
    } else if (capture && !capture->write_png(options.screenshot, error)) {
        return std::nullopt;
    } else if (sound && !options.audio_out.empty() && !sound->write_wav(options.audio_out, error)) {
        return std::nullopt;
    }
    return end;
}

int exit_status_of(const exe_run_end &end) {
    // A host exit status has eight bits, so a reason of 3 gives 3, 256 gives 0 and -1 gives 255.
    // Exit types other than 0 give 101 whatever the reason.
    return end.exit_type == 0 ? (end.reason & 0xFF) : 101;
}

}  // namespace ulmaro::guest

// ulmaro-exe-run [--cpu dynarmic|dyncom|soravel] [--os VERSION] [--test-server NAME]...
//     [--file HOST=GUEST]... [--install PACKAGE]... [--set KEY=VALUE]... [--answer yes|no]...
//     [--screenshot FILE] [--audio-out FILE.wav] [--audio-in FILE.wav] [--camera IMAGE.png]
//     [--input FILE] PROGRAM.elf [LIBRARY.elf ...]
// Runs a program of the executive-call kit as the first user process of a synthetic device.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/host_fs.h"
#include "common/names.h"
#include "exe_runner.h"

namespace {

// The status when the run yields no end at all because preparing, booting or running failed; the
// reason goes to standard error. A guest that exits normally with 125 as the low byte of its
// reason gives the same number, so the line on standard error tells the two apart.
constexpr int status_tool_failed = 125;
// A run ended by SIGINT or SIGTERM exits with 128 plus the signal's number, as a shell reports
// a command the signal ended.
constexpr int status_signal_base = 128;
// How long the run may take to stop between slices and clean up before it is ended outright.
constexpr auto stop_grace = std::chrono::milliseconds(500);

// Zero while no signal has come, else the number of the last one. The handler writes it, the
// watcher thread and main read it, and the runner holds a pointer to it through the options.
volatile std::sig_atomic_t stop_request = 0;
// The signal handler's only other act: a byte into this pipe, which wakes the stopper.
int signal_pipe[2] = {-1, -1};

// Only stores a number and calls write, both of which are allowed in a signal handler. Locks,
// stdio and condition variables are not, which is why the waking goes through the pipe.
extern "C" void request_stop(int signal_number) {
    // Stored before the byte is written, so a watcher woken by the byte finds the number set. A
    // second signal replaces it: SIGINT followed by SIGTERM counts as SIGTERM.
    stop_request = signal_number;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
}

// Uses write rather than stdio because the watcher calls this while another thread may be stuck
// holding the stream's lock. A number other than SIGINT is named SIGTERM, which holds as long as
// request_stop is installed for these two signals alone.
void report_signal(int signal_number) {
    const char *text = signal_number == SIGINT ? "ulmaro-exe-run: stopped by SIGINT\n"
                                                : "ulmaro-exe-run: stopped by SIGTERM\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Ends the run within a second of SIGINT or SIGTERM, whatever the emulation is doing: the run
// is asked to stop between slices; when it has not ended within the grace (stuck in a host call,
// say), the stopper removes the temporary data folder and ends the process itself.
class stopper {
public:
    // Takes the folder by value, since main destroys the runner that owns the string while the
    // stopper is still watching.
    explicit stopper(std::string folder)
        : folder(std::move(folder)) {
        // Without a pipe there is neither watcher nor handler: both signals keep the effect they
        // had before.
        if (::pipe(signal_pipe) != 0) {
            return;
        }
        // Started in the body, when lock, changed and finished exist. The watcher is declared
        // before them, so starting it in the initialiser list would let the thread use members not
        // yet constructed. The handlers are installed last, so that request_stop has a pipe to
        // write to.
        watcher = std::thread([this] { watch(); });
        std::signal(SIGINT, request_stop);
        std::signal(SIGTERM, request_stop);
    }
    // The handlers go first, so that request_stop cannot write to the pipe once it is closed. The
    // watcher is then woken and joined before the members it uses are destroyed.
    ~stopper() {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        {
            // Set under the lock, so that the watcher cannot test finished, miss the notification
            // and sleep out the whole grace. When the grace has already run out, the watcher keeps
            // this lock until it ends the process, so this thread waits here and main adds no
            // second report.
            const std::lock_guard guard(lock);
            finished = true;
        }
        changed.notify_all();
        // Not joinable when the pipe could not be made. A watcher already woken by a signal leaves
        // because of finished and does not read the byte written here.
        if (watcher.joinable()) {
            // A zero byte wakes the watcher without a signal.
            const char byte = 0;
            [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
            watcher.join();
        }
        ::close(signal_pipe[0]);
        ::close(signal_pipe[1]);
    }

private:
    void watch() {
        char byte = 0;
        // A handler that runs on this thread can interrupt the read; trying again then fetches the
        // byte it wrote. Another kind of failure leaves byte at zero, which counts as a run that
        // ended by itself.
        while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::unique_lock guard(lock);
        // After a signal the wait gives up the lock for at most 500 ms. If the run stops and is
        // torn down in 200 ms, finished is set, the watcher returns and main reports the signal;
        // otherwise the code below reports it and ends the process.
        if (byte == 0 || changed.wait_for(guard, stop_grace, [this] { return finished; })) {
            return;
        }
        const int signal_number = static_cast<int>(stop_request);
        report_signal(signal_number);
        // The folder has to be deleted here because _exit runs no destructors. The name is empty
        // when no folder could be made.
        if (!folder.empty()) {
            ulmaro::common::delete_folder(ulmaro::common::host_path(folder));
        }
        ::_exit(status_signal_base + signal_number);
    }

    std::string folder;
    std::thread watcher;
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
};

// Repeats facts kept elsewhere: the default CPU and OS version of exe_run_options, the names in
// test_server_names and the exit statuses. A change to one of them has to be made here as well.
const char usage_text[] =
    "Usage: ulmaro-exe-run [--cpu dynarmic|dyncom|soravel] [--os VERSION] [--test-server NAME]...\n"
    "                      [--file HOST=GUEST]... [--install PACKAGE]... [--set KEY=VALUE]...\n"
    "                      [--answer yes|no]... [--screenshot FILE] [--audio-out FILE.wav]\n"
    "                      [--audio-in FILE.wav] [--camera IMAGE.png] [--input FILE]\n"
    "                      PROGRAM.elf [LIBRARY.elf ...]\n"
    "\n"
    "Writes the program and the libraries as E32 images, builds a synthetic ROM holding them,\n"
    "installs it as a device in a temporary data folder, boots that device and runs the program\n"
    "as the first user process until its process ends.\n"
    "\n"
    "  --cpu NAME   the CPU backend (dynarmic by default)\n"
    "  --os NAME    the OS version, an epocver name such as epoc93fp2 (epoc94 by default)\n"
    "  --test-server NAME\n"
    "               a host server the program can talk to, started with the device's own\n"
    "               servers when the device comes up; may be given more than once:\n"
    "                 echo    \"EchoServer\": function 1 copies the 8-bit descriptor of argument 0\n"
    "                         into argument 1, 2 the 16-bit one (cut to fit, then -2), 3 answers\n"
    "                         the client version of the session; others -5\n"
    "                 appui   \"abc_10008d39_AppServer\", an app UI based server: function 1 asks\n"
    "                         to be told when the server ends, 2 cancels that; others -5\n"
    "                 stall   \"StallServer\": function 1 logs \"StallServer: function 1 does not\n"
    "                         return\" and never returns (the run stays in host code until a\n"
    "                         signal ends it); others -5\n"
    "  --file HOST=GUEST\n"
    "               the host file placed at the guest path (such as C:\\data\\a.txt) before boot:\n"
    "               Z: paths go into the synthetic ROM, others into their drive's folder; may be\n"
    "               given more than once. HOST may be a folder (not for Z:): its files\n"
    "               are placed below the guest path as they lie below the folder. When\n"
    "               an application registration placed so (under\n"
    "               \\private\\10003a3f\\) names the program, the application list starts it,\n"
    "               as the frontend starts content\n"
    "  --install PACKAGE\n"
    "               a SIS or SISX package file, installed through the package installer onto\n"
    "               the device's default install drive before the program starts; may be given\n"
    "               more than once (installed in order); a refused package fails the run\n"
    "               (status 125) with the installer's result code\n"
    "  --set KEY=VALUE\n"
    "               a setting of config.yml for the run (say enable-gdb-stub=true and\n"
    "               gdb-port=24689: the guest then waits, halted, for a debugger); VALUE is\n"
    "               YAML, so internet-bluetooth-friends=[{address: 127.0.0.1, port: 40000}]\n"
    "               sets a list; may be given more than once; --cpu wins over the cpu key;\n"
    "               an unknown key or a value that is not YAML fails the run (status 125)\n"
    "  --answer yes|no\n"
    "               the answer to the next yes/no question the guest puts to the user: yes is\n"
    "               the first button, no the second; may be given more than once (the answers\n"
    "               go to the questions in order, the last one repeating); without it every\n"
    "               question is answered no. The answer is given inside the question's call,\n"
    "               as the frontend gives it\n"
    "  --screenshot FILE\n"
    "               run with a graphics driver (OpenGL on Mesa's headless EGL, no display\n"
    "               needed) and, once the program has ended, write screen 0 as the window\n"
    "               server last composed it before the program's process ended, as an RGB PNG\n"
    "               file; a run in which the screen was never composed fails (status 125)\n"
    "  --audio-out FILE.wav\n"
    "               run with the frontend's audio driver, mixed 735 frames at a time at the\n"
    "               host's pace (44,100 Hz stereo) on a thread of the runner, and write what\n"
    "               it played from the program's start to its end as a 16-bit PCM WAV file\n"
    "  --audio-in FILE.wav\n"
    "               a 16-bit PCM WAV file that every recording input stream hears from its\n"
    "               start, at the stream's rate (the file's rate is not converted)\n"
    "  --camera IMAGE.png\n"
    "               the picture every camera delivers (a PNG, JPEG, BMP or GIF file), scaled\n"
    "               to the size asked, from a thread of the runner's\n"
    "  --input FILE\n"
    "               host input at emulated times, one event a line, MS being milliseconds\n"
    "               from the device's start ('#' starts a comment line):\n"
    "                 MS key down|up CODE\n"
    "                         a key pressed or released, by its guest scan code (decimal,\n"
    "                         or hexadecimal after 0x), as the frontend sends keys\n"
    "                 MS touch down|move|up X Y\n"
    "                         the screen touched, dragged or released at pixel (X, Y) of the\n"
    "                         screen as composed, as the frontend sends its pointer\n"
    "                 MS text TEXT\n"
    "                         answers the first text input request made at or after MS with\n"
    "                         TEXT; without one a request gets its initial text, inside its\n"
    "                         call\n"
    "               Keys and touches go, in the order given, to the window server's host\n"
    "               input path from a thread of the runner, as the frontend's input thread\n"
    "               hands them over, each once its time has come and a window group has the\n"
    "               focus (before that nothing would take them); a line of another form fails\n"
    "               the run (status 2)\n"
    "  -h, --help   show this help\n"
    "\n"
    "Standard output carries each text the guest prints through the debug-print call, one per\n"
    "line, and nothing else; warnings and errors of the emulator go to standard error.\n"
    "A program must be built for the OS version it runs on (the kit's call table of --os): a run\n"
    "in which the program made executive calls that the version has no handler for ends with\n"
    "status 125 and a line naming the last of them, at once after 16 such calls.\n"
    "Exit status: the low byte of the exit reason when the process exited normally; 101, with\n"
    "a line \"panic CATEGORY REASON\" on standard error, when it was panicked or terminated\n"
    "(a CPU fault ends a thread as terminated with KERN-EXEC 3); 125 when the program could\n"
    "not be run or made calls with no handler; 2 for a wrong command line; 130 or 143 (128 plus\n"
    "the signal's number), with a line \"ulmaro-exe-run: stopped by SIGINT\" or \"... SIGTERM\" on\n"
    "standard error, when SIGINT or SIGTERM ended the run: within a second, whatever the\n"
    "emulation was doing (a run stuck in a host call is ended too), the temporary data folder\n"
    "removed.\n"
    "The temporary data folder is made in $TMPDIR (/tmp when it is not set).\n";

// Gives the status back so that main can print and return in one statement: help goes to standard
// output with 0, a wrong command line to standard error with 2.
int usage(FILE *to, int status) {
    std::fputs(usage_text, to);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace ulmaro;
    guest::exe_run_options options;
    int i = 1;
    // Options end at the first argument without a leading dash; what follows is taken as ELF
    // files, even if it starts with a dash. For "--cpu dyncom a.elf b.elf" the branch moves i from
    // 1 to 2 to take the value, the loop moves it to 3, and a.elf stops it.
    for (; i < argc && argv[i][0] == '-'; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            return usage(stdout, 0);
        }
        // Every option that takes a value also asks for an argument after it, so one given last
        // without its value matches no branch and ends in the usage error.
        if (arg == "--cpu" && i + 1 < argc) {
            options.cpu = argv[++i];
            if (options.cpu != "dynarmic" && options.cpu != "dyncom" && options.cpu != "soravel") {
                return usage(stderr, 2);
            }
        } else if (arg == "--os" && i + 1 < argc) {
            const std::string name = argv[++i];
            options.os = common::string_to_epocver(name.c_str());
            // The conversion is checked by turning its result back into text: the name is accepted
            // when the same text comes out. The name epoc93 is let through without that
            // comparison.
            const char *known = common::epocver_to_string(options.os);
            if (name != "epoc93" && (!known || name != known)) {
                std::fprintf(stderr, "ulmaro-exe-run: unknown OS version %s\n", name.c_str());
                return usage(stderr, 2);
            }
        } else if (arg == "--test-server" && i + 1 < argc) {
            const std::string name = argv[++i];
            // Checked while parsing, so that an unknown name ends with status 2 before the runner
            // is constructed.
            const std::vector<std::string> &known = guest::test_server_names;
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                std::fprintf(stderr, "ulmaro-exe-run: unknown test server %s\n", name.c_str());
                return usage(stderr, 2);
            }
            options.test_servers.push_back(name);
        } else if (arg == "--file" && i + 1 < argc) {
            const std::string placed = argv[++i];
            // The first equals sign splits the argument: "a.txt=C:\data\a.txt" is cut at index 5.
            // A guest path may hold further equals signs, a host path none, and neither side may
            // be empty.
            const std::size_t equals = placed.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == placed.size()) {
                std::fprintf(stderr, "ulmaro-exe-run: --file takes HOST=GUEST, not %s\n", placed.c_str());
                return usage(stderr, 2);
            }
            options.files.emplace_back(placed.substr(0, equals), placed.substr(equals + 1));
        } else if (arg == "--install" && i + 1 < argc) {
            std::error_code failed;
            // Resolved against the working directory of this moment, so a later change of
            // directory does not affect it. If that fails, the argument is passed on as typed.
            const std::filesystem::path package = std::filesystem::absolute(argv[++i], failed);
            options.packages.push_back(failed ? argv[i] : package.string());
        } else if (arg == "--set" && i + 1 < argc) {
            const std::string setting = argv[++i];
            // Split at the first equals sign, so the value may contain more of them:
            // "gdb-port=24689" is cut at index 8. Unlike a --file argument, the value may be empty
            // here; only the key is required.
            const std::size_t equals = setting.find('=');
            if (equals == std::string::npos || equals == 0) {
                std::fprintf(stderr, "ulmaro-exe-run: --set takes KEY=VALUE, not %s\n", setting.c_str());
                return usage(stderr, 2);
            }
            options.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        } else if (arg == "--answer" && i + 1 < argc) {
            const std::string answer = argv[++i];
            if (answer != "yes" && answer != "no") {
                std::fprintf(stderr, "ulmaro-exe-run: --answer takes yes or no, not %s\n", answer.c_str());
                return usage(stderr, 2);
            }
            options.answers.push_back(answer == "yes" ? 0 : 1);
        } else if (arg == "--screenshot" && i + 1 < argc) {
            options.screenshot = argv[++i];
        } else if (arg == "--audio-out" && i + 1 < argc) {
            options.audio_out = argv[++i];
        } else if (arg == "--audio-in" && i + 1 < argc) {
            options.audio_in = argv[++i];
        } else if (arg == "--camera" && i + 1 < argc) {
            options.camera = argv[++i];
        } else if (arg == "--input" && i + 1 < argc) {
            std::string error;
            // Found through the namespace of the options argument, which is why it needs no guest
            // prefix. It stores the events in the options; on failure the message alone is
            // printed, without the usage text.
            if (!read_input_events(argv[++i], options, error)) {
                std::fprintf(stderr, "ulmaro-exe-run: %s\n", error.c_str());
                return 2;
            }
        } else {
            return usage(stderr, 2);
        }
    }
    if (i >= argc) {
        return usage(stderr, 2);
    }
    // The order is kept because the runner takes the first entry as the program and the rest as
    // its libraries.
    options.elfs.assign(argv + i, argv + argc);
    // Written by length, so a zero character inside a guest text does not cut it short. The flush
    // after each text also keeps it from being lost when the watcher ends the process, as _exit
    // does not flush stdio buffers.
    options.on_print = [](const std::string &text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    options.on_log = [](const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); };

    // Has to be set before the runner is made, because the runner is built from the options as
    // they are then.
    options.stop_request = &stop_request;
    // Held by pointer so that main can destroy it inside the stopper's scope, before the stopper
    // itself goes.
    auto runner = std::make_unique<guest::exe_runner>(options);
    std::string error;
    std::optional<guest::exe_run_end> end;
    {
        // The stopper watches the tear-down too: a signal during it still ends the run in time.
        const stopper stop(runner->temporary_folder());
        // The three steps need this order. The first one to fail leaves its reason in error and
        // end empty, and the later ones are skipped.
        if (runner->prepare(error) && runner->boot(error)) {
            end = runner->run(error);
        }
        runner.reset();
    }
    // Tested before end and error, so a signal decides the status whatever the interrupted run
    // returned: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143. This is reached only when
    // the run stopped before the watcher ended the process.
    if (stop_request) {
        report_signal(static_cast<int>(stop_request));
        return status_signal_base + static_cast<int>(stop_request);
    }
    if (!end) {
        std::fprintf(stderr, "ulmaro-exe-run: %s\n", error.c_str());
        return status_tool_failed;
    }
    // Covers termination as well as panic, with the same word for both: category KERN-EXEC and
    // reason 3 print "panic KERN-EXEC 3".
    if (end->exit_type != 0) {
        std::fprintf(stderr, "panic %s %d\n", end->category.c_str(), end->reason);
    }
    return guest::exit_status_of(*end);
}

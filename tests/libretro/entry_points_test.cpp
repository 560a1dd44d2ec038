// Drives the built core through its exported entry points, as a host would.

#include <gtest/gtest.h>

#include <libretro.h>
#include <sqlite3.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/big_inputs.h"
#include "support/headless_gl.h"
#include "support/synthetic_device.h"

namespace {

struct fake_host {
    std::vector<unsigned> commands;
    std::vector<std::pair<int, std::string>> log_lines;
    bool accept_hw_render = true;
    // Set to the test's own folder.
    const char *system_dir = nullptr;
    const char *resolution = nullptr;
    retro_hw_render_callback hw{};
    std::vector<std::string> descriptors;
    int video_frames = 0;
    const void *last_frame = reinterpret_cast<const void *>(1);
    unsigned last_width = 0, last_height = 0;
    std::size_t audio_frames = 0;
    bool audio_silent = true;
    int polls = 0;
    std::vector<std::pair<std::string, unsigned>> messages;
    // Each SET_VARIABLES: its keys and descriptions.
    std::vector<std::vector<std::pair<std::string, std::string>>> variables;
    // The file-access interface offered, and whether its open succeeds.
    bool offer_vfs = false;
    bool vfs_open_succeeds = true;
    std::vector<std::string> vfs_opened;
    int vfs_open_files = 0;
};

fake_host *current = nullptr;
// Log lines come from the core's threads too.
std::mutex log_mutex;

void log_print(retro_log_level level, const char *fmt, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    std::lock_guard lock(log_mutex);
    current->log_lines.emplace_back(level, buffer);
}

retro_vfs_file_handle *vfs_open(const char *path, unsigned, unsigned) {
    current->vfs_opened.emplace_back(path);
    if (!current->vfs_open_succeeds) {
        return nullptr;
    }
    current->vfs_open_files++;
    static int token;
    return reinterpret_cast<retro_vfs_file_handle *>(&token);
}

int vfs_close(retro_vfs_file_handle *) {
    current->vfs_open_files--;
    return 0;
}

bool environment(unsigned cmd, void *data) {
    current->commands.push_back(cmd);
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        static_cast<retro_log_callback *>(data)->log = log_print;
        return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
        *static_cast<const char **>(data) = current->system_dir;
        return current->system_dir != nullptr;
    case RETRO_ENVIRONMENT_SET_HW_RENDER:
        current->hw = *static_cast<retro_hw_render_callback *>(data);
        return current->accept_hw_render;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        auto *var = static_cast<retro_variable *>(data);
        if (current->resolution && std::strcmp(var->key, "ulmaro_internal_resolution") == 0) {
            var->value = current->resolution;
            return true;
        }
        return false;
    }
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE: {
        static retro_vfs_interface vfs{};
        vfs.open = vfs_open;
        vfs.close = vfs_close;
        static_cast<retro_vfs_interface_info *>(data)->iface = &vfs;
        return current->offer_vfs;
    }
    case RETRO_ENVIRONMENT_SET_MESSAGE: {
        const auto *message = static_cast<const retro_message *>(data);
        current->messages.emplace_back(message->msg, message->frames);
        return true;
    }
    case RETRO_ENVIRONMENT_SET_VARIABLES: {
        auto &set = current->variables.emplace_back();
        for (auto *v = static_cast<const retro_variable *>(data); v->key; v++) {
            set.emplace_back(v->key, v->value);
        }
        return true;
    }
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        for (auto *d = static_cast<const retro_input_descriptor *>(data); d->description; d++) {
            current->descriptors.emplace_back(d->description);
        }
        return true;
    default:
        return false;
    }
}

void video_refresh(const void *data, unsigned width, unsigned height, size_t) {
    current->video_frames++;
    current->last_frame = data;
    current->last_width = width;
    current->last_height = height;
}

size_t audio_batch(const int16_t *data, size_t frames) {
    for (size_t i = 0; i < frames * 2; i++) {
        current->audio_silent = current->audio_silent && data[i] == 0;
    }
    current->audio_frames += frames;
    return frames;
}

void input_poll() {
    current->polls++;
}

int16_t input_state(unsigned, unsigned, unsigned, unsigned) {
    return 0;
}

void put_file(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// The core keeps static state, so each test loads a fresh copy of it.
class core : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ulmaro-content-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        system_dir = folder + "/system";
        host.system_dir = system_dir.c_str();
        content = folder + "/game.sis";
        std::FILE *file = std::fopen(content.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("placeholder", file);
        std::fclose(file);
        current = &host;
        handle = dlopen(ULMARO_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle) {
            unload_checking_sqlite();
        }
        current = nullptr;
        std::filesystem::remove_all(folder);
    }

    // Unloads the core. Its file system for SQLite must go from SQLite's list with it: where the
    // frontend keeps SQLite loaded (as this program does), a later open walks that list, and an
    // entry left in the unmapped core would crash it (walking the list here would, too).
    void unload_checking_sqlite() {
        std::vector<const sqlite3_vfs *> the_cores;
        for (sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr); vfs; vfs = vfs->pNext) {
            Dl_info info{};
            if (dladdr(vfs, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "ulmaro_libretro")) {
                the_cores.push_back(vfs);
            }
        }
        core_file_systems += the_cores.size();
        dlclose(handle);
        handle = nullptr;
        for (sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr); vfs; vfs = vfs->pNext) {
            EXPECT_EQ(std::count(the_cores.begin(), the_cores.end(), vfs), 0) << vfs->zName;
        }
    }

    // A fresh copy of the core and a fresh host, for one more case within a test.
    void reload() {
        unload_checking_sqlite();
        host = fake_host{};
        host.system_dir = system_dir.c_str();
        handle = dlopen(ULMARO_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }

    template <typename F> F *fn(const char *name) {
        void *sym = dlsym(handle, name);
        EXPECT_NE(sym, nullptr) << name;
        return reinterpret_cast<F *>(sym);
    }

    void start(bool with_environment = true) {
        if (with_environment) {
            fn<void(retro_environment_t)>("retro_set_environment")(environment);
        }
        fn<void(retro_video_refresh_t)>("retro_set_video_refresh")(video_refresh);
        fn<void(retro_audio_sample_batch_t)>("retro_set_audio_sample_batch")(audio_batch);
        fn<void(retro_input_poll_t)>("retro_set_input_poll")(input_poll);
        fn<void(retro_input_state_t)>("retro_set_input_state")(input_state);
        fn<void()>("retro_init")();
    }

    bool load() { return load(content.c_str()); }

    // A device in the data folder (its dump, ROM and registry entry), without which no content
    // loads; it has no window server, so nothing is ever drawn.
    void install_device() {
        const std::filesystem::path data = system_dir + "/ulmaro";
        put_file(data / "drives/z/rm-2/resource/versions/product.txt", "Manufacturer=Nokia\nProduct=RM-2\nModel=N95\n");
        put_file(data / "drives/z/rm-2/resource/versions/platform.txt",
            "SymbianOSMajorVersion = 9\nSymbianOSMinorVersion = 2\n");
        put_file(data / "roms/rm-2/SYM.ROM", "rom");
        put_file(data / "devices.yml", "RM-2:\n  platver: epoc93fp1\n  manufacturer: Nokia\n  model: N95\n");
    }

    bool load(const char *path) {
        retro_game_info info{path, nullptr, 0, nullptr};
        return fn<bool(const retro_game_info *)>("retro_load_game")(path ? &info : nullptr);
    }

    retro_system_av_info av() {
        retro_system_av_info info;
        fn<void(retro_system_av_info *)>("retro_get_system_av_info")(&info);
        return info;
    }

    bool logged(int level, const std::string &text) const { return count_logged(level, text) > 0; }

    int count_logged(int level, const std::string &text) const {
        std::lock_guard lock(log_mutex);
        int n = 0;
        for (const auto &[l, line] : host.log_lines) {
            n += l == level && line == text;
        }
        return n;
    }

    bool logged_ending(int level, const std::string &end) const { return count_logged_ending(level, end) > 0; }

    int count_logged_ending(int level, const std::string &end) const {
        std::lock_guard lock(log_mutex);
        int n = 0;
        for (const auto &[l, line] : host.log_lines) {
            n += l == level && line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
        }
        return n;
    }

    // Waits until the emulator thread has brought the system up the given number of times in
    // all: bring-up ends with the line saying there is no window server, or, with one, with the
    // line naming the screens it presents.
    bool brought_up(int times, const std::string &ending = "The window server is not there; nothing will be drawn",
        retro_log_level level = RETRO_LOG_ERROR) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int n = 0;
            {
                std::lock_guard lock(log_mutex);
                for (const auto &[logged_level, line] : host.log_lines) {
                    n += logged_level == level && line.find(ending) != std::string::npos;
                }
            }
            if (n >= times) {
                return n == times;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    fake_host host;
    void *handle = nullptr;
    // How many of the core's own file systems for SQLite the unloads found in SQLite's list.
    std::size_t core_file_systems = 0;
    std::string folder;
    std::string system_dir;
    std::string content;
};

} // namespace

TEST_F(core, system_info) {
    EXPECT_EQ(fn<unsigned()>("retro_api_version")(), 1u);
    retro_system_info info;
    fn<void(retro_system_info *)>("retro_get_system_info")(&info);
    EXPECT_STREQ(info.library_name, "Ulmaro");
    EXPECT_EQ(std::string(info.library_version).rfind("0.0.9 ", 0), 0u) << info.library_version;
    EXPECT_STREQ(info.valid_extensions, "sis|sisx|n-gage|ulmaro|zip|7z|rar");
    EXPECT_TRUE(info.need_fullpath);
    EXPECT_TRUE(info.block_extract);
    EXPECT_EQ(fn<unsigned()>("retro_get_region")(), unsigned(RETRO_REGION_NTSC));
    EXPECT_EQ(fn<size_t()>("retro_serialize_size")(), 0u);
    EXPECT_FALSE(fn<bool(const void *, size_t)>("retro_unserialize")(nullptr, 0));
    EXPECT_EQ(fn<void *(unsigned)>("retro_get_memory_data")(0), nullptr);
    EXPECT_FALSE(fn<bool(unsigned, const retro_game_info *, size_t)>("retro_load_game_special")(0, nullptr, 0));
}

TEST_F(core, environment_and_init_lines) {
    start();
    ASSERT_GE(host.commands.size(), 3u);
    EXPECT_EQ(host.commands[0], unsigned(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME));
    EXPECT_EQ(host.commands[1], unsigned(RETRO_ENVIRONMENT_GET_LOG_INTERFACE));
    EXPECT_EQ(host.commands[2], unsigned(RETRO_ENVIRONMENT_GET_VFS_INTERFACE));
    EXPECT_TRUE(logged(RETRO_LOG_INFO, "Ulmaro 0.0.9 libretro core\n"));
    EXPECT_TRUE(logged(RETRO_LOG_INFO, "Data directory: " + system_dir + "/ulmaro\n"));
    EXPECT_TRUE(logged(RETRO_LOG_INFO, "Devices installed: 0\n"));
    // The data folder holds the built-in files and is where relative names such as config.yml go.
    EXPECT_TRUE(std::filesystem::is_regular_file(system_dir + "/ulmaro/resources/sprite_norm.vert"));

    // Without a device no content can run: the load is refused, and the user is told why, once,
    // on the screen and in the log; a new data folder's absent files are no errors.
    EXPECT_FALSE(load());
    const std::string why = "No device installed. Put a firmware dump in " + system_dir +
                            "/ulmaro/firmware and load content again.";
    EXPECT_TRUE(logged_ending(RETRO_LOG_ERROR, "[Frontend.Cmdline]: " + why + "\n"));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, why);
    int device_lines = 0;
    int errors = 0;
    for (const auto &[level, line] : host.log_lines) {
        device_lines += line.find("No device installed") != std::string::npos;
        errors += level == RETRO_LOG_ERROR;
    }
    EXPECT_EQ(device_lines, 1);
    EXPECT_EQ(errors, 1) << "only the refusal is an error";
}

// A firmware whose variant list is past the size of one (here a sparse file of 8 TiB) is refused
// at the first start before it is read, and loading content then says why no device is there.
TEST_F(core, a_variant_list_past_its_size_is_refused_and_the_load_says_so) {
    const std::string firmware = system_dir + "/ulmaro/firmware";
    std::filesystem::create_directories(firmware);
    ASSERT_TRUE(ulmaro::test::make_sparse_file(firmware + "/huge.vpl", std::uint64_t{8} << 40, "<VariantPackingList>"));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    start();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of resident memory taken by the start";
    EXPECT_FALSE(load());
    const std::string why = "No device installed: the firmware in " + system_dir +
                            "/ulmaro/firmware did not install, its variant list " + firmware +
                            "/huge.vpl is larger than the 1024 KiB a variant list takes.";
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, why);
    EXPECT_TRUE(logged_ending(RETRO_LOG_ERROR, "[Frontend.Cmdline]: " + why + "\n"));
}

// The options list the installed devices, so none is registered before a device is.
TEST_F(core, options_are_registered_only_once_a_device_is_installed) {
    start();
    EXPECT_TRUE(host.variables.empty());
    fn<void()>("retro_deinit")();
    reload();

    std::filesystem::create_directories(system_dir + "/ulmaro");
    std::FILE *file = std::fopen((system_dir + "/ulmaro/devices.yml").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("RM-1:\n  platver: epoc94\n  manufacturer: Nokia\n  model: \"N|9;5\"\n", file);
    std::fclose(file);
    start();
    ASSERT_EQ(host.variables.size(), 1u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ulmaro_device_choice", "Device (Restart Required); Automatic|N 9 5 (RM-1)"},
        {"ulmaro_internal_resolution", "Internal Resolution (Restart Required); 1x|2x|3x|4x|5x|6x"},
        {"ulmaro_touch_map", "Touch Mapping (pad to touch screen); On|Bind|Off"},
        {"ulmaro_touch_stick_radius", "Touch Stick Radius (% of screen height); 15|10|20|25|30|40"},
    };
    EXPECT_EQ(host.variables[0], expected);
    fn<void()>("retro_deinit")();
}

std::uint32_t host_framebuffer = 0;

// A device installed in the data folder starts on the host's GL context, an EGL llvmpipe context
// whose framebuffer object is the host's current framebuffer, and keeps running when the context
// is lost and made again (a video re-init): it is brought up once.
TEST_F(core, an_installed_device_starts_on_the_hosts_context_and_survives_its_loss) {
    install_device();
    ulmaro::test::headless_gl gl(ulmaro::test::headless_gl::api::core, {640, 640});
    host_framebuffer = gl.screen_framebuffer();

    start();
    EXPECT_TRUE(logged(RETRO_LOG_INFO, "Devices installed: 1\n"));
    ASSERT_TRUE(load());
    host.hw.get_proc_address = reinterpret_cast<retro_hw_get_proc_address_t>(&eglGetProcAddress);
    host.hw.get_current_framebuffer = [] { return static_cast<uintptr_t>(host_framebuffer); };
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        host.hw.context_reset();
        EXPECT_EQ(count_logged(RETRO_LOG_INFO, "Frontend GL context ready\n"), round);
        EXPECT_FALSE(logged(RETRO_LOG_ERROR, "No device installed - not starting the emulator.\n"));
        // The emulator thread brought the system up, once; with no window server no frame comes,
        // so the host repeats its frame and still gets its audio.
        EXPECT_TRUE(brought_up(1));
        // The content cannot start on this device: the log line and the host's message say why.
        const std::string why = content + " is not a package the device takes";
        EXPECT_TRUE(brought_up(1, "Could not start " + content + ": " + why));
        const int frames = host.video_frames;
        fn<void()>("retro_run")();
        EXPECT_EQ(host.video_frames, frames + 1);
        EXPECT_EQ(host.last_frame, nullptr);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].first, "Could not start game.sis: " + why);
        EXPECT_EQ(host.audio_frames, 735u * static_cast<std::size_t>(round));
        EXPECT_TRUE(host.audio_silent);
        host.hw.context_destroy();
    }
    fn<void()>("retro_unload_game")();
    fn<void()>("retro_deinit")();
}

// Seconds of processor time the whole process has used.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// How long each thread of the process but the calling one (the core's own threads), by id, has
// wanted a processor: the time it ran plus the time it waited, ready, for one. On a loaded
// machine a thread runs less but waits longer, so what it wanted does not shrink with the load
// as its processor time does.
std::map<int, double> core_thread_demand_seconds() {
    std::map<int, double> out;
    const int caller = static_cast<int>(gettid());
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        const int thread = std::stoi(task.path().filename().string());
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t running_ns = 0;
        std::uint64_t waiting_ns = 0;
        if (thread != caller && in >> running_ns >> waiting_ns) {
            out[thread] = static_cast<double>(running_ns + waiting_ns) / 1e9;
        }
    }
    return out;
}

// The most that one thread of the core alive now has wanted since `before` was taken.
double busiest_demand_since(const std::map<int, double> &before) {
    double most = 0;
    for (const auto &[thread, seconds] : core_thread_demand_seconds()) {
        const auto earlier = before.find(thread);
        most = std::max(most, seconds - (earlier == before.end() ? 0.0 : earlier->second));
    }
    return most;
}

// A synthetic UIQ 3 device made by the kit's device generator, in the built core: retro_init
// names it and registers the options that list it; the emulator thread brings the system up and
// the server bootstrap starts the device's own program, which keeps the emulator thread running
// guest code while a 60 Hz host makes its frame calls. The window server's screen is presented,
// but with no window drawn it composes nothing, so every frame call repeats the last frame; a
// context destroyed and reset keeps it all running.
TEST_F(core, a_synthetic_device_runs_its_program_while_frames_are_paced_in_the_built_core) {
    const std::string data = system_dir + "/ulmaro";
    ASSERT_EQ(ulmaro::test::install_uiq3_device(ULMARO_PYTHON, ULMARO_MAKE_DEVICE, data, "ulmaro-uiq",
                  "Synthetic UIQ", ULMARO_FRONTEND_IDLE_ELF),
        "Z:\\sys\\bin\\linshell.exe");
    ulmaro::test::headless_gl gl(ulmaro::test::headless_gl::api::core, {640, 640});
    host_framebuffer = gl.screen_framebuffer();
    const std::string device_line = "[Frontend.Cmdline]: Device: Synthetic UIQ (ulmaro-uiq)\n";

    start();
    EXPECT_TRUE(logged(RETRO_LOG_INFO, "Devices installed: 1\n"));
    EXPECT_EQ(count_logged_ending(RETRO_LOG_INFO, device_line), 1);
    ASSERT_EQ(host.variables.size(), 1u);
    ASSERT_EQ(host.variables[0].size(), 4u);
    EXPECT_EQ(host.variables[0][0].second, "Device (Restart Required); Automatic|Synthetic UIQ (ulmaro-uiq)");
    ASSERT_TRUE(load());
    host.hw.get_proc_address = reinterpret_cast<retro_hw_get_proc_address_t>(&eglGetProcAddress);
    host.hw.get_current_framebuffer = [] { return static_cast<uintptr_t>(host_framebuffer); };
    auto run = fn<void()>("retro_run");

    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        host.hw.context_reset();
        EXPECT_EQ(count_logged_ending(RETRO_LOG_INFO, device_line), 1);
        ASSERT_TRUE(brought_up(1, "Presenting 1 screen(s) of the window server", RETRO_LOG_INFO));
        const int frames = host.video_frames;
        const std::size_t audio = host.audio_frames;
        auto longest = std::chrono::steady_clock::duration::zero();
        // Half a second of frames, and how long the busiest of the core's threads wanted a
        // processor in it.
        const auto paced_frames = [&](double &wall, double &cpu) {
            const double cpu_before = process_cpu_seconds();
            const std::map<int, double> demand_before = core_thread_demand_seconds();
            const auto wall_before = std::chrono::steady_clock::now();
            auto tick = wall_before;
            for (int frame = 0; frame < 40; frame++) {
                tick += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(tick);
                const auto begin = std::chrono::steady_clock::now();
                run();
                const auto took = std::chrono::steady_clock::now() - begin;
                longest = std::max(longest, took);
            }
            cpu = process_cpu_seconds() - cpu_before;
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
            return busiest_demand_since(demand_before);
        };
        // The guest keeps the emulator thread busy. What counts is how long the busiest of the
        // core's threads wanted a processor in half a second of frames: on a loaded machine the
        // process gets less processor time but its threads wait longer, ready, so what they
        // wanted shrinks less. With the guest working it has been 34 to 85 ms, idle machine or
        // loaded; with the guest blocked for good at most 12 ms (the half second in which it
        // goes to sleep) and under 1 ms after. Up to three such half seconds are taken, and the
        // busiest counts.
        double demand = 0;
        double wall = 0;
        double cpu = 0;
        int windows = 0;
        while (windows < 3 && demand < 0.02) {
            demand = std::max(demand, paced_frames(wall, cpu));
            windows++;
        }
        EXPECT_GE(demand, 0.02) << "in " << wall << " s; the process used " << cpu << " s of processor time";
        EXPECT_LT(longest, std::chrono::seconds(2)) << "a frame call never hangs";
        EXPECT_EQ(host.video_frames, frames + 40 * windows);
        EXPECT_EQ(host.last_frame, nullptr);
        EXPECT_EQ(host.last_width, 176u);
        EXPECT_EQ(host.last_height, 208u);
        EXPECT_EQ(host.audio_frames, audio + 40 * 735u * static_cast<std::size_t>(windows));
        EXPECT_TRUE(host.audio_silent);
        host.hw.context_destroy();
    }
    EXPECT_FALSE(logged(RETRO_LOG_ERROR, "No device installed - not starting the emulator.\n"));
    fn<void()>("retro_unload_game")();
    fn<void()>("retro_deinit")();
    // The device's servers opened their databases through the core's file system for SQLite,
    // which the unload then takes out of SQLite's list.
    unload_checking_sqlite();
    EXPECT_EQ(core_file_systems, 1u);
}

// Without a system directory the data folder is "ulmaro" in the host's working directory.
TEST_F(core, data_folder_without_system_directory) {
    host.system_dir = nullptr;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    start();
    std::filesystem::current_path(previous);
    EXPECT_TRUE(logged(RETRO_LOG_INFO, "Data directory: ulmaro\n"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/ulmaro/resources/sprite_norm.vert"));
}

TEST_F(core, av_info_geometry_follows_resolution_factor) {
    const std::pair<const char *, unsigned> cases[] = {
        {"1x", 1280}, {"2x", 1600}, {"6x", 4800}, {"9x", 4800}, {"0x", 1280}, {"abc", 1280}};
    install_device();
    start();
    for (const auto &[value, edge] : cases) {
        host.resolution = value;
        ASSERT_TRUE(load());
        const retro_system_av_info info = av();
        EXPECT_EQ(info.geometry.max_width, edge) << value;
        EXPECT_EQ(info.geometry.max_height, edge) << value;
        EXPECT_EQ(info.geometry.base_width, 176u);
        EXPECT_EQ(info.geometry.base_height, 208u);
        EXPECT_FLOAT_EQ(info.geometry.aspect_ratio, 176.0f / 208.0f);
        EXPECT_DOUBLE_EQ(info.timing.fps, 60.0);
        EXPECT_DOUBLE_EQ(info.timing.sample_rate, 44100.0);
    }
}

TEST_F(core, load_game_requests_gl_core_context) {
    install_device();
    start();
    ASSERT_TRUE(load());
    EXPECT_EQ(host.hw.context_type, RETRO_HW_CONTEXT_OPENGL_CORE);
    EXPECT_EQ(host.hw.version_major, 3u);
    EXPECT_EQ(host.hw.version_minor, 3u);
    EXPECT_TRUE(host.hw.depth);
    EXPECT_FALSE(host.hw.stencil);
    EXPECT_TRUE(host.hw.bottom_left_origin);
    ASSERT_NE(host.hw.context_reset, nullptr);
    ASSERT_NE(host.hw.context_destroy, nullptr);
    ASSERT_EQ(host.descriptors.size(), 18u);
    EXPECT_EQ(host.descriptors.front(), "Up");
    EXPECT_EQ(host.descriptors.back(), "Touch Stick Y (Touch Mapping)");

    // The host that cannot repeat frames is asked, so that the core knows.
    EXPECT_NE(std::find(host.commands.begin(), host.commands.end(), unsigned(RETRO_ENVIRONMENT_GET_CAN_DUPE)),
        host.commands.end());
}

TEST_F(core, load_game_failures) {
    start();
    host.accept_hw_render = false;
    EXPECT_FALSE(load());
    EXPECT_TRUE(logged(RETRO_LOG_ERROR, "The frontend cannot provide an OpenGL context; this core needs one.\n"));
    host.accept_hw_render = true;
    // The GL request is accepted before the missing path is noticed.
    host.commands.clear();
    EXPECT_FALSE(load(nullptr));
    EXPECT_EQ(host.commands.front(), unsigned(RETRO_ENVIRONMENT_SET_HW_RENDER));
}

// Content the core cannot open fails the load, with one error line and one on-screen message
// that name the path; content it can open (a file, or a game-card folder) loads. A FIFO (which
// would hold an open on the frontend's thread until a writer came) and a link to a device are
// refused without being opened for reading; the alarm ends the test program when one blocks.
TEST_F(core, load_game_opens_host_content) {
    struct content_case {
        std::string path;
        const char *reason; // null when the load succeeds
    };
    const std::string fifo = folder + "/game.n-gage";
    const std::string zero = folder + "/zero.n-gage";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const content_case cases[] = {
        {content, nullptr},
        {folder, nullptr},
        {folder + "/missing.sis", "No such file or directory"},
        {content + "/inside.sis", "Not a directory"},
        {"", "No such file or directory"},
        {fifo, "it is neither a regular file nor a folder"},
        {zero, "it is neither a regular file nor a folder"},
    };
    install_device();
    start();
    alarm(30);
    for (const auto &[path, reason] : cases) {
        host.log_lines.clear();
        host.messages.clear();
        EXPECT_EQ(load(path.c_str()), reason == nullptr) << path;
        if (!reason) {
            EXPECT_TRUE(host.messages.empty()) << path;
            continue;
        }
        const std::string text = "Cannot open the content \"" + path + "\": " + reason;
        EXPECT_TRUE(logged_ending(RETRO_LOG_ERROR, "[Frontend.Cmdline]: " + text + "\n")) << path;
        ASSERT_EQ(host.messages.size(), 1u) << path;
        EXPECT_EQ(host.messages[0].first, text);
        EXPECT_EQ(host.messages[0].second, 180u);
    }
    alarm(0);
}

// A path with a URI scheme is opened only through the host's file-access interface.
TEST_F(core, load_game_opens_uri_content_through_the_host) {
    struct uri_case {
        const char *path;
        bool offer_vfs;
        bool open_succeeds;
        const char *reason; // null when the load succeeds
    };
    const uri_case cases[] = {
        {"vfsonly://games/game.sis", true, true, nullptr},
        {"vfsonly://games/game.sis", true, false, "the frontend cannot open it"},
        {"vfsonly://games/game.sis", false, true, "the frontend offers no file access for a URI path"},
        {"a+b-c.d://x", true, true, nullptr},
    };
    for (const auto &c : cases) {
        reload();
        host.offer_vfs = c.offer_vfs;
        host.vfs_open_succeeds = c.open_succeeds;
        install_device();
        start();
        EXPECT_EQ(load(c.path), c.reason == nullptr) << c.path;
        if (c.offer_vfs) {
            ASSERT_EQ(host.vfs_opened.size(), 1u) << c.path;
            EXPECT_EQ(host.vfs_opened[0], c.path);
        }
        EXPECT_EQ(host.vfs_open_files, 0) << "the check leaves no file open";
        if (c.reason) {
            EXPECT_TRUE(logged_ending(RETRO_LOG_ERROR,
                std::string("Cannot open the content \"") + c.path + "\": " + c.reason + "\n")) << c.path;
        }
    }
}

// Paths that only look like URIs are host paths: the host's file-access interface is not asked.
TEST_F(core, host_paths_that_resemble_uris_are_read_from_the_host) {
    host.offer_vfs = true;
    start();
    for (const char *path : {"1abc://x", "ab_c://x", "abc:/x", "abc:x", "://x", "a:"}) {
        EXPECT_FALSE(load(path)) << path;
        EXPECT_TRUE(logged_ending(RETRO_LOG_ERROR,
            std::string("Cannot open the content \"") + path + "\": No such file or directory\n")) << path;
    }
    EXPECT_TRUE(host.vfs_opened.empty());
}

TEST_F(core, run_before_start_repeats_frame_with_silence) {
    install_device();
    start();
    ASSERT_TRUE(load());
    auto run = fn<void()>("retro_run");
    for (int i = 0; i < 3; i++) {
        run();
    }
    EXPECT_EQ(host.polls, 3);
    EXPECT_EQ(host.video_frames, 3);
    EXPECT_EQ(host.last_frame, nullptr);
    EXPECT_EQ(host.last_width, 176u);
    EXPECT_EQ(host.last_height, 208u);
    EXPECT_EQ(host.audio_frames, 3u * 735u);
    EXPECT_TRUE(host.audio_silent);
}

TEST_F(core, runs_without_any_callback) {
    // With no environment and no video, audio or input callback a frame touches nothing; the
    // core still answers, and starts normally once a host gives it callbacks.
    fn<void()>("retro_init")();
    fn<void()>("retro_run")();
    const retro_system_av_info info = av();
    EXPECT_EQ(info.geometry.base_width, 176u);
    EXPECT_EQ(info.geometry.base_height, 208u);
    EXPECT_DOUBLE_EQ(info.timing.sample_rate, 44100.0);
    fn<void()>("retro_deinit")();
    EXPECT_TRUE(host.commands.empty());
    EXPECT_EQ(host.video_frames, 0);
    EXPECT_EQ(host.polls, 0);

    install_device();
    start();
    ASSERT_TRUE(load());
    fn<void()>("retro_run")();
    EXPECT_EQ(host.video_frames, 1);
    EXPECT_EQ(host.audio_frames, 735u);
    EXPECT_TRUE(logged(RETRO_LOG_INFO, "Ulmaro 0.0.9 libretro core\n"));
}

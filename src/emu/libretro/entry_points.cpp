// The libretro entry points: what the host calls, and what each answers.

#include "common/log.h"
#include "libretro/content.h"
#include "libretro/context.h"
#include "libretro/core_options.h"
#include "libretro/frame_step.h"
#include "libretro/frontend_log_sink.h"
#include "libretro/emulator.h"
#include "libretro/frontend_state.h"
#include "libretro/hooks.h"
#include "libretro/host_window.h"
#include "libretro/input.h"
#include "looper/looper.h"

#include <cstring>

#include <fmt/format.h>
#include <spdlog/logger.h>

#ifndef ULMARO_BUILD_ID
// Has to be a string literal, because retro_get_system_info joins it to the version text at
// compile time: with this default the host reads "0.0.9 dev".
#define ULMARO_BUILD_ID "dev"
#endif

namespace ulmaro::libretro {

namespace {

// The early return keeps one logger for the life of the library, so a second retro_init does not
// build another sink.
void set_up_logging() {
    if (log::shared_logger) {
        return;
    }
    auto sink = std::make_shared<frontend_log_sink>();
    log::shared_logger = std::make_shared<spdlog::logger>("Ulmaro", sink);
    // The logger itself lets everything through at trace level. The choice is left to the filter
    // below: warnings and up for every class, then info for frontend_cmdline. set_all has to come
    // before set_level, or it would overwrite that exception.
    log::shared_logger->set_level(spdlog::level::trace);
    auto filter = std::make_unique<log::level_filter>();
    filter->reset();
    filter->set_all(log::level_warn);
    filter->set_level(static_cast<std::int32_t>(log::log_class::frontend_cmdline), log::level_info);
    log::active_filter = std::move(filter);
}

// Kept for the life of the library: the host fills in its own members when it accepts it.
retro_hw_render_callback hw_render;

// The boundary of every call from the host: nothing thrown in the core reaches the host. An
// error stops the emulation cleanly and the user is told why.
template <typename F> void guarded(F &&work) {
    // The text is copied out of the exception, which is gone once its handler ends, while the log
    // line and the message below still need it.
    std::string error;
    try {
        work();
        return;
    } catch (const std::exception &e) {
        error = e.what();
    } catch (...) {
        error = "an unknown error";
    }
    LOG_CRITICAL(frontend_cmdline, "The emulation stopped: {}", error);
    try {
        frontend_emulator().stop();
    } catch (...) {
        // Stopping is what failed: nothing is left to do but to stop calling in.
    }
    // With started false, run_frame goes on answering the host, but with silence and no new
    // picture.
    state().started = false;
    show_message("The emulation stopped: " + error);
}

// Both function pointers are read from hw_render, not from a fresh request, because the host wrote
// them there when it accepted the request in load_game.
void context_reset() {
    guarded([] {
        context_ready(frontend_emulator(), state(), hw_render.get_proc_address, hw_render.get_current_framebuffer);
    });
}

// The size told to the host until a frame brings its own: run_frame compares each new frame with
// it and sends new geometry on a difference. It also keeps the aspect ratio's divisor from being
// zero, here 176 / 208, about 0.85.
void reset_presented_size() {
    state().presented_width = 176;
    state().presented_height = 208;
}

// A video re-init loses the context and makes a new one: the emulated system runs on.
void context_destroy() {
    guarded([] { context_lost(frontend_emulator()); });
}

// The braces zero the members that the host fills in. An OpenGL core profile 3.3 context with a
// depth buffer is asked for, with the picture's origin at the bottom left as OpenGL has it. As
// cache_context is false, the host may drop the context on a video re-init, so both callbacks have
// to be ready for repeated calls.
retro_hw_render_callback hw_render_request() {
    retro_hw_render_callback request{};
    request.context_type = RETRO_HW_CONTEXT_OPENGL_CORE;
    request.version_major = 3;
    request.version_minor = 3;
    request.depth = true;
    request.stencil = false;
    request.bottom_left_origin = true;
    request.cache_context = false;
    request.debug_context = false;
    request.context_reset = context_reset;
    request.context_destroy = context_destroy;
    return request;
}

} // namespace

} // namespace ulmaro::libretro

using namespace ulmaro::libretro;

RETRO_API unsigned retro_api_version(void) {
    return RETRO_API_VERSION;
}

// The host calls this before retro_init, so nothing here may count on the logger or the emulator.
// A null callback is stored as well, which is why the other users of host().environment test it
// first.
RETRO_API void retro_set_environment(retro_environment_t cb) {
    host().environment = cb;
    if (!cb) {
        return;
    }
    bool no_game = false;
    cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);

    retro_log_callback logging{};
    if (cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging)) {
        host().log_print.store(logging.log);
    }

    retro_vfs_interface_info vfs{};
    // The lowest interface version that will do. If the host has none, host().vfs stays as it was,
    // and load_game passes it on to content_open_error either way.
    vfs.required_interface_version = 1;
    if (cb(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &vfs) && vfs.iface) {
        host().vfs = vfs.iface;
    }
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) {
    host().video_refresh = cb;
}

// Single samples are not used: run_frame hands over a whole frame of sound at once through the
// batch callback.
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}

RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) {
    host().audio_batch = cb;
}

RETRO_API void retro_set_input_poll(retro_input_poll_t cb) {
    host().input_poll = cb;
}

RETRO_API void retro_set_input_state(retro_input_state_t cb) {
    host().input_state = cb;
}

// need_fullpath makes the host pass a path instead of loaded data, and load_game reads nothing but
// that path. block_extract keeps the host from unpacking zip, 7z and rar, so archives arrive
// whole. The host keeps these pointers, so the strings have to be literals or live as long.
RETRO_API void retro_get_system_info(retro_system_info *info) {
    std::memset(info, 0, sizeof(*info));
    info->library_name = "Ulmaro";
    info->library_version = "0.0.9 " ULMARO_BUILD_ID;
    info->valid_extensions = "sis|sisx|n-gage|ulmaro|zip|7z|rar";
    info->need_fullpath = true;
    info->block_extract = true;
}

// The host asks after a successful load, when load_game has set both the resolution factor and the
// presented size this reads. The maximum is a square, so a screen that turns from portrait to
// landscape stays within it. At 60 frames a second, 44100 Hz means 735 audio frames for each
// retro_run.
RETRO_API void retro_get_system_av_info(retro_system_av_info *info) {
    std::memset(info, 0, sizeof(*info));
    const frontend_state &s = state();
    const std::uint32_t edge = max_geometry_edge(s.internal_resolution);
    info->geometry.base_width = s.presented_width;
    info->geometry.base_height = s.presented_height;
    info->geometry.max_width = edge;
    info->geometry.max_height = edge;
    info->geometry.aspect_ratio = static_cast<float>(s.presented_width) / static_cast<float>(s.presented_height);
    info->timing.fps = 60.0;
    info->timing.sample_rate = 44100.0;
}

namespace {

void init() {
    set_up_logging();
    ULMARO_HOST_PRINT(RETRO_LOG_INFO, "Ulmaro 0.0.9 libretro core\n");

    // The host may answer true and still leave the pointer null, so both are tested. A system
    // directory "/sys" gives "/sys/ulmaro", with firmware looked for in "/sys/ulmaro/firmware";
    // without one the folder is relative to the working directory.
    const char *system_dir = nullptr;
    if (host().environment && host().environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &system_dir) &&
        system_dir) {
        state().data_folder = std::string(system_dir) + "/ulmaro";
    } else {
        state().data_folder = "ulmaro";
    }
    install_frontend_hooks();
    emulator &emu = frontend_emulator();
    emu.device_chooser = build_core_options;
    // The system has to be set up first: install_device_if_needed gives up when there is none. Its
    // result is not read here, as starting without a device is allowed and load_game refuses
    // content later.
    emu.setup_system(state().data_folder);
    emu.install_device_if_needed(state().data_folder + "/firmware");

    ULMARO_HOST_PRINT(RETRO_LOG_INFO, "Data directory: %s\n", state().data_folder.c_str());
    ULMARO_HOST_PRINT(RETRO_LOG_INFO, "Devices installed: %zu\n", emu.installed_device_count());
}

// Each refusal returns before the state is changed for the new content. This does not set started
// itself: run_frame presents silence until that flag is set.
bool load_game(const retro_game_info *game) {
    hw_render = hw_render_request();
    // Passing this test also proves the environment callback is there, so the calls further down
    // use it without asking again.
    if (!host().environment || !host().environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw_render)) {
        ULMARO_HOST_PRINT(RETRO_LOG_ERROR, "The frontend cannot provide an OpenGL context; this core needs one.\n");
        return false;
    }
    if (!game || !game->path) {
        return false;
    }
    // The core opens the content itself later on, so a path it cannot open fails the load now,
    // where the frontend can tell the user, instead of leaving a running core with nothing to run.
    if (const std::string error = content_open_error(game->path, host().vfs); !error.empty()) {
        const std::string message = fmt::format("Cannot open the content \"{}\": {}", game->path, error);
        LOG_ERROR(frontend_cmdline, "{}", message);
        show_message(message);
        return false;
    }
    // Every kind of content runs on an installed device: without one the load is refused where
    // the user sees why, instead of a black window.
    if (frontend_emulator().installed_device_count() == 0) {
        const std::string &failure = frontend_emulator().firmware_failure;
        const std::string message = failure.empty()
            ? fmt::format("No device installed. Put a firmware dump in {}/firmware and load content again.",
                  state().data_folder)
            : fmt::format("No device installed: the firmware in {}/firmware did not install, {}.", state().data_folder,
                  failure);
        LOG_ERROR(frontend_cmdline, "{}", message);
        show_message(message);
        return false;
    }
    bool can_dupe = false;
    // Both the call and the value have to be true. run_frame presents the old picture again when
    // the host cannot repeat a frame by itself.
    state().can_dupe = host().environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &can_dupe) && can_dupe;

    // The factor stays 1 when the host does not know the option or has no value for it. The same
    // number goes to the emulator's scale and to the maximum geometry, which have to agree.
    std::uint32_t factor = 1;
    retro_variable var{"ulmaro_internal_resolution", nullptr};
    if (host().environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value) {
        factor = parse_internal_resolution(var.value);
    }
    state().internal_resolution = factor;
    frontend_emulator().scale = static_cast<std::int32_t>(factor);
    state().content_path = game->path;
    frontend_input().reset(state().content_path);
    reset_presented_size();
    send_input_descriptors();
    return true;
}

} // namespace

RETRO_API void retro_init(void) {
    guarded(init);
}

RETRO_API void retro_deinit(void) {
    // The emulation is stopped before the looper, so that it is not left running without its
    // networking thread.
    guarded([] {
        frontend_emulator().stop();
        state().started = false;
        // The host networking thread ends here, not in static destruction at unload.
        ulmaro::libuv::default_looper->shutdown();
    });
}

RETRO_API bool retro_load_game(const retro_game_info *game) {
    // Stays false when load_game throws, so the host sees an error during loading as a refused
    // load.
    bool accepted = false;
    guarded([&] { accepted = load_game(game); });
    return accepted;
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info *, size_t) {
    return false;
}

RETRO_API void retro_unload_game(void) {
    guarded([] { content_unloaded(frontend_emulator(), state(), frontend_input()); });
}

RETRO_API void retro_run(void) {
    guarded(run_frame);
}

RETRO_API void retro_reset(void) {}

RETRO_API void retro_cheat_reset(void) {}

RETRO_API void retro_cheat_set(unsigned, bool, const char *) {}

RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

// The region that goes with the 60 frames a second given in the timing.
RETRO_API unsigned retro_get_region(void) {
    return RETRO_REGION_NTSC;
}

// A size of zero tells the host that there are no save states; the two calls below refuse to
// match.
RETRO_API size_t retro_serialize_size(void) {
    return 0;
}

RETRO_API bool retro_serialize(void *, size_t) {
    return false;
}

RETRO_API bool retro_unserialize(const void *, size_t) {
    return false;
}

// No memory is exposed, so the host has no save RAM to write or restore by itself.
RETRO_API void *retro_get_memory_data(unsigned) {
    return nullptr;
}

RETRO_API size_t retro_get_memory_size(unsigned) {
    return 0;
}

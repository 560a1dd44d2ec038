/* The reference core of the RetroArch frame-rate benchmark: a libretro core on an OpenGL 3.3 core
 * context, like ours, that does the least a hardware-rendered core can do each frame: it clears
 * the host's framebuffer to a colour that changes every frame and hands the frame over. */
#include <libretro.h>

#include <stdint.h>
#include <string.h>

/* No GL header is included, so the signatures and constants the core needs are declared by hand. */
typedef void (*clear_color_fn)(float, float, float, float);
typedef void (*clear_fn)(unsigned);
typedef void (*bind_framebuffer_fn)(unsigned, unsigned);
typedef void (*viewport_fn)(int, int, int, int);

#define GL_COLOR_BUFFER_BIT 0x00004000
#define GL_FRAMEBUFFER 0x8D40

static retro_environment_t environment;
static retro_video_refresh_t video_refresh;
static retro_audio_sample_batch_t audio_batch;
static retro_input_poll_t input_poll;
/* Shared with the host: retro_load_game fills in the request, and the host writes get_proc_address
   and get_current_framebuffer back into it. It has to outlive the load call, hence static. */
static struct retro_hw_render_callback hw;
static clear_color_fn gl_clear_color;
static clear_fn gl_clear;
static bind_framebuffer_fn gl_bind_framebuffer;
static viewport_fn gl_viewport;
static unsigned frame;
/* One video frame of stereo silence: 44100 Hz / 60 fps = 735 sample pairs, or 1470 values. */
static int16_t silence[735 * 2];

/* Called by the host once the GL context exists; the entry points can't be looked up before that. */
static void context_reset(void) {
    gl_clear_color = (clear_color_fn)hw.get_proc_address("glClearColor");
    gl_clear = (clear_fn)hw.get_proc_address("glClear");
    gl_bind_framebuffer = (bind_framebuffer_fn)hw.get_proc_address("glBindFramebuffer");
    gl_viewport = (viewport_fn)hw.get_proc_address("glViewport");
}

static void context_destroy(void) {}

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }
RETRO_API void retro_set_environment(retro_environment_t cb) { environment = cb; }
RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { video_refresh = cb; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb) { (void)cb; }
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { audio_batch = cb; }
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { input_poll = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { (void)cb; }
RETRO_API void retro_init(void) {}
RETRO_API void retro_deinit(void) {}

RETRO_API void retro_get_system_info(struct retro_system_info *info) {
    memset(info, 0, sizeof(*info));
    info->library_name = "Trivial GL";
    info->library_version = "1";
    info->valid_extensions = "sis";
    info->need_fullpath = true;
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info *info) {
    memset(info, 0, sizeof(*info));
    /* Base and maximum are equal because the size never changes. retro_run repeats 176 and 208 as
       literals, so change them together. */
    info->geometry.base_width = info->geometry.max_width = 176;
    info->geometry.base_height = info->geometry.max_height = 208;
    info->geometry.aspect_ratio = 176.0f / 208.0f;
    info->timing.fps = 60.0;
    info->timing.sample_rate = 44100.0;
}

RETRO_API bool retro_load_game(const struct retro_game_info *game) {
    (void)game;
    memset(&hw, 0, sizeof(hw));
    hw.context_type = RETRO_HW_CONTEXT_OPENGL_CORE;
    hw.version_major = 3;
    hw.version_minor = 3;
    hw.depth = true;
    hw.bottom_left_origin = true;
    hw.context_reset = context_reset;
    hw.context_destroy = context_destroy;
    /* The host's answer becomes the load result, so a host that refuses this context fails the
       load. */
    return environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw);
}

RETRO_API void retro_run(void) {
    /* libretro expects at least one poll per retro_run, even though this core reads no input. */
    input_poll();
    frame++;
    /* Null until context_reset has run; frames before that skip drawing but still deliver video
       and audio. */
    if (gl_clear) {
        /* Asked for anew each frame, since the host may switch framebuffers between frames. */
        gl_bind_framebuffer(GL_FRAMEBUFFER, (unsigned)hw.get_current_framebuffer());
        gl_viewport(0, 0, 176, 208);
        /* Red climbs by 1/255 a frame and wraps: frame 255 gives 1.0, frame 256 gives 0. */
        gl_clear_color((float)(frame % 256) / 255.0f, 0.5f, 0.25f, 1.0f);
        gl_clear(GL_COLOR_BUFFER_BIT);
    }
    /* The marker replaces a pixel pointer and says the picture is in the host's framebuffer, so
       the pitch is 0. */
    video_refresh(RETRO_HW_FRAME_BUFFER_VALID, 176, 208, 0);
    /* The count is in stereo pairs, not in int16_t values. */
    audio_batch(silence, 735);
}

RETRO_API bool retro_load_game_special(unsigned type, const struct retro_game_info *info, size_t count) {
    (void)type;
    (void)info;
    (void)count;
    return false;
}
RETRO_API void retro_unload_game(void) {}
RETRO_API void retro_reset(void) {}
RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned index, bool enabled, const char *code) {
    (void)index;
    (void)enabled;
    (void)code;
}
RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
    (void)port;
    (void)device;
}
RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }
/* Zero tells the host that save states are unsupported, in line with the two functions below
   returning false. */
RETRO_API size_t retro_serialize_size(void) { return 0; }
RETRO_API bool retro_serialize(void *data, size_t size) {
    (void)data;
    (void)size;
    return false;
}
RETRO_API bool retro_unserialize(const void *data, size_t size) {
    (void)data;
    (void)size;
    return false;
}
RETRO_API void *retro_get_memory_data(unsigned id) {
    (void)id;
    return NULL;
}
RETRO_API size_t retro_get_memory_size(unsigned id) {
    (void)id;
    return 0;
}

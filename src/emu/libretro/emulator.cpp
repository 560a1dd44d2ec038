/*
 * Runs the emulated system on its own thread and passes its pictures, sound and input between that
 * thread, the time base's thread and the host's. A redraw records a command list and submits it;
 * the host thread executes it in its frame wait, and the display callback then raises the
 * frame-ready flag. Input goes the other way, through a queue that a second thread drains into the
 * window server. Start makes the driver before the thread that needs it, and stop takes everything
 * down in an order that keeps each object alive while another thread can still reach it.
 */
#include "libretro/emulator.h"

#include "common/log.h"
#include "common/thread.h"
#include "config/app_settings.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "libretro/host_window.h"

#include <chrono>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

namespace ulmaro::libretro {

emulator &frontend_emulator() {
    static emulator instance;
    return instance;
}

emulator::emulator() = default;

// A host that unloads the library without deinitialising it leaves threads behind; they are
// ended here rather than left to abort the host.
emulator::~emulator() {
    stop();
}

bool emulator::start(std::function<std::uint32_t()> framebuffer_getter) {
    if (!sys) {
        return false;
    }
    // A repeated call leaves the running driver in place and drops the new framebuffer getter.
    if (graphics_ || emulator_thread_) {
        return true;
    }
    if (!start_graphics(std::move(framebuffer_getter))) {
        return false;
    }
    // The system gets a plain pointer while graphics_ keeps ownership, so stop has to clear it
    // before the driver is destroyed.
    sys->set_graphics_driver(graphics_.get());
    // Cleared before the thread exists, since the thread may set it at any moment after that.
    failed_ = false;
    emulator_thread_ = std::make_unique<std::thread>([this] { emulator_thread_main(); });
    return true;
}

// The thread's boundary: nothing thrown inside may end the host's process. An error ends the
// emulation, which the host thread then stops, and the user is told.
void emulator::emulator_thread_main() {
    common::set_thread_name("Ulmaro Symbian OS");
    std::string error;
    try {
        run_emulation();
    } catch (const std::exception &e) {
        error = e.what();
    } catch (...) {
        error = "an unknown error";
    }
    if (!error.empty()) {
        LOG_CRITICAL(frontend_cmdline, "The emulation stopped: {}", error);
        post_message("The emulation stopped: " + error);
        failed_ = true;
    }
    // Set last, on the normal path and after an error alike: stop polls this flag before it joins,
    // and would wait forever without it.
    stopped_ = true;
}

void emulator::run_emulation() {
    // The content is read once, here; the host thread may read content_path meanwhile, so
    // this thread never writes it.
    const std::string content = content_path;
    // A card that cannot be prepared only cancels the launch. The system is still brought up and
    // runs without content, so the user can see the message.
    bool launchable = !content.empty();
    if (launchable && is_game_card(content) && !has_uri_scheme(content)) {
        if (const launch_result card = prepare_game_card(content); !card) {
            LOG_ERROR(frontend_cmdline, "Could not start {}: {}", content, card.failure);
            post_message(fmt::format("Could not start {}: {}", std::filesystem::path(content).filename().string(),
                card.failure));
            launchable = false;
        }
    }
    bring_up_system();
    if (launchable) {
        start_content(content);
    }
    while (!stop_.load()) {
        sys->loop();
    }
}

// A failure is reported and not passed on, so the caller enters its loop either way. The log gets
// the full path, the user only the file name: "/games/a.sis" is shown as "a.sis".
void emulator::start_content(const std::string &content) {
    const launch_result started = launch_content(content);
    if (!started) {
        LOG_ERROR(frontend_cmdline, "Could not start {}: {}", content, started.failure);
        post_message(fmt::format("Could not start {}: {}", std::filesystem::path(content).filename().string(),
            started.failure));
    }
}

void emulator::post_message(std::string text) {
    std::lock_guard lock(message_mutex_);
    messages_.push_back(std::move(text));
}

std::vector<std::string> emulator::take_messages() {
    std::lock_guard lock(message_mutex_);
    // The exchange empties the list under the same lock, so a message is handed out once and one
    // posted meanwhile waits for the next call.
    return std::exchange(messages_, {});
}

bool emulator::start_graphics(std::function<std::uint32_t()> framebuffer_getter) {
    // An earlier stop leaves the stop flags set. Left so, the new emulator thread would leave its
    // loop at once and queue_input would drop every event.
    stop_ = false;
    stopped_ = false;
    {
        std::lock_guard lock(input_mutex_);
        input_stop_ = false;
    }
    frame_ready_ = false;
    present_status_ = 0;
    frame_width_ = 0;
    frame_height_ = 0;
    drivers::graphics::set_libretro_framebuffer_getter(std::move(framebuffer_getter));

    window_ = std::make_unique<drivers::emu_window_libretro>();
    window_->init("Ulmaro", vec2(0, 0), 0);
    drivers::window_system_info info;
    window_->get_surface_info(info);
    auto driver = drivers::create_graphics_driver(drivers::backend_opengl, info, drivers::graphics::make_gl_context);
    if (!driver) {
        LOG_ERROR(frontend_cmdline, "Could not create the graphics driver");
        window_.reset();
        return false;
    }
    // This flag is how wait_for_frame and present_again learn that a present ran; both clear it
    // before they let the driver execute lists.
    driver->display_callback = [this] { frame_ready_ = true; };
    {
        std::lock_guard lock(present_mutex_);
        last_present_.reset();
        needs_present_ = false;
    }
    // Redraws read graphics_ under this mutex, so the pointer is also written under it.
    std::lock_guard lock(redraw_mutex_);
    graphics_ = std::move(driver);
    return true;
}

void emulator::lose_context() {
    if (graphics_) {
        graphics_->lose_context();
    }
}

bool emulator::restore_context(std::function<std::uint32_t()> framebuffer_getter) {
    if (!graphics_) {
        return false;
    }
    drivers::graphics::set_libretro_framebuffer_getter(std::move(framebuffer_getter));
    if (!graphics_->restore_context(drivers::graphics::make_gl_context)) {
        LOG_ERROR(frontend_cmdline, "The graphics driver cannot run on the frontend's new GL context");
        return false;
    }
    // The host's new framebuffer holds nothing yet: the last picture is drawn into it again.
    needs_present_ = true;
    return true;
}

bool emulator::is_context_lost() const {
    return graphics_ && graphics_->is_context_lost();
}

void emulator::hand_back_context() {
    if (graphics_) {
        graphics_->hand_back_context();
    }
}

// May run again after a finished stop, as the destructor does: each step checks for what it ends
// or resets something already empty.
void emulator::stop() {
    // The flag goes up before the abort, so a redraw released from its wait on the driver finds it
    // set and returns without submitting.
    stop_ = true;
    if (graphics_) {
        graphics_->abort();
    }
    if (frame_calls) {
        LOG_INFO(frontend_cmdline, "{} of {} frame calls showed a new frame", new_frames, frame_calls);
        // Zeroed so that a second stop logs nothing and the next start counts afresh.
        frame_calls = new_frames = 0;
    }
    if (emulator_thread_) {
        if (emulator_thread_->joinable()) {
            // A slice idling in the kernel returns only when woken.
            while (!stopped_.load()) {
                if (sys) {
                    sys->wake_idle_cores();
                }
                // The wake is repeated every 5 ms because a single one could come just before the
                // slice goes idle.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            emulator_thread_->join();
        }
        emulator_thread_.reset();
    }
    // The input thread is joined before the system goes, because it may be inside a call on the
    // window server through a plain pointer.
    stop_input_thread();
    window_server_ = nullptr;
    if (sys) {
        sys->set_graphics_driver(nullptr);
    }
    // The system goes while the (aborted) driver still exists: its time base's thread and the
    // window server's scheduler reach the driver until they are gone.
    sys.reset();
    app_settings.reset();
    // Taking the mutex waits for a redraw in progress. The driver is moved out under it and
    // destroyed after it is released; later redraws find a null pointer and return.
    std::unique_ptr<drivers::graphics_driver> driver;
    {
        std::lock_guard lock(redraw_mutex_);
        driver = std::move(graphics_);
    }
    driver.reset();
    window_.reset();
    {
        std::lock_guard lock(audio_mutex_);
        audio_.reset();
    }
    {
        std::lock_guard lock(present_mutex_);
        last_present_.reset();
        needs_present_ = false;
    }
    brought_up = false;
}

bool emulator::wait_for_frame() {
    drivers::graphics_driver *driver = graphics_.get();
    if (!driver || driver->is_context_lost()) {
        return false;
    }
    // Cleared before the lists run, so a true answer means a present ran during this call.
    frame_ready_ = false;
    // The clock starts before the queued lists, so their run time counts against the limit: lists
    // that take 5 ms leave 7 ms for waiting.
    const auto start = std::chrono::steady_clock::now();
    const std::size_t ran = driver->process_queued_lists();
    if (frame_ready_.load()) {
        return true;
    }
    bool present_coming = false;
    {
        // The status is a plain integer shared with the emulator side, so it is read under the
        // mutex it is written under.
        std::lock_guard lock(driver->wait_mutex);
        present_coming = present_status_ == drivers::status_pending;
    }
    // Nothing is being composed: the host shows its last frame again at once.
    if (ran == 0 && !present_coming) {
        return false;
    }
    while (!frame_ready_.load()) {
        if (stop_.load()) {
            return frame_ready_.load();
        }
        const std::int64_t elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        // In nanoseconds, while the driver takes microseconds: after 4,000,000 ns, 8,000,000
        // remain and 8000 is passed. With 999 left the division would give 0, hence the check
        // below.
        const std::int64_t remaining = frame_wait_ns - elapsed;
        // Never a timeout of 0 microseconds, which the driver takes as no limit.
        if (remaining <= 999) {
            return frame_ready_.load();
        }
        if (!driver->process_pending_list(static_cast<std::int32_t>(remaining / 1000))) {
            return frame_ready_.load();
        }
    }
    return true;
}

bool emulator::present_again() {
    drivers::graphics_driver *driver = graphics_.get();
    if (!driver || driver->is_context_lost()) {
        return false;
    }
    std::optional<present_record> last;
    {
        std::lock_guard lock(present_mutex_);
        // Copied under the lock so that the list can be recorded without holding it, while a
        // redraw may already be storing a newer record.
        last = last_present_;
        needs_present_ = false;
    }
    drivers::graphics_command_builder builder;
    if (last) {
        // The host asks again when its framebuffer is new, or when it cannot show the last one.
        record_present_list(builder, last->geometry, last->bitmap, last->orientation, last->nearest_filter,
            last->upscale_shader, true, nullptr);
    } else {
        // Without a known frame size, as before the first redraw, the blank picture is 176x208.
        const vec2 frame(frame_width_.load() > 0 ? frame_width_.load() : 176,
            frame_height_.load() > 0 ? frame_height_.load() : 208);
        record_blank_list(builder, frame);
    }
    drivers::graphics_command_list list = builder.retrieve_command_list();
    frame_ready_ = false;
    driver->run_list_now(list);
    return frame_ready_.load();
}

bool emulator::get_frame_size(std::uint32_t &width, std::uint32_t &height) const {
    const std::int32_t w = frame_width_.load();
    const std::int32_t h = frame_height_.load();
    // Start zeroes both sizes, so this answers false until a redraw has stored them; the caller's
    // variables are then left untouched.
    if (w <= 0 || h <= 0) {
        return false;
    }
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return true;
}

void emulator::pull_audio(std::int16_t *destination, std::size_t frames) {
    // Held through the mix, so that neither stop nor a replacement destroys the driver while it
    // fills the buffer.
    std::lock_guard lock(audio_mutex_);
    if (audio_) {
        audio_->mix(destination, frames);
    } else {
        // Two samples per frame: 512 frames clear 1024 values.
        std::fill_n(destination, frames * 2, 0);
    }
}

void emulator::set_audio_driver(std::unique_ptr<audio_driver_libretro> driver) {
    // Declared before the lock, so it is destroyed after the lock is released: the old driver's
    // destructor runs without the audio mutex held.
    std::unique_ptr<audio_driver_libretro> previous;
    std::lock_guard lock(audio_mutex_);
    previous = std::exchange(audio_, std::move(driver));
}

void emulator::queue_input(const drivers::input_event &event) {
    {
        std::lock_guard lock(input_mutex_);
        // Checked under the mutex that stop_input_thread sets it under, so no thread can be
        // started once the old one has been taken away for joining.
        if (input_stop_) {
            return;
        }
        if (!input_thread_) {
            input_thread_ = std::make_unique<std::thread>([this] { input_thread_main(); });
        }
        input_queue_.push_back(event);
    }
    input_cond_.notify_one();
}

void emulator::input_thread_main() {
    std::unique_lock lock(input_mutex_);
    while (!input_stop_) {
        input_cond_.wait(lock, [this] { return input_stop_ || !input_queue_.empty(); });
        if (input_stop_) {
            break;
        }
        const drivers::input_event event = input_queue_.front();
        input_queue_.pop_front();
        // The lock is dropped for the delivery, so a slow window server does not block the host
        // thread in queue_input. Events still arrive in order, as this one thread takes them from
        // the front.
        lock.unlock();
        if (window_server_link *server = window_server_.load()) {
            // The thread's boundary: an event the server cannot take is dropped, not thrown on.
            try {
                server->queue_input_from_driver(event);
            } catch (const std::exception &e) {
                LOG_ERROR(frontend_cmdline, "An input event was dropped: {}", e.what());
            }
        }
        lock.lock();
    }
}

void emulator::stop_input_thread() {
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard lock(input_mutex_);
        input_stop_ = true;
        input_queue_.clear();
        // Moved out under the lock but joined outside it: the input thread needs this mutex to
        // leave its wait, so joining while holding it would deadlock. A second call finds no
        // thread and only clears the queue.
        thread = std::move(input_thread_);
    }
    input_cond_.notify_all();
    if (thread && thread->joinable()) {
        thread->join();
    }
}

void emulator::queue_key_event(std::uint32_t scan_code, bool pressed) {
    // Checked here as well as at delivery, so events that come before the window server is
    // attached neither pile up nor start the input thread.
    if (window_server_.load()) {
        queue_input(drivers::make_key_event(scan_code, pressed));
    }
}

void emulator::queue_touch_event(std::int32_t x, std::int32_t y, drivers::pointer_action action,
    std::int32_t touch_id) {
    if (window_server_.load()) {
        queue_input(drivers::make_touch_event(x, y, action, touch_id));
    }
}

void emulator::register_screen_callbacks(window_server_link *server) {
    if (!server) {
        LOG_ERROR(frontend_cmdline, "The window server is not there; nothing will be drawn");
        return;
    }
    const std::vector<presented_screen *> screens = server->screens();
    for (presented_screen *screen : screens) {
        server->add_redraw_callback(*screen, [this](presented_screen &redrawn) { redraw_screen(redrawn); });
    }
    LOG_INFO(frontend_cmdline, "Presenting {} screen(s) of the window server", screens.size());
    // Attached last: from here on key and touch events are accepted, and the callbacks are already
    // in place.
    window_server_ = server;
}

// Called on the time base's thread inside the window server's redraw: nothing thrown here may
// leave it.
void emulator::redraw_screen(presented_screen &screen) {
    try {
        present_screen(screen);
    } catch (const std::exception &e) {
        LOG_ERROR(frontend_cmdline, "A frame could not be presented: {}", e.what());
    }
}

void emulator::present_screen(presented_screen &screen) {
    std::lock_guard lock(redraw_mutex_);
    drivers::graphics_driver *driver = graphics_.get();
    if (!driver || stop_.load()) {
        return;
    }
    // One frame in flight: the previous present must have run (or the driver stopped).
    driver->wait_for(&present_status_);
    // Checked again because stop may have begun during the wait, which its abort cuts short.
    if (stop_.load()) {
        return;
    }
    // Read once, so that the frame size, the screen's scale and the geometry agree even if the
    // host changes the factor during this redraw.
    const std::int32_t s = scale.load();
    const vec2 mode = screen.mode_size();
    const std::int32_t orientation = screen.orientation();
    const std::optional<vec2> frame = frame_size(mode, orientation, s);
    if (!frame) {
        // A quarter turn swaps the sides: a 176x208 mode at orientation 90 and scale 2 is logged
        // as 416x352.
        const bool turned = orientation % 180 != 0;
        LOG_ERROR(frontend_cmdline, "A screen of {}x{} cannot be shown", (turned ? mode.y : mode.x) * s,
            (turned ? mode.x : mode.y) * s);
        return;
    }
    screen.set_scale_factor(driver, static_cast<float>(s), static_cast<float>(s));
    screen.set_host_offset(vec2(0, 0));
    const present_geometry geometry = present_geometry_for(mode, orientation, s, screen.display_scale());

    drivers::graphics_command_builder builder;
    const present_record record{geometry, screen.bitmap(), orientation, conf.enable_nearest_neighbor_filter,
        screen.uses_upscale_shader()};
    bool new_size = true;
    {
        std::lock_guard present_lock(present_mutex_);
        // True for the first present after a start and whenever the frame's size changes, for
        // instance when the scale goes from 1 to 2.
        new_size = !last_present_ || last_present_->geometry.frame != geometry.frame;
        last_present_ = record;
    }
    record_present_list(builder, record.geometry, record.bitmap, record.orientation, record.nearest_filter,
        record.upscale_shader, new_size, &present_status_);
    frame_width_ = frame->x;
    frame_height_ = frame->y;
    drivers::graphics_command_list list = builder.retrieve_command_list();
    {
        // Read by the host thread's frame wait: a present is on its way.
        std::lock_guard status_lock(driver->wait_mutex);
        // Set before the list is submitted. The driver answers into this same field, so a later
        // write could overwrite its answer and leave the next redraw waiting for a present that
        // has already run.
        present_status_ = drivers::status_pending;
    }
    driver->submit_command_list(list);
}

} // namespace ulmaro::libretro

#pragma once

// Animation DLLs that a guest loads into the window server, and the animations it makes from
// them on its windows. No guest animation code runs: the server knows a few DLL paths, each
// with a host factory whose executors stand in for the DLL's animations.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/window/client/window_client_obj.h"
#include "services/window/tree/canvas.h"

namespace ulmaro::epoc {

// One animation on a window. It watches the window and forgets it when the window goes first.
class anim_executor : public canvas_observer {
public:
    // With a window, joins its observers.
    explicit anim_executor(canvas_base *window);
    void on_window_size_changed(canvas_base *) override {}
    void on_window_destroyed(canvas_base *) override { win = nullptr; }
    // Leaves the window's observers while the window is still known.
    virtual ~anim_executor();
    anim_executor(const anim_executor &) = delete;
    anim_executor &operator=(const anim_executor &) = delete;

    // A guest command with the data of the request's reply descriptor (null without one); the
    // completion code.
    virtual std::int32_t handle_command(std::uint32_t command, const std::uint8_t *data) = 0;

    canvas_base *window() const { return win; }

protected:
    canvas_base *win;
};

// A clock: accepts and ignores every command.
class clock_anim_executor : public anim_executor {
public:
    using anim_executor::anim_executor;
    std::int32_t handle_command(std::uint32_t command, const std::uint8_t *data) override;
};

// A message window: its window stays hidden for as long as the animation exists.
class messagewin_anim_executor : public anim_executor {
public:
    explicit messagewin_anim_executor(canvas_base *window);
    ~messagewin_anim_executor() override;
    std::int32_t handle_command(std::uint32_t command, const std::uint8_t *data) override;
};

class anim_executor_factory {
public:
    virtual ~anim_executor_factory() = default;
    // An executor of the animation type on the window; null for a type the DLL does not have.
    virtual std::unique_ptr<anim_executor> new_executor(canvas_base *window, std::int32_t type) = 0;
    virtual std::string name() const = 0;
};

// Type 0 is a clock, type 1 a message window.
class clock_anim_executor_factory : public anim_executor_factory {
public:
    std::unique_ptr<anim_executor> new_executor(canvas_base *window, std::int32_t type) override;
    std::string name() const override;
};

// The animation DLL paths the window server emulates, in lookup order, each with its factory.
using anim_factory_table = std::vector<std::pair<std::u16string, std::unique_ptr<anim_executor_factory>>>;
anim_factory_table make_anim_executor_factories();
// The factory of the first path equal to the name, ignoring case; null when none is.
anim_executor_factory *find_anim_executor_factory(const anim_factory_table &table, std::u16string_view name);

// A loaded animation DLL: its animations by handle (index + 1). A DLL the server does not
// emulate has no factory, and every command of it completes 0.
class anim_dll : public window_client_obj {
public:
    anim_dll(window_server_client *client, screen *scr, anim_executor_factory *factory);
    // Destroys the animations in handle order; message windows show their windows again.
    ~anim_dll() override;

    // True only after free (opcode 4), which destroys the object.
    bool execute_command(service::ipc_context &ctx, ws_cmd &cmd) override;
    // The base's values, then each live animation's index and address.
    void register_for_snapshot(std::vector<std::uint64_t> &values) override;

    anim_executor_factory *get_factory() const { return factory; }
    // The animation of the handle; null for a handle that names none.
    anim_executor *get_executor(std::uint32_t handle) const;

private:
    void create_animation(service::ipc_context &ctx, const ws_cmd &cmd);
    void run_animation_command(service::ipc_context &ctx, const ws_cmd &cmd);
    void destroy_animation(service::ipc_context &ctx, const ws_cmd &cmd);

    anim_executor_factory *factory;
    // A destroyed animation leaves its slot empty; the lowest empty slot is reused first.
    std::vector<std::unique_ptr<anim_executor>> executors;
};

}  // namespace ulmaro::epoc

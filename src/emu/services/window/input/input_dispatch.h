#pragma once

// Key and pointer delivery: translated key events pass the shift keys' modifier state, make
// character events, start and stop key repeat and reach the focus window group and the groups
// that captured the key; a pointer event goes to one window (the one under the pointer, the
// one holding the pointer, or one capturing pointer events), made relative to it. Delivery
// runs under the kernel lock, on the input thread or, for injected keys, the emulator thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "services/window/client/event.h"
#include "services/window/tree/window.h"

namespace ulmaro {
class window_server;
}

namespace ulmaro::epoc {

class screen;
class window;

// Modifier bits.
inline constexpr std::uint32_t modifier_auto_repeatable = 0x1;
inline constexpr std::uint32_t modifier_left_shift = 0x100;
inline constexpr std::uint32_t modifier_right_shift = 0x200;
inline constexpr std::uint32_t modifier_shift = 0x400;

// Scan codes delivery treats apart.
inline constexpr std::uint32_t scan_code_left_shift = 18;
inline constexpr std::uint32_t scan_code_right_shift = 19;

class key_event_dispatcher {
public:
    explicit key_event_dispatcher(window_server *server)
        : server(server) {}

    void queue(const event &evt);
    // Takes the kernel lock and dispatches the pending events in order.
    void dispatch_queued();
    // Under the kernel lock: key-down and key-up events by the shift, repeat and capture rules;
    // other codes only reach the focus group and the up-and-down captures.
    void dispatch(event evt);

    std::uint32_t modifiers() const { return modifier_state.load(std::memory_order_relaxed); }
    void set_modifiers(std::uint32_t state) { modifier_state.store(state, std::memory_order_relaxed); }
    std::vector<event> pending() const;
    // Replaces the events not yet dispatched (a snapshot load).
    void set_pending(std::vector<event> events);

private:
    // The captures of one key value, from the last entry towards the first, up to the focus
    // group's own entry: key captures get the character event, up-and-down captures the key
    // event, each when given.
    void walk_captures(std::uint32_t key_value, const event *character, const event *key, window *focus);

    window_server *server;
    mutable std::mutex pending_lock;
    std::vector<event> pending_events;
    std::atomic<std::uint32_t> modifier_state{0};
};

// The repeat of a key: its scan code, with its key code above.
std::uint64_t key_repeat_id(std::uint32_t scan_code);

// The key code of the character event a key-down or a repeat of the scan code makes: letter
// keys give lower case unless a shift key is held.
std::uint32_t character_code_of(std::uint32_t scan_code, std::uint32_t modifiers);

}  // namespace ulmaro::epoc

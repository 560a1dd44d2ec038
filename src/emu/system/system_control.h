#pragma once

// What operations that change the machine from outside the emulator thread need of the system
// object: holding the machine paused under the system lock, and bringing a device up.

#include <cstdint>

namespace ulmaro {

class pausable_machine {
public:
    virtual ~pausable_machine() = default;

    // Sets the paused flag, wakes the kernel's idle wait so that a running slice returns, then
    // takes the system lock.
    virtual void pause_and_lock() = 0;
    // Sets the paused flag back to what was requested and releases the system lock.
    virtual void unlock_and_resume() = 0;
};

class system_control : public pausable_machine {
public:
    // Brings up the registered device at the index; the caller holds the system lock.
    virtual bool set_device(std::uint8_t index) = 0;
};

// The machine paused and locked for a scope.
class paused_system {
public:
    explicit paused_system(pausable_machine &machine)
        : machine_(machine) {
        machine_.pause_and_lock();
    }
    ~paused_system() { machine_.unlock_and_resume(); }
    paused_system(const paused_system &) = delete;
    paused_system &operator=(const paused_system &) = delete;

private:
    pausable_machine &machine_;
};

} // namespace ulmaro

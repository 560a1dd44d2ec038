/*
 * Plays the part of the emulated system so a test can check what the frontend asks for, and in
 * what order, without running a guest. A factory tied to one record builds each machine, which
 * copies the record's devices into its own registry and notes many of its calls in the record as
 * text. A test sets the refused indexes, version, host files and server on the record first, then
 * reads back the calls, counters and audio driver. The factory and its machines hold the record by
 * reference, so it has to live longer than both.
 */
#pragma once

// A machine in place of the emulated system: it records what the frontend asks of it, holds a
// real device registry over the data folder, and runs slices that do nothing.

#include "libretro/emulator.h"
#include "libretro/machine.h"
#include "system/device_manager.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ulmaro::test {

using libretro::machine;
using libretro::machine_factory;
using libretro::window_server_link;

// What the fake machines of one test share; outlives them.
struct machine_record {
    // Taken by add and taken around the call list. The counters are atomics instead, so loop can
    // raise them without the lock.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Device indexes whose switch fails.
    std::set<int> refused;
    // Devices the machine's registry holds when it is made.
    std::vector<device> installed;
    epocver version = epoc94;
    std::map<std::u16string, std::string> host_files;
    window_server_link *server = nullptr;
    std::string cache_folder;
    // Raised in the machine's constructor and destructor: made at 2 with destroyed at 1 means one
    // machine is still alive.
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> slices{0};
    std::atomic<int> wakes{0};
    drivers::audio_driver *audio = nullptr;
    // Runs in every slice when set (a producer of frames, for instance).
    std::function<void()> on_slice;

    void add(const std::string &call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy and leaves the list as it was, so a test that wants only later calls has to
    // clear it first.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class fake_machine final : public machine {
public:
    fake_machine(machine_record &record, const system_create_params &params)
        : record_(record)
        , devices_(params.conf) {
        record_.made++;
        record_.cache_folder = params.cache_folder;
        // Assigns the whole list, so the registry holds exactly the record's devices from here on.
        // Changing installed later does not reach this machine.
        devices_.devices = record_.installed;
    }
    ~fake_machine() override { record_.destroyed++; }

    device_manager &devices() override { return devices_; }
    void startup() override { record_.add("startup"); }
    bool set_device(std::uint8_t index) override {
        record_.add("set_device " + std::to_string(index));
        // The call is noted before this check, so a refused switch is in the list too. With one
        // device, index 0 passes and 1 is refused; current keeps its old value on a refusal.
        if (index >= devices_.devices.size() || record_.refused.count(index)) {
            return false;
        }
        devices_.current = index;
        return true;
    }
    void rescan_devices(drive_number rom_drive) override { record_.add("rescan " + std::to_string(rom_drive)); }
    void mount(drive_number drive, drive_media media, const std::string &host_folder,
        std::uint32_t attributes) override {
        record_.add("mount " + std::to_string(drive) + " " + std::to_string(static_cast<int>(media)) + " " +
                    host_folder + " " + std::to_string(attributes));
    }
    int loop() override {
        record_.slices++;
        if (record_.on_slice) {
            record_.on_slice();
        }
        // Keeps a thread that calls loop over and over from spinning: it gets at most about 5000
        // slices a second.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return 1;
    }
    void set_graphics_driver(drivers::graphics_driver *driver) override {
        record_.add(driver ? "graphics" : "no graphics");
    }
    void set_audio_driver(drivers::audio_driver *driver) override {
        record_.audio = driver;
        record_.add("audio");
    }
    void initialize_user_parties() override { record_.add("user side"); }
    epocver os_version() override { return record_.version; }
    std::optional<std::string> host_path_of(const common::guest_path &path) override {
        // The path's text must equal a key exactly; a path the test did not enter has no host
        // file.
        const auto found = record_.host_files.find(path.text());
        if (found == record_.host_files.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    void load_package_registries() override { record_.add("registries"); }
    window_server_link *window_server() override { return record_.server; }
    void wake_idle_cores() override { record_.wakes++; }

private:
    machine_record &record_;
    device_manager devices_;
};

inline machine_factory fake_machines(machine_record &record) {
    // The record is captured by reference and the parameters are passed on per call, so one
    // factory can make several machines that all report to the same place.
    return [&record](const system_create_params &params) { return std::make_unique<fake_machine>(record, params); };
}

inline device make_device(const std::string &model, const std::string &code) {
    device d;
    d.model = model;
    d.firmware_code = code;
    return d;
}

} // namespace ulmaro::test

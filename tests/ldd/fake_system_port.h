#pragma once

// A system for the drivers: a kernel on a real memory system, a HAL that records what it is
// asked, and a first screen of the window server that records what the LCD driver shows.

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/chunk.h"
#include "kernel/ldd.h"
#include "ldd/system_port.h"
#include "support/kernel_machine.h"

namespace ulmaro::test {

class fake_screen : public ldd::screen_port {
public:
    std::int32_t display_mode() override { return mode; }
    kernel::chunk *framebuffer_chunk() override { return framebuffer; }
    ldd::screen_mode_info current_mode() override { return current; }
    void map_direct_framebuffer() override { maps++; }
    bool sync_direct_framebuffer(bool flag) override {
        syncs++;
        sync_flag = flag;
        return true;
    }
    void redraw_direct_framebuffer(const rect *rects, std::size_t count) override {
        redraws.emplace_back(rects, rects + count);
    }

    std::int32_t mode = 7;
    kernel::chunk *framebuffer = nullptr;
    ldd::screen_mode_info current{176, 208, 0};
    int maps = 0;
    int syncs = 0;
    bool sync_flag = true;
    std::vector<std::vector<rect>> redraws;
};

struct hal_call {
    std::uint32_t category = 0;   // or the key of a key query
    std::int32_t function = -1;   // -1 for a key query
    std::int32_t a1_value = 0;    // the word at a1 when the call came
    bool has_a2 = false;
};

class fake_system_port : public ldd::system_port {
public:
    explicit fake_system_port(epocver version = epoc94) : machine(version) {
        machine.kern->set_ldd_system_port(this);
    }

    kernel_system *get_kernel_system() override { return machine.kern.get(); }
    mem::ntimer *get_ntimer() override { return &machine.timing; }
    bool is_uiq3_device() override { return uiq3; }
    std::int32_t do_hal(std::uint32_t category_word, std::int32_t function, std::int32_t *a1,
        std::int32_t *a2) override {
        hal_calls.push_back({category_word, function, a1 ? *a1 : 0, a2 != nullptr});
        if (a1) {
            *a1 = hal_written;
        }
        return hal_result;
    }
    std::int32_t get_hal_info(std::uint32_t key, std::uint8_t *destination) override {
        std::int32_t before = 0;
        std::memcpy(&before, destination, 4);
        hal_calls.push_back({key, -1, before, false});
        // A record key writes more than a word: the answer fills hal_answer_bytes.
        for (std::size_t at = 0; at < hal_answer_bytes; at += 4) {
            std::memcpy(destination + at, &hal_written, 4);
        }
        return hal_result;
    }
    ldd::screen_port *get_window_server_screen() override { return has_screen ? &screen : nullptr; }
    drivers::sensor_driver *get_sensor_driver() override { return sensors; }
    drivers::audio_driver *get_audio_driver() override { return audio; }

    kernel_machine machine;
    bool uiq3 = false;
    std::vector<hal_call> hal_calls;
    std::int32_t hal_result = 0;
    std::int32_t hal_written = 0x5A5A;
    std::size_t hal_answer_bytes = 4;
    fake_screen screen;
    bool has_screen = true;
    drivers::sensor_driver *sensors = nullptr;
    drivers::audio_driver *audio = nullptr;
};

// A guest client: a process with a thread and a page of memory for the drivers' arguments.
struct driver_client {
    explicit driver_client(kernel_machine &machine)
        : pr(machine.make_process("client"))
        , thr(machine.make_thread(pr, "caller"))
        , data(machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "args", 0, 0x1000, 0x1000, 3,
              kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named))
        , base(data->base(pr)) {}

    template <typename T>
    T read(std::uint32_t address) {
        T value{};
        pr->get_memory().read_value(address, value);
        return value;
    }
    template <typename T>
    void write(std::uint32_t address, const T &value) {
        pr->get_memory().write_value(address, value);
    }
    // A request whose status word sits at the offset of the page, marked pending.
    epoc::notify_info request(std::uint32_t offset = 0x800) {
        write<std::int32_t>(base + offset, epoc::status_pending);
        return epoc::notify_info(base + offset, thr);
    }
    std::int32_t status(std::uint32_t offset = 0x800) { return read<std::int32_t>(base + offset); }

    kernel::process *pr;
    kernel::thread *thr;
    kernel::chunk *data;
    std::uint32_t base;
};

}  // namespace ulmaro::test

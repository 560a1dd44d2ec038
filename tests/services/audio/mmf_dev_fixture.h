#pragma once

// A client thread with a session on the MMF dev server, whose streams are real DSP streams on
// the deterministic audio driver; records and descriptors live in the client's memory.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/chunk.h"
#include "kernel/kernel.h"
#include "kernel/msg_queue.h"
#include "kernel/session.h"
#include "services/audio/mmf/mmf_dev_server.h"
#include "support/fake_audio_driver.h"
#include "support/ipc_client.h"

namespace ulmaro::test {

inline constexpr std::int32_t request_pending = static_cast<std::int32_t>(0x80000001u);

struct mmf_dev_fixture {
    explicit mmf_dev_fixture(epocver version = epoc94, bool report_underflow = false)
        : client(version) {
        client.machine.conf.report_mmfdev_underflow = report_underflow;
        server = kern().create<service::mmf_dev_server>(nullptr);
        server->set_audio_driver(&driver);
        ss = kern().create<service::session>(server, 0);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(0x00010001u)), 0);
    }

    kernel_system &kern() { return *client.machine.kern; }
    service::mmf_dev_server_session *session() {
        return static_cast<service::mmf_dev_server_session *>(server->find_session(ss->unique_id()));
    }

    // A modifiable 8-bit descriptor of `max` bytes holding the bytes.
    std::uint32_t record(const void *bytes, std::uint32_t size, std::uint32_t max) {
        return client.buffer8(std::string(static_cast<const char *>(bytes), size), max);
    }
    template <typename T>
    std::uint32_t record(const T &value) {
        return record(&value, sizeof(T), sizeof(T));
    }
    template <typename T>
    T read_record(std::uint32_t d) {
        const std::string bytes = client.contents<char>(d);
        T value{};
        std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
        return value;
    }
    // The data bytes of a descriptor up to `size`, whatever its length.
    std::vector<std::uint8_t> raw_data(std::uint32_t d, std::uint32_t size) {
        std::uint32_t header[3] = {};
        client.pr->get_memory().read(d, header, 12);
        std::vector<std::uint8_t> out(size);
        client.pr->get_memory().read(header[2], out.data(), size);
        return out;
    }

    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client.send(ss, function, args); }
    // Sends a request that may stay outstanding; the address of its status.
    std::uint32_t send_async(std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t pending[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, pending, 8);
        EXPECT_EQ(ss->send_receive_sync(function, args, status), 0);
        server->process_accepted_msg();
        return status;
    }
    std::int32_t status(std::uint32_t address) { return client.read(address); }

    // The settings record with the mode, format and configuration given.
    static service::mmf_dev_settings settings(std::int32_t mode, std::uint32_t format = 0,
        service::mmf_dev_config config = {}) {
        service::mmf_dev_settings s{};
        s.mode = mode;
        s.format = format;
        s.config = config;
        return s;
    }
    // Initialises through the function with the settings in argument 1 and `a2` in argument 2.
    std::int32_t initialize(std::int32_t function, const service::mmf_dev_settings &s, std::uint32_t a2 = 0) {
        return send(function, ipc_args(0, record(s), a2, 0, des8_arg(1)));
    }

    kernel::chunk *chunk_of(std::int32_t handle) {
        kernel::kernel_obj *object = kern().resolve_handle(static_cast<std::uint32_t>(handle), client.thr);
        return object && object->get_object_type() == kernel::object_type::chunk ? static_cast<kernel::chunk *>(object)
                                                                                 : nullptr;
    }
    // Fills the chunk with a ramp of 16-bit samples starting at `first`.
    static void fill(kernel::chunk *c, std::uint32_t bytes, std::int16_t first = 0) {
        auto *samples = reinterpret_cast<std::int16_t *>(c->host_base());
        for (std::uint32_t i = 0; i < bytes / 2; i++) {
            samples[i] = static_cast<std::int16_t>(first + static_cast<std::int16_t>(i));
        }
    }

    // Pulls the host streams until the condition holds; false after `rounds` pulls.
    template <typename F>
    bool pull_until(F &&condition, int rounds = 400) {
        for (int i = 0; i < rounds; i++) {
            if (condition()) {
                return true;
            }
            driver.pull(256);
        }
        return condition();
    }

    fake_audio_driver driver;
    ipc_client client;
    service::mmf_dev_server *server = nullptr;
    service::session *ss = nullptr;
};

}  // namespace ulmaro::test

#include "looper/stream_write.h"

#include <memory>

namespace ulmaro::libuv {

namespace {

// A rest in libuv's queue: it owns its bytes until the write callback.
struct owned_write {
    uv_write_t request{};
    std::vector<std::uint8_t> bytes;
    write_done done;
};

}  // namespace

std::size_t unsent_bytes(const uv_stream_t *stream) {
    return uv_stream_get_write_queue_size(stream);
}

int write_bounded(uv_stream_t *stream, std::vector<std::uint8_t> bytes, write_done done, std::size_t bound) {
    if (unsent_bytes(stream) >= bound) {
        return UV_ENOBUFS;
    }
    if (bytes.empty()) {
        return 0;
    }
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(bytes.data()), static_cast<unsigned>(bytes.size()));
    // libuv refuses a try while a rest waits, so the bytes keep their order.
    const int taken = uv_try_write(stream, &buf, 1);
    if (taken == static_cast<int>(bytes.size())) {
        return 0;
    }
    if (taken < 0 && taken != UV_EAGAIN) {
        return taken;
    }
    const std::size_t sent = taken > 0 ? static_cast<std::size_t>(taken) : 0;
    auto write = std::make_unique<owned_write>();
    write->bytes = std::move(bytes);
    write->done = std::move(done);
    buf = uv_buf_init(reinterpret_cast<char *>(write->bytes.data() + sent),
        static_cast<unsigned>(write->bytes.size() - sent));
    write->request.data = write.get();
    const int result = uv_write(&write->request, stream, &buf, 1, [](uv_write_t *request, int status) {
        const std::unique_ptr<owned_write> finished(static_cast<owned_write *>(request->data));
        if (finished->done) {
            finished->done(request->handle, status);
        }
    });
    if (result < 0) {
        return result;
    }
    write.release();
    return 1;
}

}  // namespace ulmaro::libuv

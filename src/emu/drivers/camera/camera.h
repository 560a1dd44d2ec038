#pragma once

// The host side of every camera the guest can see. The guest camera calls and the camera server
// reach cameras only through the process-wide collection: it counts the cameras and opens one by
// index. An opened camera describes itself with an `info` record, lists its formats and sizes,
// and delivers viewfinder frames and still images through callbacks, on a thread of its own.
//
// The system ships one collection, `collection_null`, which has no cameras; a back end with
// cameras (a test source, a host camera) is installed with `set_collection`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/vecx.h"

namespace ulmaro::drivers::camera {

// Image bytes (borrowed for the call only: receivers copy them), their count and a status; a
// negative status reports a failure and the bytes are then ignored.
using frame_callback = std::function<void(const std::uint8_t *data, std::size_t size, int status)>;
// Asked before every viewfinder frame: false means the receiver has no room or no request.
using ready_predicate = std::function<bool()>;

// Format codes; a camera's `info` advertises its still-image formats as a mask of them.
inline constexpr std::uint32_t format_12bpp = 0x40;      // 4,096 colours, 2 bytes a pixel
inline constexpr std::uint32_t format_16bpp = 0x80;      // 65,536 colours, 2 bytes a pixel
inline constexpr std::uint32_t format_24bpp = 0x100;     // 3 bytes a pixel
inline constexpr std::uint32_t format_32bpp = 0x10000;   // 4 bytes a pixel

// The camera's description, copied byte for byte into guest memory: twenty 32-bit
// little-endian words. Only word 14, the mask of supported still-image formats, is read by
// the host; the back end owns the meaning of the rest.
struct info {
    std::uint32_t header[3] = {0, 0, 0};
    std::int32_t values_a[7] = {0, 0, 0, 0, 0, 0, 0};
    float factors[3] = {1.0f, 1.0f, 1.0f};
    std::int32_t value_13 = 0;
    std::uint32_t still_image_formats = 0;
    std::int32_t values_b[3] = {0, 0, 0};
    std::int32_t value_18 = 1;
    std::int32_t value_19 = 1;
};
static_assert(sizeof(info) == 80);
static_assert(offsetof(info, factors) == 40);
static_assert(offsetof(info, still_image_formats) == 56);
static_assert(offsetof(info, value_18) == 72);

class instance {
public:
    virtual ~instance() = default;

    // False when the camera does not support the key.
    virtual bool set_parameter(std::uint32_t key, std::uint32_t value) = 0;
    // Not called by the system; a back end may answer what it likes.
    virtual bool query_parameter(std::uint32_t key, std::uint32_t &value) {
        (void)key;
        (void)value;
        return false;
    }
    virtual std::vector<std::uint32_t> supported_viewfinder_formats() = 0;
    virtual std::vector<vec2> get_still_image_sizes(std::uint32_t format) = 0;
    // False when the camera is in use elsewhere.
    virtual bool reserve() = 0;
    virtual void release() = 0;
    virtual info get_info() = 0;
    // Delivers one still image later, from the back end's own thread.
    virtual void capture_image(std::int32_t size_index, std::uint32_t format, frame_callback callback) = 0;
    // Delivers frames later, one at a time, while `ready` answers true. A back end may report a
    // failure to start by calling the callback with a negative status before it returns.
    virtual void start_viewfinder(const vec2 &size, std::uint32_t format, ready_predicate ready,
        frame_callback callback) = 0;
    // After it returns, no callback of the viewfinder runs any more.
    virtual void stop_viewfinder() = 0;
};

class collection {
public:
    virtual ~collection() = default;

    virtual std::int32_t number_of_cameras() = 0;
    // Null when the index has no camera or it cannot be opened; the caller owns the result.
    virtual std::unique_ptr<instance> make_camera(std::int32_t index) = 0;
};

class collection_null final : public collection {
public:
    std::int32_t number_of_cameras() override { return 0; }
    std::unique_ptr<instance> make_camera(std::int32_t) override { return nullptr; }
};

// The process-wide collection, never null: the null one until another is installed.
collection &get_collection();
// Installs a collection in place of the current one (null puts the null collection back). No
// camera of the old collection may be in use.
void set_collection(std::unique_ptr<collection> replacement);

}  // namespace ulmaro::drivers::camera

#pragma once

// The host vibration motor the hardware servers drive. The only implementation accepts every
// request and does nothing, so guest vibration has no effect on the host.

#include <cstdint>
#include <memory>

namespace ulmaro::drivers::hwrm {

class vibrator {
public:
    virtual ~vibrator() = default;

    // Duration in milliseconds; intensity from -100 to 100, 0 meaning the default one.
    virtual void vibrate(std::uint32_t duration_ms, std::int32_t intensity) = 0;
    virtual void stop_vibrate() = 0;
};

class vibrator_null final : public vibrator {
public:
    void vibrate(std::uint32_t, std::int32_t) override {}
    void stop_vibrate() override {}
};

// Never empty.
std::unique_ptr<vibrator> new_vibrator();

} // namespace ulmaro::drivers::hwrm

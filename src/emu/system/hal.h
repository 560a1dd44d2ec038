#pragma once

// A category of the hardware abstraction layer: the functions by which the guest asks one
// group of machine facts, by function number. The system keeps one object per category.

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace ulmaro {
class system;
}

namespace ulmaro::epoc {

class hal {
public:
    // (first argument, second argument, device number) -> the guest error code or value.
    using function = std::function<int(int *a1, int *a2, std::uint16_t device)>;

    explicit hal(system *sys)
        : sys(sys) {}
    // Categories are kept and destroyed through this base.
    virtual ~hal() = default;

    std::unordered_map<std::uint32_t, function> functions;
    system *sys;
};

} // namespace ulmaro::epoc

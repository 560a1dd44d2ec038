#include "cpu/interpreter_factory.h"

namespace ulmaro::arm {

std::unique_ptr<core> make_dyncom_core(exclusive_monitor * /*monitor*/, int /*page_bits*/) {
    return nullptr;
}

std::unique_ptr<core> make_soravel_core(exclusive_monitor * /*monitor*/) {
    return nullptr;
}

}  // namespace ulmaro::arm

#pragma once

// Phone product codes: the machine UID of each known model, and the few codes whose devices
// are treated as listed products.

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace ulmaro {

// Keys are lower case; ordered byte by byte.
extern const std::map<std::string, std::uint32_t> product_code_to_machine_uid;
extern const std::array<const char *, 3> listed_product_codes;

// The machine UID of a firmware code in any letter case (exact match otherwise); 0 when the
// model is not known.
std::uint32_t machine_uid_of_product_code(const std::string &code);
// Whether the code is one of the listed product codes, ignoring letter case.
bool is_listed_product_code(const std::string &code);

} // namespace ulmaro

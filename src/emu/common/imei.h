#pragma once

#include <string>

namespace ulmaro::common {

// 0 for a valid IMEI, -1 when not 15 characters long, -2 for a wrong Luhn
// check digit, -3 for a character that is not a decimal digit.
int check_imei(const std::string &imei);

} // namespace ulmaro::common

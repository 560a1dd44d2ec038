#include "common/imei.h"

namespace ulmaro::common {

int check_imei(const std::string &imei) {
    if (imei.size() != 15) {
        return -1;
    }
    for (const char c : imei) {
        if (c < '0' || c > '9') {
            return -3;
        }
    }
    int sum = 0;
    for (int i = 13; i >= 0; i--) {
        int d = imei[i] - '0';
        // The 2nd, 4th, ... 14th digits (odd indexes) are doubled.
        if (i % 2 == 1) {
            d *= 2;
            if (d >= 10) {
                d = d / 10 + d % 10;
            }
        }
        sum += d;
    }
    const int check = (10 - sum % 10) % 10;
    return check == imei[14] - '0' ? 0 : -2;
}

} // namespace ulmaro::common

/* Guest calls in three loops of CALLS each, marked by a print before each loop and one at the
 * end: the SysUtil constant through its trampoline (0x1000), the 17-argument VGU warp through
 * its trampoline (0x1455), and the plain executive call of the tick count. Exits 1 when a call
 * answers what its row does not. */
#include "epoc.h"

#ifndef CALLS
#define CALLS 200000
#endif

EPOC_DISPATCH_FUNCTION(int32_t, sysutil_constant, 0x1000, (uint32_t unused));
EPOC_DISPATCH_FUNCTION(uint32_t, warp_quad_to_quad, 0x1455,
    (float sx0, float sy0, float sx1, float sy1, float sx2, float sy2, float sx3, float sy3, float dx0, float dy0,
        float dx1, float dy1, float dx2, float dy2, float dx3, float dy3, float *matrix));

int main(void) {
    static float matrix[9];
    uint32_t sum = 0;
    epoc_print("constant");
    for (uint32_t i = 0; i < CALLS; i++) {
        if (sysutil_constant(i) != 203) {
            return 1;
        }
    }
    epoc_print("warp");
    for (uint32_t i = 0; i < CALLS; i++) {
        const float f = (float)(i & 7);
        sum += warp_quad_to_quad(f, 0, 1, 0, 1, 1, 0, 1, f, 0, 2, 0, 2, 2, 0, 2, matrix);
    }
    epoc_print("tick");
    for (uint32_t i = 0; i < CALLS; i++) {
        sum += epoc_ntick_count();
    }
    epoc_print("end");
    return sum == 0 ? 2 : 0;
}

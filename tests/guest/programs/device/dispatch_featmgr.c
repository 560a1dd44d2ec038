/* The feature manager library's first three exports, which the dispatcher redirects on OS 9.1:
 * the calls reach the dispatcher, never the library's code (which answers 99). The two
 * do-nothing rows leave r0 as the caller passed it; the feature query reads its id from r1 and
 * asks the feature manager server: feature 10 is built in, 0x10000 is not registered. */
#include "epoc.h"

int32_t featmgr_open(int32_t a);
int32_t featmgr_close(int32_t a);
int32_t featmgr_supported(int32_t a, int32_t feature);

int main(void) {
    epoc_print_int("ordinal 1", featmgr_open(11));
    epoc_print_int("ordinal 2", featmgr_close(12));
    epoc_print_int("ordinal 3", featmgr_supported(13, 0x10000));
    epoc_print_int("ordinal 3, feature 10", featmgr_supported(13, 10));
    return 0;
}

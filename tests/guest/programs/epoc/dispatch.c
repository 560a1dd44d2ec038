/* The guest call dispatcher's two entries: the number in r0, and the
 * trampoline form whose number is the word after its return. */
#include "epoc.h"

EPOC_DISPATCH_TRAMPOLINE(dispatch_0x77, 0x77);
EPOC_DISPATCH_TRAMPOLINE(dispatch_0x10203, 0x10203);

int main(void) {
    epoc_hle_dispatch(0x1234);
    dispatch_0x77();
    dispatch_0x10203();
    return 5;
}

/* Ends with an exit reason whose low byte the runner reports as its status. */
#include "epoc.h"

int main(void) {
    epoc_print("exiting with 0x12A");
    return 0x12A;
}

/* Five passes each set the byte at state + 0xB4 and ask the game's function for it; the
   built-in patch clears it every time the function is entered, when the image is the build the
   patch is bound to. */
#include "epoc.h"

int pottery_step(unsigned char *state);

static unsigned char state[0x100];

int main(void) {
    int cleared = 0;
    for (int pass = 0; pass < 5; pass++) {
        state[0xB4] = (unsigned char)(pass + 1);
        if (pottery_step(state) == 0) {
            cleared++;
        }
    }
    epoc_print_int("cleared", cleared);
    return 0;
}

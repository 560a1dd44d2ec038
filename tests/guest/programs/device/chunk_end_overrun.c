/* Code whose last instruction is an executable chunk's last word runs on past the chunk's end:
 * the fetch there, and nothing before it, ends the process with KERN-EXEC 3. The code runs often
 * and returns first; its last word is reached only by a call that skips the return. */
#include "chunk_end.h"

int main(void) {
    volatile uint8_t *end = chunk_end_make();
    if (!end) {
        return 1;
    }
    /* cmp r0, #0; bxeq lr; mov r0, #6, the last word, with nothing after it */
    static const uint32_t arm_run_on[] = {0xE3500000u, 0x012FFF1Eu, 0xE3A00006u};
    int (*const run_on)(int) = (int (*)(int))chunk_end_place(end, arm_run_on, 3);
    for (int i = 0; i < 300; i++) {
        run_on(0);
    }
    epoc_print("running on past the end");
    return run_on(1);
}

/* Code written into the last bytes of an executable chunk whose next page is not mapped, and
 * called: ARM and Thumb functions whose return is the chunk's last instruction, a loop that
 * branches back from before the last word, a Thumb call pair near the end and a guest-call
 * trampoline in the last three words. Each runs often enough for a core to translate or decode
 * it, and each answers its value. Last, the chunk's last word is the executive call that ends
 * the thread, and the process exits with 7: nothing past the chunk is read, as nothing there runs. */
#include "chunk_end.h"

typedef int (*function)(void);

static int total_of(uintptr_t address) {
    const function f = (function)address;
    int total = 0;
    for (int i = 0; i < 300; i++) {
        total += f();
    }
    return total;
}

int main(void) {
    volatile uint8_t *end = chunk_end_make();
    if (!end) {
        return 1;
    }
    /* mov r0, #1; bx lr */
    static const uint32_t arm_return[] = {0xE3A00001u, 0xE12FFF1Eu};
    epoc_print_int("ARM return in the last word", total_of(chunk_end_place(end, arm_return, 2)));

    /* movs r0, #2; bx lr */
    static const uint32_t thumb_return[] = {0x47702002u};
    epoc_print_int("Thumb return in the last halfword", total_of(chunk_end_place(end, thumb_return, 1) | 1));

    /* mov r0, #0; add r0, r0, #1; cmp r0, #3; bne the add; bx lr */
    static const uint32_t arm_loop[] = {0xE3A00000u, 0xE2800001u, 0xE3500003u, 0x1AFFFFFCu, 0xE12FFF1Eu};
    epoc_print_int("ARM loop before the last word", total_of(chunk_end_place(end, arm_loop, 5)));

    /* movs r0, #0; adds r0, #1; cmp r0, #4; bne the adds; bx lr; nop */
    static const uint32_t thumb_loop[] = {0x30012000u, 0xD1FC2804u, 0x46C04770u};
    epoc_print_int("Thumb loop before the last halfwords", total_of(chunk_end_place(end, thumb_loop, 3) | 1));

    /* push {lr}; bl to the last halfword; movs r0, #5; pop {pc}; bx lr */
    static const uint32_t thumb_call[] = {0xF000B500u, 0x2005F802u, 0x4770BD00u};
    epoc_print_int("Thumb call pair near the end", total_of(chunk_end_place(end, thumb_call, 3) | 1));

    /* svc #0xC10001; bx lr; the dispatch number of eglGetError, which answers 0x3000 */
    static const uint32_t trampoline[] = {0xEFC10001u, 0xE12FFF1Eu, 0x110Eu};
    epoc_print_int("Guest-call trampoline in the last words", total_of(chunk_end_place(end, trampoline, 3)) / 0x3000);

    epoc_print("ending the thread from the last word");
    /* svc thread_kill, called with its arguments: the current thread, exit type kill, reason 7 */
    const uint32_t thread_kill[] = {0xEF000000u | epoc_svc_thread_kill};
    ((void (*)(uint32_t, uint32_t, int32_t, uint32_t))chunk_end_place(end, thread_kill, 1))(EPOC_CURRENT_THREAD, 0, 7,
        0);
    return 1;
}

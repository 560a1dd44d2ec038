/* The start code: the E32 image's entry point. The kernel enters it with SP
 * just below the thread's creation record and r4 telling what starts: 0 the
 * process's first thread, which runs main, or 1 a thread made by
 * thread_create, which runs the function its creation record (at r1) names.
 * Either ends the thread with the result. */
#include "epoc.h"

int main(void);

void epoc_process_start(void) __attribute__((noreturn, used));
void epoc_process_start(void) {
    epoc_exit(main());
}

void epoc_thread_start(const epoc_thread_create_info *info) __attribute__((noreturn, used));
void epoc_thread_start(const epoc_thread_create_info *info) {
    epoc_exit(info->function(info->argument));
}

void _start(void) __attribute__((naked, noreturn, target("arm")));
#if EPOC_EKA1
/* EKA1: the kernel's entry code calls the entry point of each thread's
 * creation record: this start code for the first thread, a program's own
 * function for the threads it makes through the executor. */
void _start(void) {
    __asm__ volatile("ldr r2, 1f\n"
                     "bx r2\n"
                     "1: .word epoc_process_start\n");
}
#else
void _start(void) {
    /* Through addresses the image's relocations cover: in a Thumb program a
     * direct branch would go through a linker stub with an absolute target. */
    __asm__ volatile("cmp r4, #1\n"
                     "moveq r0, r1\n"
                     "ldreq r2, 1f\n"
                     "ldrne r2, 2f\n"
                     "bx r2\n"
                     "1: .word epoc_thread_start\n"
                     "2: .word epoc_process_start\n");
}
#endif

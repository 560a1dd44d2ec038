/* The start code: the E32 image's entry point. The kernel enters it with SP
 * just below the thread's creation record; it runs main and ends the thread
 * with main's result. */
#include "epoc.h"

int main(void);

void _start(void) __attribute__((noreturn));
void _start(void) {
    epoc_exit(main());
}

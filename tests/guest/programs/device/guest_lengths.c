/* Lengths of 2^31-1 bytes over an 8-byte buffer: the kernel checks the buffer before it takes
 * anything of that size, and refuses at once. EKA2: a process's data parameter; EKA1: the
 * pattern of a descriptor search. */
#include "epoc.h"

int main(void) {
    static const char buffer[8] = "pattern";
    for (int i = 0; i < 3; i++) {
#if EPOC_EKA1
        const epoc_ptrc8 text = epoc_ptrc8_of("some text with a pattern");
        epoc_print_int("refused", epoc_desc8_find(&text, buffer, 0x7FFFFFFF, 0));
#else
        epoc_print_int("refused", epoc_process_set_data_parameter(EPOC_CURRENT_PROCESS, 1 + i, buffer, 0x7FFFFFFF));
#endif
    }
    return 0;
}

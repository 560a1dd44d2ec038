/* An executable of tests/loader/make_e32.py whose 1,000 import blocks each spell the name of one
 * DLL of 64 MiB of deflated code for themselves, placed on C: with --file: the process is made
 * with the DLL read and inflated once for all its blocks, and made again at once with the DLL
 * loaded already. */
#include "epoc.h"

static void create(const char *label, const char *executable) {
    const int32_t process = epoc_process_create(executable);
    if (process >= 0) {
        epoc_handle_close((uint32_t)process);
    }
    epoc_print_int(label, process < 0 ? process : 0);
}

int main(void) {
    create("blocks.exe", "blocks.exe");
    create("blocks.exe again", "blocks.exe");
    return 0;
}

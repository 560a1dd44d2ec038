/* Executables and DLLs written by tests/loader/make_e32.py and placed on C: with --file: an
 * executable at the head of a chain of 10,000 DLLs each importing the next, and the chain's
 * first DLL loaded as a library; a chain of 40 whose last DLL imports one no drive holds; an
 * executable whose BSS passes 4 GiB once rounded to pages, one that imports a DLL whose BSS
 * does, that DLL loaded as a library, and one whose stack and heap no process can hold. Each
 * fails at once: the chain past the loader's bound and the images that cannot be mapped for
 * lack of memory (-4), the missing import as not found (-1), and nothing of them runs. Then
 * the chain is loaded from its end, one library at a time, until the chain held passes the
 * bound: that load fails for lack of memory too, and a sound executable made after all of it
 * loads. */
#include "epoc.h"

static void create(const char *executable) {
    const int32_t process = epoc_process_create(executable);
    if (process >= 0) {
        epoc_handle_close((uint32_t)process);
    }
    epoc_print_int(executable, process < 0 ? process : 0);
}

static void library(const char *name) {
    const int32_t handle = epoc_library_load(name);
    if (handle >= 0) {
        epoc_handle_close((uint32_t)handle);
    }
    epoc_print_int(name, handle < 0 ? handle : 0);
}

static void chain_name(char out[10], uint32_t index) {
    out[0] = 'c';
    for (int digit = 4; digit >= 1; digit--) {
        out[digit] = (char)('0' + index % 10);
        index /= 10;
    }
    const char extension[5] = {'.', 'd', 'l', 'l', 0};
    for (int i = 0; i < 5; i++) {
        out[5 + i] = extension[i];
    }
}

int main(void) {
    create("c_head.exe");
    library("c0000.dll");
    create("t_head.exe");
    create("bss_4gib.exe");
    create("bss_4gib_import.exe");
    library("bss_4gib.dll");
    create("huge_stack.exe");

    /* Each library loaded from the end of the chain holds the ones after it. */
    int32_t held = 0;
    int32_t refused = 0;
    for (int32_t index = 9999; index >= 0; index--) {
        char name[10];
        chain_name(name, (uint32_t)index);
        const int32_t handle = epoc_library_load(name);
        if (handle < 0) {
            refused = handle;
            break;
        }
        held++;
    }
    epoc_print_int("libraries held from the chain's end", held);
    epoc_print_int("the next one", refused);
    create("app.exe");
    return 0;
}

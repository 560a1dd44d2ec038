/* Executables written by tests/loader/make_e32.py and placed on C: with --file: two million
 * import blocks that all name one DLL no drive holds, as many that all name the kit's DLL, two
 * relocation sections of padding alone that claim four billion relocations, and a relocation
 * section that reaches past the image's end. Each creation answers (not found for the missing
 * DLL, corrupt for the damaged sections, a process for the DLL found once for all its blocks)
 * within the memory the image's own bytes take, and a sound executable made after them loads. */
#include "epoc.h"

static void create(const char *executable) {
    const int32_t process = epoc_process_create(executable);
    if (process >= 0) {
        epoc_handle_close((uint32_t)process);
    }
    epoc_print_int(executable, process < 0 ? process : 0);
}

int main(void) {
    create("shared_import_names.exe");
    create("shared_import_dll.exe");
    create("padding_relocations.exe");
    create("relocations_past_end.exe");
    create("app.exe");
    return 0;
}

/* The debugger's target under the emulator: calls into a library with code and data (a
   register-only routine among them) and keeps a marker in its own data. */
#include "epoc.h"

int gdb_routine(int seed);
int gdb_lib_mix(int value);

volatile unsigned int gdb_marker = 0x12345678;

int main(void) {
    int result = gdb_routine(7);
    result = gdb_lib_mix(result);
    gdb_marker = (unsigned int)result;
    epoc_print("gdb target done");
    return 0;
}

/* The debugger's target under the emulator: a register-only routine, a call into a library
   with static data, a little data to read and a file it leaves on drive C:. */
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

/* A Thumb library with code and data: the debugger lists it with two segments. Its other export,
   gdb_routine, is ARM code in gdb_routine.S. */
static int calls = 3;

int gdb_lib_mix(int value) {
    calls++;
    return value * 3 + calls;
}

/* The entry point the loader calls with the library's attach and detach reasons. */
int gdb_lib_entry(int reason) {
    (void)reason;
    return 0;
}

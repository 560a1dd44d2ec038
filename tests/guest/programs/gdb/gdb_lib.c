/* A library with code and data: the debugger lists it with two segments. */
static int calls = 3;

int gdb_lib_mix(int value) {
    calls++;
    return value * 3 + calls;
}

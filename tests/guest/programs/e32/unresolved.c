/* Calls a function that no export file names: the E32 writer must refuse it. */

extern int missing_function(int v);

int _start(void) {
    return missing_function(1);
}

/* A stand-in of the feature manager library whose code must never run: each export answers 99. */
#include <stdint.h>

int32_t featmgr_open(int32_t a) {
    (void)a;
    return 99;
}

int32_t featmgr_close(int32_t a) {
    (void)a;
    return 99;
}

int32_t featmgr_supported(int32_t a, int32_t feature) {
    (void)a;
    (void)feature;
    return 99;
}

/* A DLL's entry point; the dispatcher disables it for the library it patches. */
int _start(void) {
    return 0;
}

/* A program that loops on calls nobody serves: the log tells of the first few and counts the
 * rest (the test bounds the lines on standard error). */
#include "epoc.h"

int main(void) {
    for (int i = 0; i < 1000; i++) {
        epoc_hle_dispatch(77);
    }
    epoc_print("1000 dispatch calls made");
    return 0;
}

/* The first program of a synthetic device: two lines of guest output and a normal exit. */
#include "epoc.h"

int main(void) {
    epoc_print("Hello from the first user process");
    epoc_print("second line");
    return 0;
}

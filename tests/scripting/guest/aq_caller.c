/* Calls AQ.app's function with 7 in r2: through the built-in patch it answers 0. */
#include "epoc.h"

int aq_value(int a, int b, int c);

int main(void) {
    epoc_print_int("aq", aq_value(0, 0, 7));
    return 0;
}

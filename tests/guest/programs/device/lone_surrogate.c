/* EKA1: device names holding lone surrogates reach a kernel that traces them (the test runs with
 * tracing on): the names are logged with replacement characters, and the call answers. */
#include "epoc.h"

int main(void) {
    const struct {
        uint32_t header;
        uint16_t data[3];
    } ldd = {3, {'a', 0xD800, 'b'}}, pdd = {1, {0xDC00, 0, 0}};
    epoc_print_int("bus device socket opened", epoc_bus_dev_open_socket(0, &ldd, &pdd));
    return 0;
}

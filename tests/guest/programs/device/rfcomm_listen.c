/* The listening side of an RFCOMM connection between two instances with Bluetooth over the
 * network (tests/guest/rfcomm_pair.py runs both): binds RFCOMM channel 5, listens, accepts the
 * other instance's connection, sends a greeting, receives it back and prints what crossed and
 * both ends' names. */
#include "rfcomm_common.h"

int main(void) {
    listen_and_greet(socket_session());
    return 0;
}

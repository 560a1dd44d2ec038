/* Message queues past the room a kernel can give are refused with no memory: one too large, and
 * more than all queues together may take; a queue at the limit fills up to its slots and then
 * answers overflow. */
#include "epoc.h"

int main(void) {
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    epoc_print_int("2^31-1 slots", epoc_message_queue_create(&none, 0x7FFFFFFF, 1, epoc_owner_process));
    epoc_print_int("4097 KiB", epoc_message_queue_create(&none, 16388, 256, epoc_owner_process));
    const int32_t queue = epoc_message_queue_create(&none, 16384, 256, epoc_owner_process);
    epoc_print_int("4 MiB made", queue > 0);
    static uint8_t message[256];
    int32_t sent = 0;
    int32_t answer = 0;
    while ((answer = epoc_message_queue_send((uint32_t)queue, message, sizeof(message))) == 0) {
        sent++;
    }
    epoc_print_int("sent", sent);
    epoc_print_int("then", answer);
    epoc_print_int("received", epoc_message_queue_receive((uint32_t)queue, message, sizeof(message)));
    int32_t more = 0;
    while (epoc_message_queue_create(&none, 16384, 256, epoc_owner_process) > 0 && more < 100) {
        more++;
    }
    epoc_print_int("more 4 MiB queues made, fewer than 16", more < 16);
    epoc_print_int("and then", epoc_message_queue_create(&none, 16384, 256, epoc_owner_process));
    return 0;
}

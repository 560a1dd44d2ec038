/* Properties and message queues through the kit: define, attach, write and
 * read integer and binary values, a subscription completed by a change; a
 * queue's padding, its full and empty answers and a data notification.
 * Every answer goes to the dispatcher in order. */
#include "epoc.h"

#define CATEGORY 0x10203040
#define KEY_INT 1
#define KEY_BIN 2

static void report(uint32_t value) {
    epoc_hle_dispatch(value);
}

int main(void) {
    const epoc_property_info as_int = {0, 0, 0, 0, {0}};
    const epoc_property_info as_bin = {0, 16, 0, 1, {0}};
    report((uint32_t)epoc_property_define(CATEGORY, KEY_INT, &as_int));
    report((uint32_t)epoc_property_define(CATEGORY, KEY_BIN, &as_bin));
    /* The same category has one handle owned by the thread and one by the process; later calls use
       these handles instead of the category and key. */
    const int32_t number = epoc_property_attach(CATEGORY, KEY_INT, epoc_owner_thread);
    const int32_t bytes = epoc_property_attach(CATEGORY, KEY_BIN, epoc_owner_process);
    report(number > 0 && bytes > 0 && number != bytes);

    epoc_request_status changed = {EPOC_REQUEST_PENDING, 0};
    /* Subscribed before the write, so that the write is the change that completes it; the status
       reported next shows the state before any change. */
    epoc_property_subscribe((uint32_t)number, &changed);
    report((uint32_t)changed.status);
    report((uint32_t)epoc_property_set_int((uint32_t)number, -5));
    /* One wait without a loop is enough only while this subscription is the sole outstanding
       request. */
    epoc_wait_for_any_request();
    report((uint32_t)changed.status);
    int32_t value = 0;
    report((uint32_t)epoc_property_get_int((uint32_t)number, &value));
    report((uint32_t)value);
    /* Cleared so that the lookup by category and key has to deliver -5 itself and cannot pass on
       the value left by the read through the handle. */
    value = 0;
    report((uint32_t)epoc_property_find_get_int(CATEGORY, KEY_INT, &value));
    report((uint32_t)value);
    /* An integer read of a binary property writes -1 and refuses. */
    report((uint32_t)epoc_property_get_int((uint32_t)bytes, &value));
    report((uint32_t)value);

    const char data[10] = {'p', 'r', 'o', 'p', 'e', 'r', 't', 'i', 'e', 's'};
    report((uint32_t)epoc_property_set_bin((uint32_t)bytes, data, 10));
    char back[12] = {0};
    /* Four bytes cannot hold the ten-byte value, so this reports the answer to a short buffer; the
       next read has room for all of it. */
    report((uint32_t)epoc_property_get_bin((uint32_t)bytes, back, 4));
    report((uint32_t)epoc_property_get_bin((uint32_t)bytes, back, 12));
    /* The array began as zeros, so a zero at index 10 shows that the read wrote nothing just past
       the ten bytes. */
    report(back[0] == 'p' && back[9] == 's' && back[10] == 0);

    const epoc_ptrc8 name = epoc_ptrc8_of("kit.queue");
    const int32_t queue = epoc_message_queue_create(&name, 2, 8, epoc_owner_process);
    report(queue > 0);
    epoc_request_status arrived = {EPOC_REQUEST_PENDING, 0};
    /* Requested while the queue is still empty, so the first send below is what completes it. */
    report((uint32_t)epoc_message_queue_notify_data_available((uint32_t)queue, &arrived));
    report((uint32_t)arrived.status);
    const uint32_t first[2] = {0x11223344, 0x55667788};
    /* Sends only the bytes 44 33 22 of the first word (little-endian) into an eight-byte message;
       the queue has to fill the other five. */
    report((uint32_t)epoc_message_queue_send((uint32_t)queue, first, 3));
    epoc_wait_for_any_request();
    report((uint32_t)arrived.status);
    report((uint32_t)epoc_message_queue_send((uint32_t)queue, first, 8));
    /* The queue was made for two messages and holds two by now, so this send reports the answer of
       a full queue. */
    report((uint32_t)epoc_message_queue_send((uint32_t)queue, first, 8));
    /* Starting from all ones makes the padding visible: bytes the receive did not write would
       still read as FF. */
    uint32_t out[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    report((uint32_t)epoc_message_queue_receive((uint32_t)queue, out, 4));
    report((uint32_t)epoc_message_queue_receive((uint32_t)queue, out, 8));
    report(out[0]);
    report(out[1]);
    report((uint32_t)epoc_message_queue_receive((uint32_t)queue, out, 8));
    /* At most two messages were accepted, so the third full-size receive finds the queue empty. */
    report((uint32_t)epoc_message_queue_receive((uint32_t)queue, out, 8));
    return 0;
}

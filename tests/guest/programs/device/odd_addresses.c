/* Records at addresses the guest did not align for them: a descriptor at an odd address, a find
 * handle record at a word (not double-word) boundary, and a message size at the bottom of its
 * range. The kernel reads them as bytes or refuses them; nothing of the host depends on the
 * alignment (a sanitized build checks that). */
#include "epoc.h"

int main(void) {
    static uint8_t bytes[64] __attribute__((aligned(8)));
    const char *text = "printed from an odd address";
    epoc_ptrc8 *odd = (epoc_ptrc8 *)(bytes + 1);
    const epoc_ptrc8 des = epoc_ptrc8_of(text);
    for (uint32_t i = 0; i < sizeof(des); i++) {
        bytes[1 + i] = ((const uint8_t *)&des)[i];
    }
    epoc_debug_print(odd);

    epoc_find_handle *find = (epoc_find_handle *)(bytes + 20);
    find->handle = 0;
    find->spare = 0;
    find->object_id_low = 0;
    find->object_id_high = 0;
    epoc_print_int("open by an empty find handle at a word boundary",
        epoc_handle_open_object_by_find_handle(epoc_owner_process, find));

    const epoc_ptrc8 none = epoc_ptrc8_of("");
    epoc_print_int("queue of message size -2^31",
        epoc_message_queue_create(&none, 1, (int32_t)0x80000000, epoc_owner_process));
    return 0;
}

/* One member of a producer/consumer exchange through a server: the producer
   puts values, each put completing once a get has taken it; the consumer
   gets them on asynchronous messages. Each records what its requests
   completed with, tagged with its role. */

#include "kernel_calls.h"

void exchange_member(const exchange_args *args) {
    for (uint32_t i = 0; i < args->rounds; i++) {
        kernel_request_status status = {KERNEL_REQUEST_PENDING, 0};
        if (args->role == exchange_put) {
            const int32_t sent = kernel_send_sync(args->session, exchange_put, args->base + i * 3, &status);
            if (sent == 0) {
                kernel_wait_request();
            }
            kernel_record(exchange_put << 16 | (sent == 0 ? (uint32_t)status.status & 0xFFFF : 0xDEAD));
        } else {
            volatile uint32_t value = 0;
            const int32_t sent = kernel_send_async(args->session, exchange_get, (uintptr_t)&value, &status);
            if (sent == 0) {
                kernel_wait_request();
            }
            kernel_record(exchange_get << 16 | (sent == 0 && status.status == 0 ? value & 0xFFFF : 0xBAD));
        }
    }
}

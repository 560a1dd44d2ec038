/* Text input under ulmaro-exe-run --input: the first request gets the file's text, the second,
 * with no answer left, its own initial text; each printed as fetched. */
#include "epoc.h"

static uint16_t entered[64];

static void ask(const char *initial) {
    struct {
        uint32_t header;
        uint16_t units[16];
    } text;
    uint32_t n = 0;
    for (const char *p = initial; *p && n < 16; p++) {
        text.units[n++] = (uint16_t)*p;
    }
    text.header = n;
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    epoc_print_int("open", (int32_t)epoc_hle_dispatch_call(0xa0, (uint32_t)&text, 64, (uint32_t)&status));
    epoc_print_int("answered", epoc_wait_for_request(&status));
    int32_t length = -1;
    epoc_hle_dispatch_call(0xa1, (uint32_t)&length, 0, 0);
    epoc_print_int("length", length);
    if (length > 0 && length <= 64) {
        epoc_hle_dispatch_call(0xa1, (uint32_t)&length, (uint32_t)entered, 0);
        epoc_print_wide("text", entered, (uint32_t)length);
    }
}

int main(void) {
    ask("first");
    ask("again");
    return 0;
}

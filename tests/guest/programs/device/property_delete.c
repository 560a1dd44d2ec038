/* Deleting a property ends the subscriptions that wait on it: two handles' subscriptions to a
 * defined property, and one to a property attached but never defined, complete with -1 (not
 * found) as the delete returns (0, and -1 for the undefined one). A handle names the category
 * and key, not the deleted property: a new subscription through it waits (it is not answered at
 * once, which a program that subscribes again on every answer would spin on) until the key is
 * defined and set again, and then completes with 0; reads and writes through it reach the
 * property defined again. */
#include "epoc.h"

#define CATEGORY 0x10203051
#define KEY 3
#define UNDEFINED_KEY 4

/* Prints the request's state and, once it is complete, takes its signal. */
static void report(const char *label, epoc_request_status *status) {
    epoc_print_status(label, status->status);
    if (status->status != EPOC_REQUEST_PENDING) {
        epoc_wait_for_request(status);
    }
}

int main(void) {
    const epoc_property_info as_int = {0, 0, 0, 0, {0}};
    epoc_print_int("define", epoc_property_define(CATEGORY, KEY, &as_int));
    const int32_t first = epoc_property_attach(CATEGORY, KEY, epoc_owner_thread);
    const int32_t second = epoc_property_attach(CATEGORY, KEY, epoc_owner_thread);
    epoc_request_status first_waits = {EPOC_REQUEST_PENDING, 0};
    epoc_request_status second_waits = {EPOC_REQUEST_PENDING, 0};
    epoc_property_subscribe((uint32_t)first, &first_waits);
    epoc_property_subscribe((uint32_t)second, &second_waits);
    epoc_print_status("subscribed", first_waits.status);
    epoc_print_int("delete", epoc_property_delete(CATEGORY, KEY));
    report("first subscription", &first_waits);
    report("second subscription", &second_waits);

    int32_t value = 0;
    epoc_print_int("read through a handle of the deleted property", epoc_property_get_int((uint32_t)second, &value));
    epoc_request_status after = {EPOC_REQUEST_PENDING, 0};
    epoc_property_subscribe((uint32_t)first, &after);
    epoc_wait_ms(50);
    epoc_print_status("subscription after the delete, 50 ms on", after.status);

    epoc_print_int("defined again", epoc_property_define(CATEGORY, KEY, &as_int));
    epoc_print_status("  the subscription", after.status);
    const int32_t fresh = epoc_property_attach(CATEGORY, KEY, epoc_owner_thread);
    epoc_request_status fresh_waits = {EPOC_REQUEST_PENDING, 0};
    epoc_property_subscribe((uint32_t)fresh, &fresh_waits);
    epoc_print_int("set through a new handle", epoc_property_set_int((uint32_t)fresh, 5));
    report("subscription after the delete", &after);
    report("new handle's subscription", &fresh_waits);
    epoc_print_int("old handle reads", epoc_property_get_int((uint32_t)second, &value));
    epoc_print_int("  the value set", value);
    epoc_print_int("old handle writes", epoc_property_set_int((uint32_t)second, 6));
    epoc_property_get_int((uint32_t)fresh, &value);
    epoc_print_int("  the new handle reads", value);

    const int32_t undefined = epoc_property_attach(CATEGORY, UNDEFINED_KEY, epoc_owner_thread);
    epoc_request_status undefined_waits = {EPOC_REQUEST_PENDING, 0};
    epoc_property_subscribe((uint32_t)undefined, &undefined_waits);
    epoc_print_int("delete undefined", epoc_property_delete(CATEGORY, UNDEFINED_KEY));
    report("undefined property's subscription", &undefined_waits);

    epoc_print_int("delete again", epoc_property_delete(CATEGORY, KEY));
    const int32_t handles[] = {first, second, fresh, undefined};
    for (int i = 0; i < 4; i++) {
        epoc_handle_close((uint32_t)handles[i]);
    }
    return 0;
}

/* Clients of the feature manager, the system agent, the hardware resource server and the time
 * zone server on epoc95, the host zone being Asia/Kolkata and the guest time zone database the
 * one ulmaro-exe-run places in the ROM: features 10 and 11 are asked with the 16-byte package;
 * a second thread waits for a change of any state and is woken by a set from the first; the
 * light status property appears when a client connects to the hardware resource server; the
 * time zone server names the current zone, gives the offsets of two zone ids and ends a held
 * change notification once, by a cancel or by the session's close. */
#include "session_client.h"

#define STATE_UID 0x10234567u
#define LIGHT_CATEGORY 0x101F7A01
#define LIGHT_STATUS_KEY 0x2001

static void ask_feature(uint32_t session, uint32_t uid) {
    uint32_t package[4] = {uid, 0, 0, 0};
    uint32_t answer = 0xDEAD;
    ptr8 in = ptr8_over(package, 16, 16);
    ptr8 out = ptr8_over(&answer, 0, 4);
    const epoc_ipc_args args = {{(uint32_t)&in, (uint32_t)&out, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_des8, 0, 0)};
    epoc_print_int("  feature", (int32_t)uid);
    epoc_print_int("    status", epoc_session_request(session, 0, &args));
    epoc_print_int("    supported", (int32_t)answer);
}

static uint32_t ready;

/* Waits on a session of its own for the next change of any state. */
static int waiter(void *unused) {
    (void)unused;
    const epoc_ptrc8 name = epoc_ptrc8_of("SystemAgent");
    const uint32_t session = (uint32_t)epoc_session_create(&name, 4, 0);
    const epoc_ipc_args connecting = {{0x00000001, 0, 0, 0}, 0};
    epoc_session_request(session, EPOC_CONNECT, &connecting);
    uint32_t uid = 0, value = 0;
    ptr8 uid_des = ptr8_over(&uid, 4, 4);
    ptr8 value_des = ptr8_over(&value, 4, 4);
    const epoc_ipc_args any = {{(uint32_t)&uid_des, (uint32_t)&value_des, 0, 0}, 0};
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, 3, &any, &status);
    epoc_semaphore_signal(ready);
    epoc_wait_for_request(&status);
    epoc_print("waiter woken");
    epoc_print_int("  status", status.status);
    epoc_print_hex("  uid", uid);
    epoc_print_int("  value", (int32_t)value);
    return 0;
}

static void system_agent(void) {
    const uint32_t session = open_session("SystemAgent");
    ready = (uint32_t)epoc_semaphore_create(0, 0, epoc_owner_process);
    epoc_request_status ended = {EPOC_REQUEST_PENDING, 0};
    epoc_thread_launch("waiter", waiter, 0, &ended);
    epoc_semaphore_wait(ready, 0);
    const epoc_ipc_args set = {{STATE_UID, 77, 0, 0}, 0};
    const int32_t set_status = epoc_session_request(session, 9, &set);
    epoc_wait_for_request(&ended);
    epoc_print_int("  set state", set_status);
    int32_t value = 0;
    uint32_t out_word = 0;
    ptr8 out = ptr8_over(&out_word, 0, 4);
    const epoc_ipc_args get = {{STATE_UID, (uint32_t)&out, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_print_int("  get state", epoc_session_request(session, 0, &get));
    value = (int32_t)out_word;
    epoc_print_int("  value", value);
}

static void light_status(void) {
    static uint8_t bytes[248];
    const int32_t before = epoc_property_attach(LIGHT_CATEGORY, LIGHT_STATUS_KEY, epoc_owner_process);
    epoc_print_int("light status before connecting", before > 0 ? epoc_property_get_bin((uint32_t)before, bytes, 248) : before);
    if (before > 0) {
        epoc_handle_close((uint32_t)before);
    }
    open_session("!HWRMServer");
    const int32_t property = epoc_property_attach(LIGHT_CATEGORY, LIGHT_STATUS_KEY, epoc_owner_process);
    epoc_print_int("  attach", property > 0);
    epoc_print_int("  length", epoc_property_get_bin((uint32_t)property, bytes, 248));
    epoc_print_hex("  first target", read_word(bytes));
    epoc_print_hex("  first status", read_word(bytes + 4));
    epoc_print_hex("  last target", read_word(bytes + 240));
    epoc_print_hex("  last status", read_word(bytes + 244));
}

static void time_zone(void) {
    const uint32_t session = open_session("!TzServer");
    uint8_t record[64];
    ptr8 out = ptr8_over(record, 0, sizeof(record));
    const epoc_ipc_args current = {{(uint32_t)&out, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("  current zone", epoc_session_request(session, 0, &current));
    const uint32_t id = read_word(record);
    const uint32_t length = read_word(record + 4);
    epoc_print_int("  id", (int32_t)id);
    char name[48] = {0};
    for (uint32_t i = 0; i < length && i < sizeof(name) - 1; i++) {
        name[i] = (char)record[8 + i];
    }
    epoc_print(name);
    uint32_t list[3] = {2, id, 7};
    ptr8 ids = ptr8_over(list, 12, 12);
    const epoc_ipc_args offsets = {{12, (uint32_t)&ids, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_print_int("  offsets", epoc_session_request(session, 14, &offsets));
    epoc_print_int("    count", (int32_t)list[0]);
    epoc_print_int("    current zone", (int32_t)list[1]);
    epoc_print_int("    zone 7", (int32_t)list[2]);
}

/* A change notification (10) the server holds: the cancel (11) ends it with -3; closing the
 * session with one held ends it with the kernel's -45, which the server does not overwrite. */
static void zone_change_notification(void) {
    const uint32_t session = open_session("!TzServer");
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_request_status change = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, 10, &none, &change);
    epoc_print_int("  held", change.status == EPOC_REQUEST_PENDING);
    epoc_print_int("  cancel", epoc_session_request(session, 11, &none));
    epoc_print_int("  notification", epoc_wait_for_request(&change));
    change.status = EPOC_REQUEST_PENDING;
    epoc_session_send(session, 10, &none, &change);
    epoc_handle_close(session);
    epoc_print_int("  after close", epoc_wait_for_request(&change));
}

int main(void) {
    const uint32_t features = open_session("!FeatMgrServer");
    ask_feature(features, 10);
    ask_feature(features, 11);
    system_agent();
    light_status();
    time_zone();
    zone_change_notification();
    return 0;
}

/* Clients of the small servers of epoc94: remote control, accessory, alarm, OOM monitor, domain
 * manager and shutdown. Each waits where its server lets it and cancels the wait. */
#include "session_client.h"

/* Runs six separate exchanges in a fixed order, each over its own session, and prints the answers
   as a transcript. The printed codes steer nothing: a step that fails is shown and the next one
   still runs. Handles returned by one request feed later ones. The all-zero argument set here
   serves requests that carry no arguments. */
static const epoc_ipc_args none = {{0, 0, 0, 0}, 0};

/* Sends a request that waits; prints whether it still does after the cancel's code. */
static void wait_and_cancel(uint32_t session, int32_t wait, int32_t cancel, const epoc_ipc_args *args) {
    /* Set to pending before the send, because the completion overwrites this word and the check
       below compares against it. It lives on the stack, so the function must not return before the
       request has completed. */
    epoc_request_status waiting = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, wait, args, &waiting);
    epoc_print_int("  waiting", waiting.status == EPOC_REQUEST_PENDING);
    /* The cancel carries the same arguments as the wait, so a subsession handle in argument 3
       reaches both. Its own code and the code the wait ends with are separate results. */
    epoc_print_int("  cancel", epoc_session_request(session, cancel, args));
    epoc_print_int("  wait ended", epoc_wait_for_request(&waiting));
}

static void remote_control(void) {
    const uint32_t session = open_session("!RemConSrv");
    const epoc_ipc_args target = {{2, 0, 0, 0}, 0};
    epoc_print_int("  set player type", epoc_session_request(session, 4, &target));
    epoc_print_int("  register interfaces", epoc_session_request(session, 19, &none));
    wait_and_cancel(session, 13, 14, &none);
}

static void accessory(void) {
    const uint32_t session = open_session("!AccServer");
    uint8_t handle[4] = {0};
    ptr8 handle_des = ptr8_over(handle, 0, 4);
    const epoc_ipc_args opening = {{0, 0, 0, (uint32_t)&handle_des}, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("  open mode subsession", epoc_session_request(session, 0, &opening));
    /* Copied out before the connection subsession is opened, since that open writes its handle
       into the same four bytes and the mode handle is still needed further down. */
    const uint32_t mode_handle = read_word(handle);
    epoc_print_int("    handle", (int32_t)mode_handle);
    /* Filled with ones so that a reply the server never wrote prints as -1 instead of a plausible
       0. */
    uint8_t mode[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ptr8 mode_des = ptr8_over(mode, 0, 8);
    const epoc_ipc_args get_mode = {{(uint32_t)&mode_des, 0, 0, mode_handle}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("  accessory mode", epoc_session_request(session, 2, &get_mode));
    epoc_print_int("    mode", (int32_t)read_word(mode));
    const epoc_ipc_args on_mode = {{0, 0, 0, mode_handle}, 0};
    wait_and_cancel(session, 4, 5, &on_mode);
    epoc_print_int("  open connection subsession", epoc_session_request(session, 9, &opening));
    const uint32_t connection = read_word(handle);
    epoc_print_int("    handle", (int32_t)connection);
    static uint8_t status[1040];
    ptr8 status_des = ptr8_over(status, 0, sizeof(status));
    const epoc_ipc_args get_status = {{(uint32_t)&status_des, 0, 0, connection}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("  connection status", epoc_session_request(session, 7, &get_status));
    /* The length sits in the low bits of the header, below the type in bits 28 and up: 0x20000410
       gives 0x410, which is 1040 bytes. */
    epoc_print_int("    length", (int32_t)(status_des.header & 0xFFFFFF));
    epoc_print_hex("    first name buffer", read_word(status + 20));
    epoc_print_int("  close mode subsession", epoc_session_request(session, 1, &on_mode));
    /* get_mode still names the subsession closed just above, so this prints the answer to a stale
       handle. */
    epoc_print_int("  closed handle", epoc_session_request(session, 2, &get_mode));
}

static void alarms(void) {
    const uint32_t session = open_session("!AlarmServer");
    uint8_t size[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ptr8 size_des = ptr8_over(size, 0, 4);
    const epoc_ipc_args prepare = {{0, (uint32_t)&size_des, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_print_int("  prepare ids", epoc_session_request(session, 9, &prepare));
    epoc_print_int("    size", (int32_t)read_word(size));
    uint8_t list[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ptr8 list_des = ptr8_over(list, 0, 8);
    const epoc_ipc_args fetch = {{(uint32_t)&list_des, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("  fetch ids", epoc_session_request(session, 21, &fetch));
    epoc_print_int("    length", (int32_t)(list_des.header & 0xFFFFFF));
    epoc_print_int("    count", (int32_t)read_word(list));
    wait_and_cancel(session, 19, 20, &none);
}

static void oom_monitor(void) {
    const uint32_t session = open_session("GOomMonitorServer");
    const epoc_ipc_args bytes = {{0x100000, 0, 0, 0}, 0};
    epoc_print_int("  request free memory", epoc_session_request(session, 0, &bytes));
    epoc_print_int("  other request", epoc_session_request(session, 3, &none));
}

static void domain(void) {
    const uint32_t session = open_session("!DmDomainServer");
    const epoc_ipc_args join = {{1, 0x0102, 0, 0}, 0};
    epoc_print_int("  join", epoc_session_request(session, 0, &join));
    /* Stays -1 if the call stores nothing; the property is read by category and key, not through
       the session. */
    int32_t value = -1;
    epoc_print_int("  property", epoc_property_find_get_int(0x1020E406, 0x10102, &value));
    epoc_print_int("    value", value);
    epoc_print_int("  request 4", epoc_session_request(session, 4, &none));
    epoc_print_int("  request 6", epoc_session_request(session, 6, &none));
}

static void shutdown(void) {
    const uint32_t session = open_session("!ShutdownServer");
    /* Sent before any wait exists; the same request 1 then cancels a real wait. */
    epoc_print_int("  cancel with nothing", epoc_session_request(session, 1, &none));
    wait_and_cancel(session, 0, 1, &none);
}

int main(void) {
    remote_control();
    accessory();
    alarms();
    oom_monitor();
    domain();
    shutdown();
    return 0;
}

/* Clients of the small servers of epoc70 (EKA1): the memory manager, Linnea with its vibration
 * plugin, and the old backup server, whose event request its opcode 35 completes. */
#include "session_client.h"

/* Runs three exchanges one after another, each over its own session, and prints the answers
   without stopping on an error. Requests that stay open are sent asynchronously, so the same
   thread can go on to send the request that ends them. */
static const epoc_ipc_args none = {{0, 0, 0, 0}, 0};

/* Before epoc7 a client announces its version in the descriptor of argument 1. */

static void memory_manager(void) {
    const uint32_t session = open_session("MemoryManagerServer");
    epoc_print_int("  cancel with nothing", epoc_session_request(session, 4, &none));
    epoc_request_status waiting = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, 3, &none, &waiting);
    epoc_print_int("  waiting", waiting.status == EPOC_REQUEST_PENDING);
    /* Sent while the first wait is still open, and synchronously, so the program goes on only once
       the server has answered this one. */
    epoc_print_int("  second wait", epoc_session_request(session, 3, &none));
    epoc_print_int("  cancel", epoc_session_request(session, 4, &none));
    epoc_print_int("  wait ended", epoc_wait_for_request(&waiting));
}

static void linnea(void) {
    const uint32_t session = open_session("LinneaApplicationServer");
    uint8_t handle[4] = {0};
    ptr8 handle_des = {(2u << 28), 4, handle};
    /* The flags stay 0 although argument 3 points to a descriptor, as in the EKA1 connect of
       open_session. */
    const epoc_ipc_args opening = {{0x1A87, 0, 0, (uint32_t)&handle_des}, 0};
    epoc_print_int("  open plugin", epoc_session_request(session, 2, &opening));
    epoc_print_int("    handle", handle[0]);
    const epoc_ipc_args other = {{0x1234, 0, 0, (uint32_t)&handle_des}, 0};
    epoc_print_int("  open another plugin", epoc_session_request(session, 2, &other));
    /* Built after the second open, which shares the handle buffer, so it holds the first plugin's
       handle only if that open wrote nothing. Just the low byte is taken, which suits handles
       below 256. */
    const epoc_ipc_args on_plugin = {{0, 0, 0, handle[0]}, 0};
    epoc_print_int("  start vibration", epoc_session_request(session, 4, &on_plugin));
    epoc_print_int("  stop vibration", epoc_session_request(session, 5, &on_plugin));
    epoc_print_int("  close plugin", epoc_session_request(session, 3, &on_plugin));
    epoc_print_int("  start when closed", epoc_session_request(session, 4, &on_plugin));
}

static void old_backup(void) {
    const uint32_t session = open_session("BackupServer");
    epoc_request_status event = {EPOC_REQUEST_PENDING, 0};
    /* A synchronous request here would block before request 35 could be sent. */
    epoc_session_send(session, 20, &none, &event);
    epoc_print_int("  event waiting", event.status == EPOC_REQUEST_PENDING);
    epoc_print_int("  request 35", epoc_session_request(session, 35, &none));
    epoc_print_int("  event", epoc_wait_for_request(&event));
    epoc_print_int("  request 21", epoc_session_request(session, 21, &none));
    epoc_print_int("  request 28", epoc_session_request(session, 28, &none));
}

int main(void) {
    memory_manager();
    linnea();
    old_backup();
    return 0;
}

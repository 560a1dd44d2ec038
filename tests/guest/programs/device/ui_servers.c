/* Clients of the UI servers on epoc94. The view server: a view is added, a request for the next
 * view event waits while the view is activated, and the event is printed; the source of that
 * switch passes an always-pass policy. The notifier: the key lock is locked and asked for through
 * its plug-in, and two yes/no questions are put, whose answers come from ulmaro-exe-run's
 * --answer options (no without them). The app UI based server of the runner's test server
 * "appui": the exit notification, a second one, its cancel and a function it does not serve. */
#include "session_client.h"

#define APP_UID 0x2000ABCDu
#define VIEW_UID 0x11u
#define KEYLOCK_UID 0x100059B0u
#define KEYLOCK_SIGNATURE 0x116BBAu

static void view_server(void) {
    const uint32_t session = open_session("!ViewServer");
    uint32_t id[2] = {APP_UID, VIEW_UID};
    ptr8 id_des = ptr8_over(id, 8, 8);
    const epoc_ipc_args add = {{(uint32_t)&id_des, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("  add view", epoc_session_request(session, 2, &add));

    uint32_t event[7] = {0xEEEEEEEE, 0, 0, 0, 0, 0, 0};
    ptr8 event_des = ptr8_over(event, 28, 28);
    const epoc_ipc_args wait = {{(uint32_t)&event_des, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_request_status waiting = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, 4, &wait, &waiting);
    epoc_print_int("  event request pending", waiting.status == EPOC_REQUEST_PENDING);

    char message[4] = {'m', 's', 'g', '!'};
    ptr8 message_des = ptr8_over(message, 4, 4);
    const epoc_ipc_args activate = {{(uint32_t)&id_des, 0x5A5A, (uint32_t)&message_des, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0)};
    epoc_print_int("  activate", epoc_session_request(session, 12, &activate));
    epoc_print_int("  event status", epoc_wait_for_request(&waiting));
    epoc_print_int("  type", (int32_t)event[0]);
    epoc_print_hex("  view app", event[1]);
    epoc_print_hex("  view", event[2]);
    epoc_print_hex("  other view", event[4]);
    epoc_print_hex("  message uid", event[5]);
    epoc_print_int("  message length", (int32_t)event[6]);

    uint8_t policy[8] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ptr8 policy_des = ptr8_over(policy, 8, 8);
    uint32_t passed = 0xDEAD;
    ptr8 passed_des = ptr8_over(&passed, 0, 4);
    const epoc_ipc_args check = {{(uint32_t)&policy_des, 0, (uint32_t)&passed_des, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0)};
    epoc_print_int("  check source", epoc_session_request(session, 15, &check));
    epoc_print_int("  passed", (int32_t)passed);
}

static void key_lock(uint32_t session, uint32_t reason) {
    uint32_t request[3] = {KEYLOCK_SIGNATURE, reason, 0};
    uint32_t response[3] = {0, 0, 0};
    ptr8 in = ptr8_over(request, 12, 12);
    ptr8 out = ptr8_over(response, 12, 12);
    const epoc_ipc_args start = {{KEYLOCK_UID, (uint32_t)&in, (uint32_t)&out, 0},
        EPOC_IPC_FLAGS(0, epoc_arg_des8, epoc_arg_des8, 0)};
    epoc_print_int("  key lock reason", (int32_t)reason);
    epoc_print_int("    status", epoc_session_request(session, 2, &start));
    epoc_print_int("    value", (int32_t)response[2]);
}

static void question(uint32_t session, const char *texts, uint32_t lines, uint32_t buttons) {
    const epoc_bufc16 joined = epoc_bufc16_of(texts);
    uint32_t answer = 0xDEAD;
    ptr8 answer_des = ptr8_over(&answer, 0, 4);
    const epoc_ipc_args ask = {{(uint32_t)&answer_des, (uint32_t)&joined, lines, buttons},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc16, 0, 0)};
    epoc_print("  question");
    epoc_print_int("    status", epoc_session_request(session, 0, &ask));
    epoc_print_int("    answer", (int32_t)answer);
}

static void notifier(void) {
    const uint32_t session = open_session("!Notifier");
    key_lock(session, 0);
    key_lock(session, 4);
    /* "Save game" / "now?" / "Yes" / "No" */
    question(session, "Save gamenow?YesNo", 9u << 16 | 4u, 3u << 16 | 2u);
    /* "Quit" / "" / "OK" / "Back" */
    question(session, "QuitOKBack", 4u << 16, 2u << 16 | 4u);
}

static void app_server(void) {
    const uint32_t session = open_session("abc_10008d39_AppServer");
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_request_status exit_request = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, 1, &none, &exit_request);
    epoc_print_int("  exit request pending", exit_request.status == EPOC_REQUEST_PENDING);
    epoc_print_int("  second exit request", epoc_session_request(session, 1, &none));
    epoc_print_int("  cancel", epoc_session_request(session, 2, &none));
    epoc_print_int("  exit request", epoc_wait_for_request(&exit_request));
    epoc_print_int("  unknown function", epoc_session_request(session, 40, &none));
}

int main(void) {
    view_server();
    notifier();
    app_server();
    return 0;
}

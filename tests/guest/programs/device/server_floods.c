/* A client that asks the servers for more than any real program does, on epoc94, and prints
 * where each stops it: the view server's event queue of a session that activates its own view
 * without taking its events (one event the first time, two each time after, or the bytes of
 * its custom messages), the central repository's notifications of one session (the repository
 * comes from ulmaro-exe-run's --file ...=Z:\private\10202be9\2000c0de.txt), new system agent
 * states, which use up the program's allowance of properties that domain joins and the
 * kernel's define share, the messaging server's operation data, operations and the change
 * events of a session that never listens, the telephony server's modules and load/unload
 * cycles, and the application parameters of ever new window groups. Each flood stops at a
 * bound of its own, so that a server that has no limit shows as a larger count. */
#include "session_client.h"

#define FLOOD_CAP 100000u

static const epoc_ipc_args none = {{0, 0, 0, 0}, 0};

static int32_t call(uint32_t session, int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
    uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static void print_flood(const char *label, uint32_t accepted, int32_t answer) {
    epoc_print_int(label, (int32_t)accepted);
    epoc_print_int("    then", answer);
}

static uint8_t message[65536];

static void view_server(void) {
    const uint32_t session = open_session("!ViewServer");
    uint32_t id[2] = {0x2000F100u, 1};
    ptr8 id_des = ptr8_over(id, 8, 8);
    const uint32_t id_flags = EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0);
    epoc_print_int("  add view", call(session, 2, (uint32_t)&id_des, 0, 0, 0, id_flags));
    ptr8 empty = ptr8_over(message, 0, 0);
    const uint32_t activate_flags = EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0);
    uint32_t accepted = 0;
    int32_t answer = 0;
    while (accepted < FLOOD_CAP &&
        (answer = call(session, 12, (uint32_t)&id_des, 0, (uint32_t)&empty, 0, activate_flags)) == 0) {
        accepted++;
    }
    print_flood("  activations without taking events", accepted, answer);
    epoc_print_int("  a deactivation takes the last place", epoc_session_request(session, 9, &none));
    epoc_print_int("  an activation then", call(session, 12, (uint32_t)&id_des, 0, (uint32_t)&empty, 0, activate_flags));

    /* Another session's messages of 64 KiB fill its message bytes. */
    const uint32_t other = open_session("!ViewServer");
    uint32_t other_id[2] = {0x2000F200u, 1};
    ptr8 other_des = ptr8_over(other_id, 8, 8);
    call(other, 2, (uint32_t)&other_des, 0, 0, 0, id_flags);
    ptr8 big = ptr8_over(message, sizeof(message), sizeof(message));
    accepted = 0;
    while (accepted < FLOOD_CAP &&
        (answer = call(other, 12, (uint32_t)&other_des, 0, (uint32_t)&big, 0, activate_flags)) == 0) {
        accepted++;
    }
    print_flood("  activations with 64 KiB messages", accepted, answer);

    accepted = 1;
    while (accepted < FLOOD_CAP && (answer = call(other, 2, (uint32_t)&other_des, 0, 0, 0, id_flags)) == 0) {
        accepted++;
    }
    print_flood("  views", accepted, answer);
}

static uint32_t open_repository(uint32_t session) {
    uint32_t subsession = 0;
    ptr8 id_des = ptr8_over(&subsession, 0, 4);
    call(session, 0, 0x2000C0DEu, 0, 0, (uint32_t)&id_des, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    return subsession;
}

static void central_repository(void) {
    const uint32_t session = open_session("!CentralRepository");
    const uint32_t subsession = open_repository(session);
    epoc_print_int("  repository open", subsession != 0);
    /* Every request shares one status word: the server writes it only when it answers. */
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    uint32_t accepted = 0;
    while (accepted < FLOOD_CAP) {
        const epoc_ipc_args wait = {{0x40000000u + accepted, 0, 0, subsession}, 0};
        status.status = EPOC_REQUEST_PENDING;
        epoc_session_send(session, 20, &wait, &status);
        if (status.status != EPOC_REQUEST_PENDING) {
            break;
        }
        accepted++;
    }
    print_flood("  notifications pending", accepted, status.status);
    /* Closing the session drops them all; a new session waits again. */
    epoc_handle_close(session);
    const uint32_t again = open_session("!CentralRepository");
    const epoc_ipc_args wait = {{0x100, 0, 0, open_repository(again)}, 0};
    status.status = EPOC_REQUEST_PENDING;
    epoc_session_send(again, 20, &wait, &status);
    epoc_print_int("  a notification of a new session pending", status.status == EPOC_REQUEST_PENDING);
    epoc_handle_close(again);
}

static void properties(void) {
    const uint32_t agent = open_session("SystemAgent");
    uint32_t accepted = 0;
    int32_t answer = 0;
    while (accepted < FLOOD_CAP && (answer = call(agent, 9, 0x30000000u + accepted, 1, 0, 0, 0)) == 0) {
        accepted++;
    }
    print_flood("  new system states", accepted, answer);
    epoc_print_int("  an existing state", call(agent, 9, 0x30000005u, 2, 0, 0, 0));
    const uint32_t domain = open_session("!DmDomainServer");
    epoc_print_int("  a new domain", call(domain, 0, 2, 0x77, 0, 0, 0));
    epoc_property_info info = {0, 0, 0, 0, {0}};
    epoc_print_int("  a new property", epoc_property_define(0x2000F300, 1, &info));
}

static void messaging(void) {
    const uint32_t msv = open_session("!MsvServer");
    const uint32_t deaf = open_session("!MsvServer");
    /* A move of no entries to the drafts folder: an operation that touches nothing. */
    static const uint32_t selection[3] = {0, 0x1004, 0};
    const struct {
        uint32_t header;
        const void *data;
    } selection_des = {(1u << 28) | 12, selection};
    const uint32_t data_flags = EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_desc8, 0, 0);
    uint32_t accepted = 0;
    int32_t answer = 0;
    while (accepted < FLOOD_CAP && (answer = call(msv, 18, 1 + accepted, (uint32_t)&selection_des, 0, 0, data_flags)) == 0) {
        accepted++;
    }
    print_flood("  operation data", accepted, answer);
    const uint32_t held = accepted;
    accepted = 0;
    while (accepted < held && (answer = call(msv, 9, 1 + accepted, 0, 0, 0, 0)) == 0) {
        accepted++;
    }
    epoc_print_int("  operations started", (int32_t)accepted);
    epoc_print_int("  data for one more", call(msv, 18, 0x9000, (uint32_t)&selection_des, 0, 0, data_flags));
    epoc_print_int("  one more operation", call(msv, 9, 0x9000, 0, 0, 0, 0));
    uint8_t progress[64];
    ptr8 progress_des = ptr8_over(progress, 0, sizeof(progress));
    const uint32_t progress_flags = EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0);
    int32_t read = 0;
    for (uint32_t id = 1; id <= accepted; id++) {
        progress_des.header = 2u << 28;
        read += call(msv, 22, id, (uint32_t)&progress_des, 0, 0, progress_flags) == 28;
    }
    epoc_print_int("  final progress read", read);
    epoc_print_int("  the operation now", call(msv, 9, 0x9000, 0, 0, 0, 0));
    for (uint32_t id = 0xA000; id < 0xA000 + 900; id++) {
        call(msv, 18, id, (uint32_t)&selection_des, 0, 0, data_flags);
        call(msv, 9, id, 0, 0, 0, 0);
        progress_des.header = 2u << 28;
        call(msv, 22, id, (uint32_t)&progress_des, 0, 0, progress_flags);
    }

    /* The session that never listened gets what waited for it, then waits. */
    uint32_t change[19];
    uint32_t sequence = 0;
    ptr8 change_des = ptr8_over(change, 0, sizeof(change));
    ptr8 sequence_des = ptr8_over(&sequence, 0, 4);
    const epoc_ipc_args listen = {{(uint32_t)&change_des, (uint32_t)&sequence_des, 0, 0}, 0};
    uint32_t delivered = 0;
    epoc_request_status listening = {EPOC_REQUEST_PENDING, 0};
    while (delivered < FLOOD_CAP) {
        listening.status = EPOC_REQUEST_PENDING;
        epoc_session_send(deaf, 11, &listen, &listening);
        if (listening.status == EPOC_REQUEST_PENDING) {
            break;
        }
        epoc_wait_for_request(&listening);
        delivered++;
    }
    epoc_print_int("  change events kept for a session that did not listen", (int32_t)delivered);
    epoc_session_request(deaf, 12, &none);
    epoc_wait_for_request(&listening);
}

static int32_t module(uint32_t session, int32_t function, const char *name) {
    const epoc_bufc16 text = epoc_bufc16_of(name);
    return call(session, function, (uint32_t)&text, 0, 0, 0, EPOC_IPC_FLAGS(epoc_arg_desc16, 0, 0, 0));
}

static void telephony(void) {
    const uint32_t session = open_session("!EtelServer");
    int32_t cycles = 0;
    for (int i = 0; i < 1000; i++) {
        cycles += module(session, 57, "cycle.tsy") == 0 && module(session, 53, "cycle.tsy") == 0;
    }
    epoc_print_int("  load and unload cycles", cycles);
    char name[8] = {'m', 'o', 'd', '0', '0', '0', 0, 0};
    uint32_t accepted = 0;
    int32_t answer = 0;
    while (accepted < 1000) {
        name[3] = (char)('0' + accepted / 100 % 10);
        name[4] = (char)('0' + accepted / 10 % 10);
        name[5] = (char)('0' + accepted % 10);
        if ((answer = module(session, 57, name)) != 0) {
            break;
        }
        accepted++;
    }
    print_flood("  new modules", accepted, answer);
    uint32_t phones = 0;
    ptr8 phones_des = ptr8_over(&phones, 0, 4);
    call(session, 54, (uint32_t)&phones_des, 0, 0, 0, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    epoc_print_int("  phones", (int32_t)phones);
    epoc_handle_close(session);
    const uint32_t again = open_session("!EtelServer");
    phones_des = ptr8_over(&phones, 0, 4);
    call(again, 54, (uint32_t)&phones_des, 0, 0, 0, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    epoc_print_int("  phones once the session closed", (int32_t)phones);
}

static void application_parameters(void) {
    const uint32_t session = open_session("101fdfae_10207218_AppServer");
    int32_t params[5] = {0, 0, 1, 2, -1};
    ptr8 params_des = ptr8_over(params, sizeof(params), sizeof(params));
    uint32_t accepted = 0;
    int32_t answer = 0;
    while (accepted < FLOOD_CAP) {
        params[0] = (int32_t)(0x10000 + accepted);
        params_des.header = (2u << 28) | sizeof(params);
        if ((answer = call(session, 59, (uint32_t)&params_des, 0, 0, 0, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0))) != 0) {
            break;
        }
        accepted++;
    }
    print_flood("  window groups with parameters", accepted, answer);
}

int main(void) {
    view_server();
    central_repository();
    properties();
    messaging();
    telephony();
    application_parameters();
    return 0;
}

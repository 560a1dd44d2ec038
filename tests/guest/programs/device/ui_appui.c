/* Clients of the OOM app UI server and the app UI server on epoc94. ulmaro-exe-run places a
 * wsini.ini of two screen modes and three hardware states, an eikpriv.rsc whose resource 8 is the
 * default FEP id "ABC" and the CONE storage repository 0x10272618 in the ROM. The OOM server: the
 * UI flag set and read, the layout configuration's size and its header, the window server flag
 * (whose request sets up the published state); then the published state record, the hardware
 * state property, blanking and unblanking through the app UI server with its debug preferences,
 * and the FEP id that the set-up wrote into the repository, read back through the repository
 * server. */
#include "session_client.h"

#define OOM_SERVER "101fdfae_10207218_AppServer"
#define CONE_REPOSITORY 0x10272618u
#define FEP_ID_KEY 0x1001u

static int32_t request(uint32_t session, int32_t function, uint32_t a0, uint32_t a1, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, 0, 0}, flags};
    return epoc_session_request(session, function, &args);
}

static void oom_server(void) {
    const uint32_t session = open_session(OOM_SERVER);
    epoc_print_int("  set ui flag 5", request(session, 63, 5, 0, 0));
    uint32_t flag = 0xDEAD;
    ptr8 flag_des = ptr8_over(&flag, 0, 4);
    epoc_print_int("  get ui flag", request(session, 64, (uint32_t)&flag_des, 0, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)));
    epoc_print_int("  flag", (int32_t)flag);

    uint32_t size = 0;
    ptr8 size_des = ptr8_over(&size, 0, 4);
    epoc_print_int("  layout size", request(session, 66, (uint32_t)&size_des, 0, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)));
    epoc_print_int("  size", (int32_t)size);
    uint32_t package[64];
    ptr8 package_des = ptr8_over(package, 0, sizeof(package));
    epoc_print_int("  layout", request(session, 67, (uint32_t)&package_des, 0, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)));
    epoc_print_int("  length", (int32_t)epoc_des_length(package_des.header));
    for (int i = 0; i < 4; i++) {
        epoc_print_int("  header", (int32_t)package[i]);
    }
    /* The second mode: its number, width, height and orientation. */
    epoc_print_int("  mode 2 number", (int32_t)package[4 + 9]);
    epoc_print_int("  mode 2 width", (int32_t)package[4 + 9 + 1]);
    epoc_print_int("  mode 2 height", (int32_t)package[4 + 9 + 2]);
    epoc_print_int("  mode 2 orientation", (int32_t)package[4 + 9 + 5]);
    epoc_print_int("  set window server flag", request(session, 74, 0, 0, 0));
}

static void published_state(void) {
    const int32_t state = epoc_property_attach(0x10207218, 0x10000000, epoc_owner_thread);
    epoc_print_int("state property attached", state > 0);
    int32_t record[28];
    epoc_print_int("  bytes", epoc_property_get_bin((uint32_t)state, record, sizeof(record)));
    for (int i = 0; i < 6; i++) {
        epoc_print_int("  word", record[i]);
    }
    int32_t rest = 0;
    for (int i = 6; i < 28; i++) {
        rest |= record[i];
    }
    epoc_print_int("  rest", rest);
    int32_t hardware_state = -1;
    epoc_print_int("hardware state property", epoc_property_find_get_int(0x101F8773, 8, &hardware_state));
    epoc_print_int("  value", hardware_state);
}

static void app_ui_server(void) {
    const uint32_t session = open_session("!EikAppUiServer");
    epoc_print_int("  blank", request(session, 25, 0, 0, 0));
    epoc_print_int("  unblank", request(session, 6, 0, 0, 0));
    epoc_print_int("  unblank again", request(session, 6, 0, 0, 0));
    epoc_print_int("  blank from below", request(session, 25, 0, 0, 0));
    uint8_t preferences[4] = {9, 9, 9, 9};
    ptr8 preferences_des = ptr8_over(preferences, 0, sizeof(preferences));
    epoc_print_int("  debug preferences into 2", request(session, 10, 2, (uint32_t)&preferences_des,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0)));
    epoc_print_int("  debug preferences", request(session, 10, 0, (uint32_t)&preferences_des,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0)));
    epoc_print_int("  length", (int32_t)epoc_des_length(preferences_des.header));
    epoc_print_int("  bytes", preferences[0] | preferences[1] << 8 | preferences[2] << 16);
}

static void cone_storage(void) {
    const uint32_t session = open_session("!CentralRepository");
    uint32_t id = 0;
    ptr8 id_des = ptr8_over(&id, 0, 4);
    const epoc_ipc_args open = {{CONE_REPOSITORY, 0, 0, (uint32_t)&id_des},
        EPOC_IPC_FLAGS(epoc_arg_int, 0, 0, epoc_arg_des8)};
    epoc_print_int("  open", epoc_session_request(session, 0, &open));
    uint8_t text[16];
    ptr8 text_des = ptr8_over(text, 0, sizeof(text));
    const epoc_ipc_args get = {{FEP_ID_KEY, (uint32_t)&text_des, 0, id},
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0)};
    epoc_print_int("  get fep id", epoc_session_request(session, 9, &get));
    const uint32_t length = epoc_des_length(text_des.header);
    epoc_print_int("  length", (int32_t)length);
    for (uint32_t i = 0; i < length && i < sizeof(text); i++) {
        epoc_print_hex("  byte", text[i]);
    }
}

int main(void) {
    oom_server();
    published_state();
    app_ui_server();
    cone_storage();
    return 0;
}

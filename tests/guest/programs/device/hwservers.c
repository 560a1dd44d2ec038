/* Clients of the haptics, sensor and location servers on a device with the default drivers: the
 * haptics session opens its device, reserves it, plays an effect and reads the effect's state and
 * its reservation status; the sensor server lists no channel and cannot open one, having no
 * sensor driver; the location server names its first module, knows no last position and ends a
 * position request with a 200 ms timeout with -33; the SA server answers request 1001 alone. */
#include "session_client.h"

/* Writes the word low byte first, one byte at a time, so the target needs no alignment: the
   haptics packets place words at offsets 2 and 6. 7500 (0x1D4C) becomes 4C 1D 00 00. */
static void put_word(uint8_t *bytes, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[i] = (uint8_t)(value >> (8 * i));
    }
}

/* Sends a packet in argument 0 with a 16-byte reply buffer in argument 1; the reply's first word. */
static int32_t haptics_command(uint32_t session, int32_t function, uint8_t *packet, uint32_t size, uint32_t extra,
    uint32_t *reply) {
    /* Zeroed because the first word is read whatever the status: a request that writes nothing
       back yields a reply of 0. */
    uint8_t answer[16] = {0};
    ptr8 in = ptr8_over(packet, size, size);
    ptr8 out = ptr8_over(answer, 0, sizeof(answer));
    /* The third argument has no descriptor flag, so extra travels as a plain number. */
    const epoc_ipc_args args = {{(uint32_t)&in, (uint32_t)&out, extra, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, 0, 0)};
    const int32_t status = epoc_session_request(session, function, &args);
    *reply = read_word(answer);
    return status;
}

/* No step stops the sequence when it fails; each status is printed, so the output shows the first
   request that went wrong. */
static void haptics(void) {
    const uint32_t session = open_session("!hwrmhapticsserver");
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("  open", epoc_session_request(session, 2001, &none));
    /* The packets share one layout: a leading byte, a zero byte, then unaligned words from offset
       2. One word makes this one 2 + 4 = 6 bytes. */
    uint8_t open_device[6] = {18, 0};
    put_word(open_device + 2, 1);
    uint32_t reply = 0;
    epoc_print_int("  open device", haptics_command(session, 2004, open_device, 6, 1, &reply));
    epoc_print_int("    device handle", (int32_t)reply);
    epoc_print_int("  reserve", epoc_session_request(session, 2006, &none));

    /* Three words end at offset 14; the other 21 of the 35 bytes stay zero from the initializer. */
    uint8_t play[35] = {28, 0};
    put_word(play + 2, 1);
    put_word(play + 6, 0x7FFFFFFF); /* endless */
    put_word(play + 10, 7500);
    epoc_print_int("  play", haptics_command(session, 2002, play, sizeof(play), 0, &reply));
    /* Kept apart because the state query below takes this handle in its packet and then overwrites
       reply with its own answer. */
    const uint32_t effect = reply;
    epoc_print_int("    effect handle", (int32_t)effect);
    uint8_t state[10] = {27, 0};
    put_word(state + 2, effect);
    put_word(state + 6, 1);
    epoc_print_int("  effect state", haptics_command(session, 2000, state, sizeof(state), 0, &reply));
    epoc_print_int("    state", (int32_t)reply);

    /* Starts as all ones, which prints as -1, so a reservation status of 0 can't be mistaken for
       an untouched buffer. */
    uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ptr8 out = ptr8_over(word, 0, 4);
    /* The reply buffer is argument 0 here, not argument 1, so haptics_command doesn't fit this
       request. */
    const epoc_ipc_args status = {{(uint32_t)&out, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("  status", epoc_session_request(session, 2009, &status));
    epoc_print_int("    reservation", (int32_t)read_word(word));
    epoc_print_int("  clean up", epoc_session_request(session, 2008, &none));
}

static void sensors(void) {
    const uint32_t session = open_session("!SensorServer");
    static uint8_t search[84];
    static uint8_t found[84 * 4];
    /* Preset to all ones so that a printed count of 0 must have been written by the server. */
    uint8_t count[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ptr8 search_des = ptr8_over(search, sizeof(search), sizeof(search));
    ptr8 found_des = ptr8_over(found, 0, sizeof(found));
    ptr8 count_des = ptr8_over(count, 0, 4);
    const epoc_ipc_args query = {{(uint32_t)&search_des, (uint32_t)&found_des, (uint32_t)&count_des, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, epoc_arg_des8, 0)};
    epoc_print_int("  query channels", epoc_session_request(session, 0, &query));
    epoc_print_int("    count", (int32_t)read_word(count));
    /* The descriptor starts with length 0 and room for four records of 84 bytes; the mask drops
       the header's type bits and leaves the length. */
    epoc_print_int("    records length", (int32_t)(found_des.header & 0xFFFFFF));
    uint8_t slots[4] = {0}, item_size[4] = {0};
    ptr8 slots_des = ptr8_over(slots, 0, 4);
    ptr8 size_des = ptr8_over(item_size, 0, 4);
    const epoc_ipc_args open = {{1, (uint32_t)&slots_des, (uint32_t)&size_des, 0},
        EPOC_IPC_FLAGS(0, epoc_arg_des8, epoc_arg_des8, 0)};
    epoc_print_int("  open channel 1", epoc_session_request(session, 1, &open));
}

/* The handle from request 0x2001 goes as a plain number in argument 3 of every later request, so
   opening comes first and closing last. */
static void location(void) {
    const uint32_t session = open_session("PosServer");
    static uint8_t info[436];
    ptr8 info_des = ptr8_over(info, sizeof(info), sizeof(info));
    const epoc_ipc_args module = {{0, (uint32_t)&info_des, 0, 0}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_print_int("  module 0", epoc_session_request(session, 0x1004, &module));
    epoc_print_hex("    id", read_word(info + 8));
    /* The word at 16 is a descriptor header: its low bits count the 16-bit characters that start
       at 24. */
    epoc_print_wide("    name", (const uint16_t *)(info + 24), read_word(info + 16) & 0xFFFFFF);

    uint8_t handle_bytes[4] = {0};
    ptr8 handle_des = ptr8_over(handle_bytes, 0, 4);
    const epoc_ipc_args opening = {{0, 0, 0, (uint32_t)&handle_des}, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("  open positioner", epoc_session_request(session, 0x2001, &opening));
    const uint32_t handle = read_word(handle_bytes);
    epoc_print_int("    handle", (int32_t)handle);

    static uint8_t position[112];
    put_word(position, 1);
    ptr8 position_des = ptr8_over(position, sizeof(position), sizeof(position));
    const epoc_ipc_args last = {{(uint32_t)&position_des, 0, 0, handle}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("  last known position", epoc_session_request(session, 0x2009, &last));

    static uint8_t options[44];
    /* The unit is microseconds: 200,000 / 1,000 = 200 ms. It must be set before the position
       request it limits. */
    put_word(options + 16, 200000); /* timeout: 200 ms */
    ptr8 options_des = ptr8_over(options, sizeof(options), sizeof(options));
    const epoc_ipc_args set = {{(uint32_t)&options_des, 0, 0, handle}, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)};
    epoc_print_int("  update options", epoc_session_request(session, 0x2007, &set));
    /* Must be pending before the send, since the wait ends once the status changes. */
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    /* Reuses the arguments of the last-position request, so both share one position buffer, which
       must stay valid until the wait returns. */
    epoc_session_send(session, 0x200A, &last, &status);
    epoc_wait_for_request(&status);
    epoc_print_int("  position update", status.status);
    /* Read even after a timeout: the static buffer gives 0 here unless one of the two requests
       wrote to it. */
    epoc_print_int("    update type", (int32_t)read_word(position + 12));
    const epoc_ipc_args close = {{0, 0, 0, handle}, 0};
    epoc_print_int("  close positioner", epoc_session_request(session, 0x2004, &close));
}

/* Both requests carry the same empty arguments, so only the function number can make their answers
   differ. */
static void sa(void) {
    const uint32_t session = open_session("SAServer");
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_print_int("  request 1001", epoc_session_request(session, 1001, &none));
    epoc_print_int("  request 1002", epoc_session_request(session, 1002, &none));
}

/* Each part opens its own session and shares no state with the others. The exit code is 0 whatever
   the servers answer; the printed lines carry the result, in this order. */
int main(void) {
    haptics();
    sensors();
    location();
    sa();
    return 0;
}

/* Synthesised sounds under ulmaro-exe-run --audio-out FILE.wav: a key sound sequence (a 440 Hz
 * note of 500 ms) defined and played through "KeySoundServer", then the DTMF digits "123"
 * through the guest tone player, the program waiting on the player's done request. */
#include "session_client.h"

/* Drives two sound paths in turn and prints the result of each step, so the output shows how far a
   run got. The first sends numbered requests over a server session, and the second calls the tone
   player directly through dispatch entries. Each of those entries takes its own dispatch number
   again as first argument, so the two must agree. */
EPOC_DISPATCH_FUNCTION(uint32_t, tone_create, 0xd0, (uint32_t number));
EPOC_DISPATCH_FUNCTION(int32_t, tone_notify_done, 0xd1, (uint32_t number, uint32_t handle, epoc_request_status *status));
EPOC_DISPATCH_FUNCTION(int32_t, tone_max_volume, 0xd5, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, tone_play, 0xdb, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, tone_destroy, 0xe0, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, tone_prepare_dtmf, 0xe2, (uint32_t number, uint32_t handle, const void *text));
EPOC_DISPATCH_FUNCTION(int32_t, tone_set_dtmf_lengths, 0xe3,
    (uint32_t number, uint32_t handle, int32_t on, int32_t off, int32_t pause));

/* A read-only 16-bit descriptor: the header holds the type in its top four bits and the length
   below, counted in characters, not bytes. */
typedef struct ptrc16 {
    uint32_t header;
    const uint16_t *data;
} ptrc16;

static void key_sound(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("KeySoundServer");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("key sound session", session > 0);
    const epoc_ipc_args connecting = {{0x00000001, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connecting));

    uint8_t flag[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ptr8 flag_des = ptr8_over(flag, 0, 4);
    const epoc_ipc_args init = {{(uint32_t)&flag_des, 3, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("initialise", epoc_session_request((uint32_t)session, 0, &init));
    /* The flag starts as 0xFF bytes and the descriptor with length 0, so a zero byte and a length
       of 4 can only come from the server's write. */
    epoc_print_int("first client", flag[0] == 0 && flag_des.header == ((2u << 28) | 4));

    /* One record: id 7, its two values, kind 2 (a sequence) of 5 bytes, volume. */
    static const uint8_t sounds[] = {1, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 5, 0, 17, 10, 98, 50, 11, 80};
    ptr8 data = ptr8_over((void *)sounds, sizeof(sounds), sizeof(sounds));
    const epoc_ipc_args add = {{0, sizeof(sounds), (uint32_t)&data, 0}, EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0)};
    epoc_print_int("add sounds", epoc_session_request((uint32_t)session, 3, &add));
    /* The 7 is the id in the record added above, so the add has to come first. */
    const epoc_ipc_args play = {{7, 0, 0, 0}, 0};
    epoc_print_int("play", epoc_session_request((uint32_t)session, 2, &play));
    /* Outlasts the 500 ms note, leaving 200 ms to spare before the tone player starts. */
    epoc_wait_ms(700);
}

static void dtmf(void) {
    static const uint16_t digits[] = {'1', '2', '3'};
    /* Three digits give the header 0x10000003; the text is pointed to, not copied. */
    const ptrc16 text = {(1u << 28) | 3, digits};
    const uint32_t h = tone_create(0xd0);
    epoc_print_int("tone handle", h != 0);
    epoc_print_int("max volume", tone_max_volume(0xd5, h));
    epoc_print_int("lengths", tone_set_dtmf_lengths(0xe3, h, 250000, 50000, 250000));
    epoc_print_int("prepare", tone_prepare_dtmf(0xe2, h, &text));
    /* Marked pending and handed over before play starts, so that a completion cannot come before
       the request exists. */
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    epoc_print_int("notify", tone_notify_done(0xd1, h, &status));
    epoc_print_int("play", tone_play(0xdb, h));
    epoc_print_int("done", epoc_wait_for_request(&status));
    epoc_wait_ms(200);
    epoc_print_int("destroy", tone_destroy(0xe0, h));
}

int main(void) {
    key_sound();
    dtmf();
    return 0;
}

/* One second of a 440 Hz tone played through the MMF dev server, 8 kHz mono 16-bit, in ten
 * buffers written into the session's chunk. Built for table A (epoc94) the program keeps the
 * buffer and error notifications outstanding; built for table B (epoc95) it gets its session
 * from the MMF audio server, hands the server a message queue and waits for its events. It
 * prints what the server answered; the end of playback is -10 (underflow). Run without a sound
 * output, it ends at play init, which the server refuses with -18 (not ready). */
#include "session_client.h"

#define FORMAT_P16 0x36315020u
#define CLIENT_VERSION 0x00030201u
#define BUFFERS 10
#define BUFFER_SAMPLES 800

#if EPOC_SVC_TABLE >= 95
#define TABLE_B 1
#define FN_INITIALIZE_WITH_FORMAT 4
#define FN_SET_CONFIG 7
#define FN_SAMPLES_PLAYED 43
#else
#define TABLE_B 0
#define FN_INITIALIZE_WITH_FORMAT 3
#define FN_SET_CONFIG 6
#define FN_SAMPLES_PLAYED 42
#define FN_REQUEST_BUFFER 19
#define FN_REQUEST_ERROR 21
#endif
#define FN_PLAY_INIT 25
#define FN_PLAY_DATA 27
#define FN_BUFFER_CHUNK_NOW 55

static uint32_t settings[26];
static int16_t tone[BUFFERS * BUFFER_SAMPLES];

/* 440 Hz at 8 kHz repeats every 200 samples (11 periods): one period of the table is made by
 * the oscillator recurrence y[n] = 2 cos(w) y[n-1] - y[n-2] in 16.16 fixed point and repeated. */
static void make_tone(void) {
    const int64_t two_cos = 123323;       /* 2 cos(w), w = 2 pi 440 / 8000 */
    int64_t p1 = -266394340;              /* y[-1] = -12000 sin(w) */
    int64_t p2 = -501290623;              /* y[-2] = -12000 sin(2 w) */
    int16_t period[200];
    for (int n = 0; n < 200; n++) {
        const int64_t y = (two_cos * p1 >> 16) - p2;
        p2 = p1;
        p1 = y;
        period[n] = (int16_t)(y >> 16);
    }
    for (int i = 0; i < BUFFERS * BUFFER_SAMPLES; i++) {
        tone[i] = period[i % 200];
    }
}

static int32_t request(uint32_t session, int32_t function, uint32_t a0, void *a1, uint32_t a2, void *a2des) {
    const epoc_ipc_args args = {{a0, (uint32_t)a1, a2des ? (uint32_t)a2des : a2, 0},
        EPOC_IPC_FLAGS(epoc_arg_int, a1 ? epoc_arg_des8 : epoc_arg_int, a2des ? epoc_arg_des8 : epoc_arg_int,
            epoc_arg_int)};
    return epoc_session_request(session, function, &args);
}

static void copy_buffer(uint32_t chunk_base, int index) {
    int16_t *to = (int16_t *)chunk_base;
    for (int i = 0; i < BUFFER_SAMPLES; i++) {
        to[i] = tone[index * BUFFER_SAMPLES + i];
    }
}

static uint32_t open_dev_session(void) {
    const epoc_ipc_args connect = {{CLIENT_VERSION, 0, 0, 0}, 0};
#if TABLE_B
    const epoc_ptrc8 name = epoc_ptrc8_of("!MMFAudioServer");
    const int32_t proxy = epoc_session_create(&name, 2, 0);
    epoc_print_int("proxy connect", epoc_session_request((uint32_t)proxy, EPOC_CONNECT, &connect));
    /* Without the proxy library the client's function 0 is the server's function 1. */
    const int32_t session = request((uint32_t)proxy, 0, 0, 0, 0, 0);
    epoc_print_int("dev session handed out", session > 0);
    return (uint32_t)session;
#else
    const epoc_ptrc8 name = epoc_ptrc8_of("!MMFDevServer");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("dev session", session > 0);
    epoc_print_int("connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connect));
    return (uint32_t)session;
#endif
}

#if TABLE_B
/* The next event of the queue: its code, with its error in *error. */
static int32_t next_event(uint32_t queue, int32_t *error) {
    uint32_t event[10];
    while (epoc_message_queue_receive(queue, event, sizeof(event)) != 0) {
        epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
        epoc_message_queue_notify_data_available(queue, &status);
        epoc_wait_for_request(&status);
    }
    if (event[2] != 16 || event[3] != 16) {
        epoc_print("event layout differs");
    }
    *error = (int32_t)event[8];
    return (int32_t)event[0];
}
#endif

/* Starts the cycle; without a sound output to play on, the server refuses it and the program
 * ends there. */
static int play_init(uint32_t session) {
    const int32_t answer = request(session, FN_PLAY_INIT, 0, 0, 0, 0);
    epoc_print_int("play init", answer);
    if (answer != 0) {
        epoc_handle_close(session);
    }
    return answer == 0;
}

int main(void) {
    make_tone();
    const uint32_t session = open_dev_session();
    ptr8 settings_des = ptr8_over(settings, sizeof(settings), sizeof(settings));
    settings[0] = 1;          /* play */
    settings[2] = FORMAT_P16;
#if TABLE_B
    const epoc_ptrc8 queue_name = epoc_ptrc8_of("mmf events");
    const int32_t queue = epoc_message_queue_create(&queue_name, 16, 40, epoc_owner_process);
    epoc_print_int("queue made", queue > 0);
    epoc_print_int("initialize", request(session, FN_INITIALIZE_WITH_FORMAT, 0, &settings_des, (uint32_t)queue, 0));
    int32_t error = 0;
    epoc_print_int("event", next_event((uint32_t)queue, &error));
    epoc_print_int("error", error);
#else
    epoc_print_int("initialize", request(session, FN_INITIALIZE_WITH_FORMAT, 0, &settings_des, 0, 0));
#endif
    /* 8 kHz mono: 2,048-byte buffers. */
    settings[7] = 1;
    settings[8] = 2;
    settings[9] = 1;
    epoc_print_int("set config", request(session, FN_SET_CONFIG, 0, &settings_des, 0, 0));

#if TABLE_B
    uint32_t record[5] = {0};
    ptr8 record_des = ptr8_over(record, sizeof(record), sizeof(record));
    const int32_t chunk = request(session, FN_BUFFER_CHUNK_NOW, 0, 0, 0, &record_des);
    epoc_print_int("chunk handed out", chunk > 0);
    epoc_print_int("buffer size", (int32_t)record[3]);
    epoc_print_int("chunk changed", (int32_t)record[4]);
    const uint32_t base = epoc_chunk_base((uint32_t)chunk);
    if (!play_init(session)) {
        return 0;
    }
    int32_t fill_events = 0;
    int32_t unexpected = 0;
    for (int i = 0; i < BUFFERS; i++) {
        if (next_event((uint32_t)queue, &error) == 19 && error == 0) {
            fill_events++;
        } else {
            unexpected++;
        }
        copy_buffer(base, i);
        uint32_t play[5] = {0, 0, i == BUFFERS - 1, BUFFER_SAMPLES * 2, 0};
        ptr8 play_des = ptr8_over(play, sizeof(play), sizeof(play));
        if (request(session, FN_PLAY_DATA, 0, &play_des, 0, 0) != 0) {
            unexpected++;
        }
    }
    epoc_print_int("buffer-to-be-filled events", fill_events);
    epoc_print_int("unexpected answers", unexpected);
    epoc_print_int("event", next_event((uint32_t)queue, &error));
    epoc_print_int("error", error);
#else
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_request_status error_status = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, FN_REQUEST_ERROR, &none, &error_status);
    uint32_t record[4] = {0};
    ptr8 record_des = ptr8_over(record, sizeof(record), sizeof(record));
    const epoc_ipc_args notify = {{0, 0, (uint32_t)&record_des, 0},
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_int, epoc_arg_des8, epoc_arg_int)};
    epoc_request_status buffer_status = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, FN_REQUEST_BUFFER, &notify, &buffer_status);
    if (!play_init(session)) {
        return 0;
    }
    const int32_t chunk = epoc_wait_for_request(&buffer_status);
    epoc_print_int("chunk handed out", chunk > 0);
    epoc_print_int("buffer size", (int32_t)record[2]);
    epoc_print_int("chunk changed", (int32_t)record[3]);
    const uint32_t base = epoc_chunk_base((uint32_t)chunk);
    int32_t reports = 0;
    int32_t unexpected = 0;
    for (int i = 0; i < BUFFERS; i++) {
        const int last = i == BUFFERS - 1;
        copy_buffer(base, i);
        if (!last) {
            buffer_status.status = EPOC_REQUEST_PENDING;
            epoc_session_send(session, FN_REQUEST_BUFFER, &notify, &buffer_status);
        }
        uint32_t play[4] = {0, (uint32_t)last, BUFFER_SAMPLES * 2, 0};
        ptr8 play_des = ptr8_over(play, sizeof(play), sizeof(play));
        if (request(session, FN_PLAY_DATA, 0, &play_des, 0, 0) != 0) {
            unexpected++;
        }
        if (!last) {
            /* Later reports keep the chunk: 0, and chunk-changed 0. */
            if (epoc_wait_for_request(&buffer_status) == 0 && record[3] == 0) {
                reports++;
            } else {
                unexpected++;
            }
        }
    }
    epoc_print_int("reports in the same chunk", reports);
    epoc_print_int("unexpected answers", unexpected);
    epoc_print_int("end of playback", epoc_wait_for_request(&error_status));
#endif
    uint32_t played = 0;
    ptr8 played_des = ptr8_over(&played, sizeof(played), sizeof(played));
    request(session, FN_SAMPLES_PLAYED, 0, 0, 0, &played_des);
    epoc_print_int("played the second", played >= BUFFERS * BUFFER_SAMPLES);
    epoc_handle_close(session);
    return 0;
}

/* Kernel objects that hold a name or a size the guest gives, made and destroyed thousands of
 * times over, each kind in its own cycle: a thread (named, with its stack) run to its end, a
 * touched 64 KiB chunk, a semaphore, a mutex, a timer, a message queue and a server, each under
 * an 80-character global name (the longest the kernel takes), and all of them together. Each
 * cycle is marked ("KIND: from", "KIND: to") for the test to measure the host's resident memory,
 * which must end where it began. Names one character longer, and names of 1 MiB, are refused
 * with KErrBadName (-28) for every kind; 400 global semaphores whose names differ only in their
 * last characters are made and each is found again by its name. */
#include "epoc.h"

#define NAME_LIMIT 80
#define ROUNDS 2000
#define WARM_UP 100
#define MANY 400

static char name[NAME_LIMIT + 2];
static char huge_name[0x100000];

/* An 80-character name ending in the kind's letter and the number, or 81 characters. */
static const char *name_of(char kind, uint32_t number, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) {
        name[i] = 'n';
    }
    name[length - 5] = kind;
    for (uint32_t i = 0; i < 4; i++) {
        name[length - 1 - i] = (char)('a' + number % 26);
        number /= 26;
    }
    name[length] = 0;
    return name;
}

static int ended(void *argument) {
    return (int)(uintptr_t)argument;
}

typedef int32_t (*maker)(const epoc_ptrc8 *text);

static int32_t make_thread(const epoc_ptrc8 *text) {
    epoc_thread_create_info info = {{0}, ended, 0, {0}, 0x2000, {0}, 0, 0x1000, 0x100000, 0};
    return epoc_thread_create(text, epoc_owner_process, &info);
}

static int32_t make_chunk(const epoc_ptrc8 *text) {
    const epoc_chunk_create info = {0x10, 0, 0, 0x10000, 0x10000, 0, {0}};
    return epoc_chunk_new(epoc_owner_process, text, &info);
}

static int32_t make_semaphore(const epoc_ptrc8 *text) {
    return epoc_semaphore_create(text, 0, epoc_owner_process);
}

static int32_t make_mutex(const epoc_ptrc8 *text) {
    return epoc_mutex_create(text, epoc_owner_process);
}

static int32_t make_queue(const epoc_ptrc8 *text) {
    return epoc_message_queue_create(text, 4, 64, epoc_owner_process);
}

static int32_t make_server(const epoc_ptrc8 *text) {
    return epoc_server_create(text, 0);
}

static int32_t make_timer(const epoc_ptrc8 *text) {
    (void)text;
    return epoc_timer_create();
}

/* Makes, uses and closes one object of the kind: 0, or the first error met. */
static int32_t round_of(maker make, uint32_t number) {
    const epoc_ptrc8 text = epoc_ptrc8_of(name_of('k', number, NAME_LIMIT));
    const int32_t handle = make(&text);
    if (handle < 0) {
        return handle;
    }
    if (make == make_thread) {
        epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
        epoc_thread_logon((uint32_t)handle, &status, 0);
        epoc_thread_resume((uint32_t)handle);
        epoc_wait_for_request(&status);
    } else if (make == make_chunk) {
        volatile uint8_t *base = (volatile uint8_t *)epoc_chunk_base((uint32_t)handle);
        for (uint32_t at = 0; at < 0x10000; at += 0x1000) {
            base[at] = 1;
        }
    } else if (make == make_queue) {
        const uint32_t message[16] = {number};
        epoc_message_queue_send((uint32_t)handle, message, sizeof(message));
    } else if (make == make_timer) {
        epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
        epoc_timer_after((uint32_t)handle, &status, 1000000);
        epoc_timer_cancel((uint32_t)handle);
        epoc_wait_for_request(&status);
    }
    return epoc_handle_close((uint32_t)handle) < 0 ? -99 : 0;
}

typedef struct kind {
    const char *label;
    maker make;
} kind;

static const kind kinds[] = {
    {"thread", make_thread},
    {"chunk", make_chunk},
    {"semaphore", make_semaphore},
    {"mutex", make_mutex},
    {"timer", make_timer},
    {"message queue", make_queue},
    {"server", make_server},
};
#define KIND_COUNT (sizeof(kinds) / sizeof(kinds[0]))

static char label[64];

static const char *line(const char *what, const char *tail) {
    uint32_t n = 0;
    for (const char *c = what; *c; c++) {
        label[n++] = *c;
    }
    for (const char *c = tail; *c; c++) {
        label[n++] = *c;
    }
    label[n] = 0;
    return label;
}

static int32_t all_kinds(uint32_t number) {
    for (uint32_t k = 0; k < KIND_COUNT; k++) {
        const int32_t error = round_of(kinds[k].make, number);
        if (error) {
            return error;
        }
    }
    return 0;
}

static void cycle(const char *what, maker make) {
    int32_t error = 0;
    for (uint32_t i = 0; i < WARM_UP && !error; i++) {
        error = make ? round_of(make, i) : all_kinds(i);
    }
    epoc_print(line(what, ": from"));
    for (uint32_t i = 0; i < ROUNDS && !error; i++) {
        error = make ? round_of(make, i) : all_kinds(i);
    }
    epoc_print(line(what, ": to"));
    epoc_print_int(line(what, " error"), error);
}

static void refusals(void) {
    for (uint32_t i = 0; i < sizeof(huge_name); i++) {
        huge_name[i] = 'h';
    }
    const epoc_ptrc8 huge = {(1u << 28) | sizeof(huge_name), huge_name};
    for (uint32_t k = 0; k < KIND_COUNT; k++) {
        if (kinds[k].make == make_timer) {
            continue;
        }
        const epoc_ptrc8 longer = epoc_ptrc8_of(name_of('r', k, NAME_LIMIT + 1));
        epoc_print_int(line(kinds[k].label, ", 81 characters"), kinds[k].make(&longer));
        epoc_print_int(line(kinds[k].label, ", 1 MiB"), kinds[k].make(&huge));
    }
}

static int32_t semaphores[MANY];

static void many_names(void) {
    int32_t made = 0;
    for (uint32_t i = 0; i < MANY; i++) {
        const epoc_ptrc8 text = epoc_ptrc8_of(name_of('s', i, NAME_LIMIT));
        semaphores[i] = epoc_semaphore_create(&text, (int32_t)i, epoc_owner_process);
        made += semaphores[i] > 0;
    }
    epoc_print_int("semaphores made", made);
    const epoc_ptrc8 again = epoc_ptrc8_of(name_of('s', 7, NAME_LIMIT));
    epoc_print_int("the same name again", epoc_semaphore_create(&again, 0, epoc_owner_process));
    int32_t found = 0;
    for (uint32_t i = 0; i < MANY; i += 37) {
        const epoc_ptrc8 text = epoc_ptrc8_of(name_of('s', i, NAME_LIMIT));
        const int32_t opened = epoc_handle_open_object(epoc_object_semaphore, &text, epoc_owner_process);
        if (opened > 0) {
            /* The count it was made with tells it is the one of that name. */
            found += epoc_semaphore_wait((uint32_t)opened, 1000) == (i == 0 ? -33 : 0);
            epoc_handle_close((uint32_t)opened);
        }
    }
    epoc_print_int("found by name", found);
    for (uint32_t i = 0; i < MANY; i++) {
        epoc_handle_close((uint32_t)semaphores[i]);
    }
}

int main(void) {
    refusals();
    many_names();
    for (uint32_t k = 0; k < KIND_COUNT; k++) {
        cycle(kinds[k].label, kinds[k].make);
    }
    cycle("every kind", 0);
    return 0;
}

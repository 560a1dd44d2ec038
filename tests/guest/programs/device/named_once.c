/* Global objects are one per name: a second global mutex, semaphore, chunk or message queue of
 * an existing name (in any letter case) is refused with -11 (KErrAlreadyExists). So a child
 * started again from this program that creates or, on -11, opens the lock, the chunk and the
 * queue its parent made shares them: it waits for the lock while the parent holds it, then reads
 * what the parent left in the chunk and sends through the queue. */
#include "epoc.h"

#define CHUNK_GLOBAL 0x10
#define ADJUST_TOP 0
#define WAITING 1
#define ENTERED 2

typedef struct shared_state {
    volatile int32_t stage;
    volatile int32_t value;
} shared_state;

static const char lock_name[] = "ulmaro.named.lock";
static const char chunk_name[] = "ulmaro.named.chunk";
static const char queue_name[] = "ulmaro.named.queue";

static int32_t make_chunk(const char *name) {
    const epoc_ptrc8 text = epoc_ptrc8_of(name);
    const epoc_chunk_create create = {CHUNK_GLOBAL, 0, 0, 0x1000, 0x100000, 0, {0}};
    return epoc_chunk_new(epoc_owner_process, &text, &create);
}

static int32_t make_queue(const char *name) {
    const epoc_ptrc8 text = epoc_ptrc8_of(name);
    return epoc_message_queue_create(&text, 2, 4, epoc_owner_process);
}

static int32_t make_mutex(const char *name) {
    const epoc_ptrc8 text = epoc_ptrc8_of(name);
    return epoc_mutex_create(&text, epoc_owner_process);
}

/* Creates, or on -11 opens, the object of that name. */
static int32_t create_or_open(int32_t made, enum epoc_object_type type, const char *name) {
    if (made != -11) {
        return made;
    }
    const epoc_ptrc8 text = epoc_ptrc8_of(name);
    return epoc_handle_open_object(type, &text, epoc_owner_process);
}

static int child(void) {
    const int32_t chunk = create_or_open(make_chunk(chunk_name), epoc_object_chunk, chunk_name);
    const int32_t queue = create_or_open(make_queue(queue_name), epoc_object_msg_queue, queue_name);
    const int32_t lock = create_or_open(make_mutex(lock_name), epoc_object_mutex, lock_name);
    if (chunk < 0 || queue < 0 || lock < 0) {
        epoc_print_int("child: not opened", chunk < 0 ? chunk : queue < 0 ? queue : lock);
        return 1;
    }
    shared_state *shared = (shared_state *)epoc_chunk_base((uint32_t)chunk);
    shared->stage = WAITING;
    epoc_mutex_wait((uint32_t)lock);
    shared->stage = ENTERED;
    const int32_t value = shared->value;
    epoc_message_queue_send((uint32_t)queue, &value, sizeof(value));
    epoc_mutex_signal((uint32_t)lock);
    return 0;
}

int main(void) {
    uint32_t role = 0;
    if (epoc_process_get_data_parameter(2, &role, sizeof(role)) == sizeof(role)) {
        return child();
    }
    const int32_t lock = make_mutex(lock_name);
    const int32_t chunk = make_chunk(chunk_name);
    const int32_t queue = make_queue(queue_name);
    const epoc_ptrc8 semaphore_name = epoc_ptrc8_of("ulmaro.named.semaphore");
    const int32_t semaphore = epoc_semaphore_create(&semaphore_name, 0, epoc_owner_process);
    epoc_print_int("first of each made", lock > 0 && chunk > 0 && queue > 0 && semaphore > 0);

    epoc_print_int("second mutex", make_mutex(lock_name));
    epoc_print_int("second mutex, other case", make_mutex("ULMARO.named.LOCK"));
    epoc_print_int("second chunk", make_chunk(chunk_name));
    epoc_print_int("second queue", make_queue(queue_name));
    epoc_print_int("second semaphore", epoc_semaphore_create(&semaphore_name, 0, epoc_owner_process));
    /* Unnamed objects may be many. */
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    epoc_print_int("unnamed mutexes", epoc_mutex_create(&none, epoc_owner_process) > 0 &&
        epoc_mutex_create(&none, epoc_owner_process) > 0);

    shared_state *shared = (shared_state *)epoc_chunk_base((uint32_t)chunk);
    epoc_mutex_wait((uint32_t)lock);
    const int32_t process = epoc_process_create_own();
    if (process < 0) {
        return 1;
    }
    role = 1;
    epoc_process_set_data_parameter((uint32_t)process, 2, &role, sizeof(role));
    epoc_request_status ended = {EPOC_REQUEST_PENDING, 0};
    epoc_process_logon((uint32_t)process, &ended, 0);
    epoc_process_resume((uint32_t)process);
    for (int i = 0; i < 100 && shared->stage != WAITING && ended.status == EPOC_REQUEST_PENDING; i++) {
        epoc_wait_ms(5);
    }
    epoc_wait_ms(20);
    epoc_print_int("the child waits for the lock the parent holds", shared->stage == WAITING);
    shared->value = 158;
    epoc_mutex_signal((uint32_t)lock);
    epoc_print_int("child ended with", epoc_wait_for_request(&ended));
    epoc_print_int("it entered once the parent let go", shared->stage == ENTERED);
    int32_t sent = 0;
    epoc_print_int("its message", epoc_message_queue_receive((uint32_t)queue, &sent, sizeof(sent)));
    epoc_print_int("  holds what the parent left", sent);
    return 0;
}

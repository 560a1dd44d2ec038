#pragma once

/* The executive-call kit: guest programs built as E32 executables call the
 * emulated kernel through these wrappers, which issue the raw executive calls
 * by the numbers of the table chosen with EPOC_SVC_TABLE (95, 9502 for the
 * later epoc95 numbering, 94, 93 or 91; 94 when not set; or one of the EKA1
 * numberings of the object executor: 80 for epoc7 to epoc81a, 6 for epoc6
 * and epoc70, which have wrappers of their own, below). The wrappers are
 * ARM code also in Thumb programs, as the guest's own user library is: Thumb
 * SVC instructions cannot carry these numbers. Programs define main; the
 * start code (epoc_start.c) is the image's entry point and ends the thread
 * with main's result. */

#include <stdint.h>

#include "epoc_svc.h"

#ifndef EPOC_SVC_TABLE
#define EPOC_SVC_TABLE 94
#endif

#if EPOC_SVC_TABLE == 95
#define EPOC_SVC_PICK(n95, fp2, n94, n93, n91) n95
#elif EPOC_SVC_TABLE == 9502
#define EPOC_SVC_PICK(n95, fp2, n94, n93, n91) fp2
#elif EPOC_SVC_TABLE == 94
#define EPOC_SVC_PICK(n95, fp2, n94, n93, n91) n94
#elif EPOC_SVC_TABLE == 93
#define EPOC_SVC_PICK(n95, fp2, n94, n93, n91) n93
#elif EPOC_SVC_TABLE == 91
#define EPOC_SVC_PICK(n95, fp2, n94, n93, n91) n91
#elif EPOC_SVC_TABLE == 80 || EPOC_SVC_TABLE == 6
#define EPOC_EKA1 1
#else
#error "EPOC_SVC_TABLE names no table the kit knows"
#endif

#ifndef EPOC_EKA1
#define EPOC_EKA1 0
#define EPOC_SVC_NUMBER(name, n95, fp2, n94, n93, n91) epoc_svc_##name = EPOC_SVC_PICK(n95, fp2, n94, n93, n91),
enum { EPOC_SVC_LIST(EPOC_SVC_NUMBER) };
#undef EPOC_SVC_NUMBER
#else
#define EPOC_SVC_NUMBER(name, number) epoc_svc_##name = number,
enum { EPOC_SVC_LIST_EKA1(EPOC_SVC_NUMBER) };
#undef EPOC_SVC_NUMBER
#if EPOC_SVC_TABLE == 6
#define EPOC_EXECUTOR_NUMBER(name, first, second) epoc_exec_##name = first,
#else
#define EPOC_EXECUTOR_NUMBER(name, first, second) epoc_exec_##name = second,
#endif
enum { EPOC_EXECUTOR_LIST(EPOC_EXECUTOR_NUMBER) };
#undef EPOC_EXECUTOR_NUMBER
#endif

/* Handles that name the caller without a table. */
#define EPOC_CURRENT_PROCESS 0xFFFF8000u
#define EPOC_CURRENT_THREAD 0xFFFF8001u

/* The table a new handle goes into. */
enum epoc_owner { epoc_owner_process = 0, epoc_owner_thread = 1 };

/* Kinds of kernel objects, as the find and open calls number them. */
enum epoc_object_type {
    epoc_object_thread = 0,
    epoc_object_process = 1,
    epoc_object_chunk = 2,
    epoc_object_semaphore = 4,
    epoc_object_mutex = 5,
    epoc_object_server = 7,
    epoc_object_session = 8,
    epoc_object_msg_queue = 14,
};

/* An 8-bit descriptor pointing at its text (type 1). */
typedef struct epoc_ptrc8 {
    uint32_t header; /* type in bits 28-31, length below */
    const char *data;
} epoc_ptrc8;

epoc_ptrc8 epoc_ptrc8_of(const char *text);

/* An 8-bit descriptor holding up to 64 bytes inline (type 3). */
typedef struct epoc_buf8 {
    uint32_t header; /* type in bits 28-31, length below */
    uint32_t max_length;
    char data[64];
} epoc_buf8;

void epoc_buf8_init(epoc_buf8 *buf);

/* A request status: the code, and on EKA2 a flags word. */
typedef struct epoc_request_status {
    int32_t status;
    uint32_t flags;
} epoc_request_status;

/* What thread_create reads, and the record a new thread finds at its stack
 * pointer: the thread function at 8 and its argument at 12. */
typedef struct epoc_thread_create_info {
    uint32_t words0[2];
    int (*function)(void *);
    void *argument;
    uint32_t words1[3];
    uint32_t stack_size;
    uint32_t words2[4];
    uint32_t allocator;
    uint32_t heap_min;
    uint32_t heap_max;
    uint32_t padding;
} epoc_thread_create_info;

/* What chunk_new reads. */
typedef struct epoc_chunk_create {
    uint32_t attribute; /* 1 double-ended, 2 disconnected, 0x10 global, 0x20 executable */
    uint32_t unused;
    int32_t initial_bottom;
    uint32_t initial_top;
    int32_t max_size;
    uint8_t clear_byte;
    uint8_t padding[3];
} epoc_chunk_create;

/* Where an object is open, as handle_info fills it. */
typedef struct epoc_handle_info_record {
    uint32_t opens_in_current_thread;
    uint32_t opens_in_current_process;
    uint32_t threads_using;
    uint32_t processes_using;
} epoc_handle_info_record;

/* A search position over one kind of object. */
typedef struct epoc_find_handle {
    int32_t handle;
    uint32_t spare;
    uint32_t object_id_low;
    uint32_t object_id_high;
} epoc_find_handle;

#define EPOC_REQUEST_PENDING ((int32_t)0x80000001)

/* A 16-bit descriptor holding up to 32 characters inline (type 3), its
 * maximum set by epoc_buf16_init; and the length in a descriptor's header. */
typedef struct epoc_buf16 {
    uint32_t header;
    uint32_t max_length;
    uint16_t data[32];
} epoc_buf16;

void epoc_buf16_init(epoc_buf16 *buf, uint32_t max_length);
uint32_t epoc_des_length(uint32_t header);

/* A 16-bit descriptor of a narrow text, up to 32 characters, inline (type 0). */
typedef struct epoc_bufc16 {
    uint32_t header;
    uint16_t data[32];
} epoc_bufc16;
epoc_bufc16 epoc_bufc16_of(const char *text);

/* The four arguments of a message and their types, 3 bits each. */
enum epoc_ipc_arg_type {
    epoc_arg_int = 0,
    epoc_arg_des8 = 4,
    epoc_arg_des16 = 5,
    epoc_arg_desc8 = 6,
    epoc_arg_desc16 = 7,
};
typedef struct epoc_ipc_args {
    uint32_t args[4];
    uint32_t flags;
} epoc_ipc_args;
#define EPOC_IPC_FLAGS(t0, t1, t2, t3) ((uint32_t)(t0) | ((uint32_t)(t1) << 3) | ((uint32_t)(t2) << 6) | ((uint32_t)(t3) << 9))

/* Functions every server knows. */
#define EPOC_CONNECT (-1)
#define EPOC_DISCONNECT (-2)

/* What a receive leaves in the server's buffer (EKA2). */
typedef struct epoc_message {
    uint32_t handle;
    int32_t function;
    uint32_t args[4];
    uint32_t unused;
    uint32_t session_cookie;
    uint32_t arg_flags;
} epoc_message;

/* A message copy: the local buffer, its length in units, and the flags. */
#define EPOC_IPC_COPY_WRITE 0x10000000u
#define EPOC_IPC_COPY_16BIT 0x80000000u
typedef struct epoc_ipc_copy_info {
    const void *local;
    int32_t local_length;
    uint32_t flags;
} epoc_ipc_copy_info;

/* How a property is defined: size to reserve and type (0 integer, 1 binary). */
typedef struct epoc_property_info {
    uint32_t attributes;
    uint16_t size;
    uint16_t spare;
    int32_t type;
    uint8_t policies[16];
} epoc_property_info;

/* Requests and counters. */
void epoc_request_signal(int32_t count);
void epoc_wait_for_any_request(void);
uint32_t epoc_math_rand(void);
int32_t epoc_locked_inc_32(int32_t *word);
int32_t epoc_locked_dec_32(int32_t *word);
int32_t epoc_safe_inc_32(int32_t *word);
int32_t epoc_safe_dec_32(int32_t *word);

/* Handles. */
void epoc_handle_info(uint32_t handle, epoc_handle_info_record *info);
int32_t epoc_handle_open_object(enum epoc_object_type type, const epoc_ptrc8 *full_name, enum epoc_owner owner);
int32_t epoc_handle_open_object_by_find_handle(enum epoc_owner owner, epoc_find_handle *find);
int32_t epoc_thread_open_by_id(uint32_t id, enum epoc_owner owner);
int32_t epoc_process_open_by_id(uint32_t id, enum epoc_owner owner);

/* Code and debugging: the core forgets what it translated from the range;
 * the text goes to the emulator's log. */
void epoc_imb_range(const void *start, uint32_t size);
void epoc_debug_print(const epoc_ptrc8 *text);
/* The text as a descriptor, through epoc_debug_print. */
void epoc_print(const char *text);

/* Servers, sessions and messages. */
int32_t epoc_server_create(const epoc_ptrc8 *name, int32_t share_mode);
void epoc_server_receive(uint32_t server, epoc_request_status *status, epoc_message *buffer);
int32_t epoc_session_create(const epoc_ptrc8 *server_name, int32_t message_slots, int32_t share_mode);
int32_t epoc_session_send_sync(uint32_t session, int32_t function, const epoc_ipc_args *args,
    epoc_request_status *status);
int32_t epoc_session_send(uint32_t session, int32_t function, const epoc_ipc_args *args, epoc_request_status *status);
void epoc_message_complete(uint32_t message, int32_t code);
int32_t epoc_message_get_des_length(uint32_t message, int32_t index);
int32_t epoc_message_get_des_max_length(uint32_t message, int32_t index);
int32_t epoc_message_ipc_copy(uint32_t message, int32_t index, const epoc_ipc_copy_info *info, int32_t offset);

/* Properties. */
int32_t epoc_property_define(int32_t category, int32_t key, const epoc_property_info *info);
int32_t epoc_property_delete(int32_t category, int32_t key);
int32_t epoc_property_attach(int32_t category, int32_t key, enum epoc_owner owner);
void epoc_property_subscribe(uint32_t property, epoc_request_status *status);
int32_t epoc_property_get_int(uint32_t property, int32_t *value);
int32_t epoc_property_get_bin(uint32_t property, void *buffer, int32_t size);
int32_t epoc_property_set_int(uint32_t property, int32_t value);
int32_t epoc_property_set_bin(uint32_t property, const void *data, int32_t length);
int32_t epoc_property_find_get_int(int32_t category, int32_t key, int32_t *value);

/* Message queues. */
int32_t epoc_message_queue_create(const epoc_ptrc8 *name, int32_t slots, int32_t message_size, enum epoc_owner owner);
int32_t epoc_message_queue_send(uint32_t queue, const void *data, int32_t length);
int32_t epoc_message_queue_receive(uint32_t queue, void *destination, int32_t size);
int32_t epoc_message_queue_notify_data_available(uint32_t queue, epoc_request_status *status);

/* Threads: ends the calling thread with exit type kill. A thread made by
 * epoc_thread_create runs its function and ends with its result. */
void epoc_exit(int32_t reason) __attribute__((noreturn));
int32_t epoc_thread_create(const epoc_ptrc8 *name, enum epoc_owner owner, const epoc_thread_create_info *info);
void epoc_thread_resume(uint32_t handle);
void epoc_thread_logon(uint32_t handle, epoc_request_status *status, int rendezvous);
void epoc_thread_rendezvous(int32_t reason);
int32_t epoc_thread_priority(uint32_t handle);
int32_t epoc_thread_exit_type(uint32_t handle);
int32_t epoc_handle_close(uint32_t handle);
void epoc_handle_full_name(uint32_t handle, epoc_buf8 *name);
/* A thread of the caller's process (its handle in the process's table) that runs the function
 * with the argument on a stack of 0x2000 bytes: its handle, or the creation's error. Started,
 * it runs at once; with `ended` given, that request completes at its end. */
int32_t epoc_thread_make(const char *name, int (*function)(void *), void *argument);
int32_t epoc_thread_launch(const char *name, int (*function)(void *), void *argument, epoc_request_status *ended);
/* A process of the executable of that name (up to 32 characters, looked up as the loader looks
 * names up), made through the loader server and not yet running: its handle in the caller's
 * process table, or the loader's error. */
int32_t epoc_process_create(const char *executable);
/* Loads a library through the loader and attaches it, as the user library's load does (its
 * entry points are not called): the library's handle, or the error of the load or the attach
 * (the handle is closed again then). */
int32_t epoc_library_load(const char *name);
/* The file name of the module that holds the address, into the 8-bit descriptor. */
int32_t epoc_module_name_from_address(uint32_t address, epoc_buf8 *name);
/* The calling program's executable name, for epoc_process_create to start it again: its
 * process's name up to the UID part, and ".exe" (at most `size` bytes with the ending zero). */
void epoc_own_executable(char *out, uint32_t size);
/* A new process of the calling program (epoc_process_create of epoc_own_executable): its handle,
 * or the error, printed as "process not made". */
int32_t epoc_process_create_own(void);
/* Ends a thread or a process with any exit type (0 kill, 1 terminate, 2 panic), a reason and
 * the category "None". */
int32_t epoc_thread_kill(uint32_t handle, uint32_t exit_type, int32_t reason);
void epoc_process_kill(uint32_t handle, uint32_t exit_type, int32_t reason);
/* Starts a process that epoc_process_create made. */
void epoc_process_resume(uint32_t handle);
/* Requests on a process's end (or, with rendezvous set, its rendezvous), and the rendezvous of
 * the caller's process. */
void epoc_process_logon(uint32_t handle, epoc_request_status *status, int rendezvous);
void epoc_process_rendezvous(int32_t reason);
int32_t epoc_process_set_data_parameter(uint32_t handle, int32_t slot, const void *data, int32_t length);
/* The data the process was started with in a slot: its length, or an error. */
int32_t epoc_process_get_data_parameter(int32_t slot, void *destination, int32_t length);
int32_t epoc_process_data_parameter_length(int32_t slot);
/* Where the ROM's header lies: memory no guest may write. */
uint32_t epoc_rom_header_address(void);

/* Where a process's executable lies. */
typedef struct epoc_memory_info {
    uint32_t code_base;
    uint32_t code_size;
    uint32_t const_data_base;
    uint32_t const_data_size;
    uint32_t data_base;
    uint32_t data_size;
    uint32_t bss_base;
    uint32_t bss_size;
} epoc_memory_info;

int32_t epoc_process_get_memory_info(uint32_t handle, epoc_memory_info *info);
/* The exception descriptor of the code segment holding the address, or 0. */
uint32_t epoc_exception_descriptor(uint32_t address);

/* Chunks and semaphores. */
int32_t epoc_chunk_new(enum epoc_owner owner, const epoc_ptrc8 *name, const epoc_chunk_create *info);
uint32_t epoc_chunk_base(uint32_t handle);
int32_t epoc_chunk_size(uint32_t handle);
int32_t epoc_chunk_adjust(uint32_t handle, uint32_t type, int32_t a1, int32_t a2);
int32_t epoc_semaphore_create(const epoc_ptrc8 *name, int32_t initial_count, enum epoc_owner owner);
int32_t epoc_semaphore_wait(uint32_t handle, uint32_t timeout_us);
void epoc_semaphore_signal(uint32_t handle);
void epoc_semaphore_signal_n(uint32_t handle, int32_t count);

/* Mutexes (held again by the thread that holds them) and timers. A request
 * made by epoc_timer_after or epoc_after completes with 0 once the interval
 * has passed, or -3 when the timer is cancelled first. */
int32_t epoc_mutex_create(const epoc_ptrc8 *name, enum epoc_owner owner);
int32_t epoc_mutex_wait(uint32_t handle);
void epoc_mutex_signal(uint32_t handle);
int32_t epoc_timer_create(void);
void epoc_timer_after(uint32_t handle, epoc_request_status *status, int32_t interval_us);
void epoc_timer_cancel(uint32_t handle);
void epoc_after(uint32_t interval_us, epoc_request_status *status);
/* Milliseconds since boot. */
uint32_t epoc_ntick_count(void);
/* Waits until the request is no longer pending; its code. */
int32_t epoc_wait_for_request(epoc_request_status *status);
/* Waits that many milliseconds (epoc_after); the timer's code, 0 once they have passed. */
int32_t epoc_wait_ms(uint32_t ms);
/* Sends the message synchronously and waits for it: its completion code, or
 * the send's own error. */
int32_t epoc_session_request(uint32_t session, int32_t function, const epoc_ipc_args *args);

/* The HAL: a category in the low 16 bits of the word, a device number above,
 * the function, and its two arguments. */
int32_t epoc_hal_function(uint32_t category, int32_t function, void *a1, void *a2);
/* A word of the HAL's memory record: 0 the RAM's size, 1 the ROM's, 2 the most RAM ever free,
 * 3 the RAM free now (what the guest may still commit). */
uint32_t epoc_hal_memory_word(uint32_t index);

/* "LABEL: VALUE" through epoc_print, the value in decimal or in hexadecimal
 * with 0x. */
void epoc_print_int(const char *label, int32_t value);
void epoc_print_hex(const char *label, uint32_t value);
/* "LABEL: pending" for a request still pending, else "LABEL: STATUS" in decimal. */
void epoc_print_status(const char *label, int32_t status);
/* "LABEL: TEXT" for 16-bit text, '?' for what is not ASCII. */
void epoc_print_wide(const char *label, const uint16_t *units, uint32_t length);
/* "LABEL: " and the bytes as two lower-case hex digits each, no spaces; a line
 * stops short at 160 characters. */
void epoc_print_bytes(const char *label, const void *data, uint32_t length);
/* The same values as text, ending in a zero byte: decimal with a leading
 * '-' when negative, and hexadecimal with 0x and no leading zeros. */
void epoc_format_int(char out[12], int32_t value);
void epoc_format_hex(char out[11], uint32_t value);

/* The guest call dispatcher: the number in r0. */
void epoc_hle_dispatch(uint32_t number);
/* The same with the call's arguments in r1 to r3; what the call leaves in r0. */
uint32_t epoc_hle_dispatch_call(uint32_t number, uint32_t a1, uint32_t a2, uint32_t a3);

#if EPOC_EKA1
/* EKA1: most objects are made, opened and ended through the object executor:
 * a function number (bit 30 set: the new handle goes into the thread's table),
 * four argument words and a request status that every function completes.
 * A function that makes or opens an object writes the handle into the
 * descriptor that word0 names. */
typedef struct epoc_executor_args {
    uint32_t words[4];
} epoc_executor_args;
#define EPOC_EXECUTOR_THREAD_OWNED 0x40000000u
/* The unnamed marker of word1 of the chunk, mutex and semaphore functions. */
#define EPOC_EXECUTOR_NO_NAME 0xFFFF0000u

int32_t epoc_executor(uint32_t function, const epoc_executor_args *args, int32_t *status);
/* A descriptor holding a 32-bit word inline (type 3), as the handle results are. */
typedef struct epoc_handle_package {
    uint32_t header;
    uint32_t max_length;
    uint32_t handle;
} epoc_handle_package;
epoc_handle_package epoc_handle_package_make(void);
int32_t epoc_semaphore_wait_eka1(uint32_t handle);
void epoc_semaphore_signal_eka1(uint32_t handle);
/* The leftmost match of a pattern of `length` bytes in an 8-bit descriptor's text (mode bit 0:
 * ignoring case): its offset, or a negative code. */
int32_t epoc_desc8_find(const epoc_ptrc8 *text, const char *pattern, int32_t length, uint32_t mode);
/* The bus device socket open of a logical and a physical device named by 16-bit descriptors. */
int32_t epoc_bus_dev_open_socket(int32_t unit, const void *ldd_name, const void *pdd_name);
/* The id of the calling process. */
uint32_t epoc_process_id(void);
/* A session to the server of that name with that many message slots (through the executor): its
 * handle, or the executor's error. Messages go with epoc_session_send, epoc_session_send_sync
 * and epoc_session_request, whose argument types the EKA1 kernel does not read. */
int32_t epoc_session_create_eka1(const char *server_name, int32_t message_slots);
#endif

/* The guest call dispatcher's trampoline form: an ARM function made of
 * SVC 0xC10001, a return, and the dispatch number as the next word. Its
 * arguments and result are those of the host function the number names, in
 * the soft-float procedure-call form. EPOC_DISPATCH_TRAMPOLINE defines
 * `void NAME(void)`; EPOC_DISPATCH_FUNCTION(RESULT, NAME, NUMBER, (PARAMETERS))
 * defines `RESULT NAME(PARAMETERS)`. Use them at file scope. */
#if defined(__thumb__)
#define EPOC_RESTORE_MODE ".thumb\n"
#else
#define EPOC_RESTORE_MODE ".arm\n"
#endif
#define EPOC_DISPATCH_CODE(name, number)                                                           \
    __asm__(".pushsection .text." #name ", \"ax\", %progbits\n"                                   \
            ".arm\n"                                                                               \
            ".balign 4\n"                                                                          \
            ".global " #name "\n"                                                                  \
            ".type " #name ", %function\n" #name ":\n"                                             \
            "    svc #0xC10001\n"                                                                  \
            "    bx lr\n"                                                                          \
            "    .word " #number "\n"                                                              \
            ".size " #name ", . - " #name "\n"                                                     \
            ".popsection\n" EPOC_RESTORE_MODE)
#define EPOC_DISPATCH_TRAMPOLINE(name, number)                                                     \
    void name(void);                                                                               \
    EPOC_DISPATCH_CODE(name, number)
#define EPOC_DISPATCH_FUNCTION(result, name, number, parameters)                                   \
    result name parameters;                                                                        \
    EPOC_DISPATCH_CODE(name, number)

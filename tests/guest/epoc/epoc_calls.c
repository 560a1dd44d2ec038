/* The wrappers: each is an ARM function that puts its arguments in r0 to r3,
 * issues the SVC of its call's number and hands back r0. */
#include "epoc.h"

/* The ARM target matters because an ARM-state svc holds a 24-bit number, while a Thumb one holds
   only 8 bits. Keeping the function out of line stops its body from being merged into a caller
   built for Thumb. */
#define EPOC_WRAPPER __attribute__((target("arm"), noinline))

/* Each argument is pinned to its register, and r0 is both input and output, so the expression's
   value is whatever the call left there. The number has to be a compile-time constant, as it is
   encoded in the instruction. The memory clobber makes the compiler store structs passed by
   pointer before the call and read them again after it. Pass plain values as arguments: a function
   call inside a later one could overwrite a register already loaded. */
#define EPOC_SVC(number, a0, a1, a2, a3)                                                              \
    ({                                                                                                \
        register uint32_t r0 __asm__("r0") = (uint32_t)(a0);                                          \
        register uint32_t r1 __asm__("r1") = (uint32_t)(a1);                                          \
        register uint32_t r2 __asm__("r2") = (uint32_t)(a2);                                          \
        register uint32_t r3 __asm__("r3") = (uint32_t)(a3);                                          \
        __asm__ volatile("svc %[n]" : "+r"(r0) : [n] "i"(number), "r"(r1), "r"(r2), "r"(r3) : "memory", "cc"); \
        r0;                                                                                           \
    })

/* The shorter forms fill the unused registers with 0, so a call never sees leftovers of the caller
   in r1 to r3. */
#define EPOC_SVC0(number) EPOC_SVC(number, 0, 0, 0, 0)
#define EPOC_SVC1(number, a0) EPOC_SVC(number, a0, 0, 0, 0)
#define EPOC_SVC2(number, a0, a1) EPOC_SVC(number, a0, a1, 0, 0)
#define EPOC_SVC3(number, a0, a1, a2) EPOC_SVC(number, a0, a1, a2, 0)

/* Here number travels in r0 as the first argument. The SVC itself is fixed, so number may be a
   run-time value, unlike the number given to EPOC_SVC. */
EPOC_WRAPPER uint32_t epoc_hle_dispatch_call(uint32_t number, uint32_t a1, uint32_t a2, uint32_t a3) {
    return EPOC_SVC(epoc_svc_hle_dispatch, number, a1, a2, a3);
}

#if EPOC_EKA1
EPOC_WRAPPER void epoc_wait_for_any_request(void) {
    EPOC_SVC0(epoc_svc_wait_for_any_request);
}

/* One SVC serves many functions: r0 selects the function, its arguments sit in a block passed by
   pointer, and the outcome is written through status. The callers here read status and ignore the
   returned r0. */
EPOC_WRAPPER int32_t epoc_executor(uint32_t function, const epoc_executor_args *args, int32_t *status) {
    return (int32_t)EPOC_SVC3(epoc_svc_the_executor_eka1, function, args, status);
}

EPOC_WRAPPER uint32_t epoc_chunk_base(uint32_t handle) {
    return EPOC_SVC1(epoc_svc_chunk_base, handle);
}

EPOC_WRAPPER int32_t epoc_chunk_size(uint32_t handle) {
    return (int32_t)EPOC_SVC1(epoc_svc_chunk_size, handle);
}

EPOC_WRAPPER void epoc_thread_resume(uint32_t handle) {
    EPOC_SVC1(epoc_svc_thread_resume, handle);
}

EPOC_WRAPPER int32_t epoc_semaphore_wait_eka1(uint32_t handle) {
    return (int32_t)EPOC_SVC1(epoc_svc_semaphore_wait_eka1, handle);
}

EPOC_WRAPPER void epoc_semaphore_signal_eka1(uint32_t handle) {
    EPOC_SVC1(epoc_svc_semaphore_signal_eka1, handle);
}

EPOC_WRAPPER void epoc_hle_dispatch(uint32_t number) {
    EPOC_SVC1(epoc_svc_hle_dispatch, number);
}

EPOC_WRAPPER void epoc_request_signal(int32_t count) {
    EPOC_SVC1(epoc_svc_request_signal, count);
}

EPOC_WRAPPER int32_t epoc_locked_inc_32(int32_t *word) {
    return (int32_t)EPOC_SVC1(epoc_svc_locked_inc_32, word);
}

EPOC_WRAPPER int32_t epoc_desc8_find(const epoc_ptrc8 *text, const char *pattern, int32_t length, uint32_t mode) {
    return (int32_t)EPOC_SVC(epoc_svc_desc8_find, text, pattern, length, mode);
}

EPOC_WRAPPER int32_t epoc_bus_dev_open_socket(int32_t unit, const void *ldd_name, const void *pdd_name) {
    return (int32_t)EPOC_SVC3(epoc_svc_bus_dev_open_socket, unit, ldd_name, pdd_name);
}

EPOC_WRAPPER static int32_t debug_command(const int32_t *header, const void *a1) {
    return (int32_t)EPOC_SVC2(epoc_svc_debug_command_execute, header, a1);
}

/* EKA1 prints through the debug command 14, which takes a 16-bit descriptor (here a TPtrC16,
 * type 1, over the text widened; texts are cut at 128 characters). */
void epoc_print(const char *text) {
    uint16_t wide[128];
    uint32_t length = 0;
    /* The loop stops at the terminator or at 128 units, whichever comes first. The descriptor
       carries its length, so wide needs no terminator. */
    while (text[length] && length < sizeof(wide) / sizeof(wide[0])) {
        /* The cast to an unsigned byte keeps characters from 0x80 up from being sign-extended
           where char is signed: 0xE9 becomes 0x00E9, not 0xFFE9. */
        wide[length] = (uint8_t)text[length];
        length++;
    }
    /* The header has the descriptor type in its top four bits and the length in units below, so
       "hi" gives 0x10000002. The data pointer refers to wide on this stack frame, which stays
       valid for the duration of the call. */
    const struct {
        uint32_t header;
        const uint16_t *data;
    } des = {(1u << 28) | length, wide};
    const int32_t command[2] = {14, 0};
    debug_command(command, &des);
}

/* The executor's thread kill of the current thread, exit type kill. */
void epoc_exit(int32_t reason) {
    const epoc_executor_args args = {{EPOC_CURRENT_THREAD, (uint32_t)reason, 0, 0}};
    int32_t status;
    epoc_executor(epoc_exec_thread_kill, &args, &status);
    /* A kill that returns was made by the numbers of another call table: fault, not spin. */
    __builtin_trap();
}

/* Builds a package the kernel can write a handle into: type 3, current length 4 and maximum length
   4, followed by the handle word. The header is therefore 0x30000004, and the handle reads 0 until
   a call fills it. */
epoc_handle_package epoc_handle_package_make(void) {
    epoc_handle_package p = {(3u << 28) | 4, 4, 0};
    return p;
}

EPOC_WRAPPER uint32_t epoc_process_id(void) {
    return EPOC_SVC1(epoc_svc_process_id, EPOC_CURRENT_PROCESS);
}

EPOC_WRAPPER int32_t epoc_session_send_sync(uint32_t session, int32_t function, const epoc_ipc_args *args,
    epoc_request_status *status) {
    return (int32_t)EPOC_SVC(epoc_svc_session_send_sync_eka1, session, function, args, status);
}

EPOC_WRAPPER int32_t epoc_session_send(uint32_t session, int32_t function, const epoc_ipc_args *args,
    epoc_request_status *status) {
    return (int32_t)EPOC_SVC(epoc_svc_session_send_eka1, session, function, args, status);
}

/* The handle and the outcome come back by separate routes: the handle through the package in the
   first argument word, the outcome through status. Only a status of 0 makes the handle meaningful;
   any other value is returned in its place. All the pointed-to objects are locals, so they live
   until the executor call returns. */
int32_t epoc_session_create_eka1(const char *server_name, int32_t message_slots) {
    epoc_handle_package session = epoc_handle_package_make();
    const epoc_bufc16 name = epoc_bufc16_of(server_name);
    const epoc_executor_args args = {{(uint32_t)&session, (uint32_t)&name, (uint32_t)message_slots, 0}};
    int32_t status = EPOC_REQUEST_PENDING;
    epoc_executor(epoc_exec_session_create, &args, &status);
    return status == 0 ? (int32_t)session.handle : status;
}

/* Waking only means that some request of this thread completed, so the status is checked again
   after each wait and the loop goes on if it was another one. The status must be set to pending
   before the request is issued; a stale value would end the wait at once. */
int32_t epoc_wait_for_request(epoc_request_status *status) {
    while (status->status == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    return status->status;
}

/* Two kinds of failure share the return value. A nonzero result from the send means the request
   was not accepted, so it is returned without waiting for a completion. Otherwise the result is
   the code the request completed with. The status lives on this stack frame, so the function must
   not return while the request is still outstanding. */
int32_t epoc_session_request(uint32_t session, int32_t function, const epoc_ipc_args *args) {
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    const int32_t sent = epoc_session_send_sync(session, function, args, &status);
    if (sent != 0) {
        return sent;
    }
    return epoc_wait_for_request(&status);
}

#else
/* This branch defines its own versions of names such as epoc_print, epoc_exit and
   epoc_session_request, with the same signatures as the EKA1 ones, so the formatting and printing
   helpers further down work on either kernel. */
EPOC_WRAPPER void epoc_request_signal(int32_t count) {
    EPOC_SVC1(epoc_svc_request_signal, count);
}

EPOC_WRAPPER void epoc_wait_for_any_request(void) {
    EPOC_SVC0(epoc_svc_wait_for_any_request);
}

EPOC_WRAPPER uint32_t epoc_math_rand(void) {
    return EPOC_SVC0(epoc_svc_math_rand);
}

#if EPOC_SVC_TABLE == 91
EPOC_WRAPPER int32_t epoc_locked_inc_32(int32_t *word) {
    return (int32_t)EPOC_SVC1(epoc_svc_locked_inc_32, word);
}

EPOC_WRAPPER int32_t epoc_locked_dec_32(int32_t *word) {
    return (int32_t)EPOC_SVC1(epoc_svc_locked_dec_32, word);
}
#endif

#if EPOC_SVC_TABLE == 94 || EPOC_SVC_TABLE == 93 || EPOC_SVC_TABLE == 91
EPOC_WRAPPER int32_t epoc_safe_inc_32(int32_t *word) {
    return (int32_t)EPOC_SVC1(epoc_svc_safe_inc_32, word);
}

EPOC_WRAPPER int32_t epoc_safe_dec_32(int32_t *word) {
    return (int32_t)EPOC_SVC1(epoc_svc_safe_dec_32, word);
}
#endif

EPOC_WRAPPER void epoc_handle_info(uint32_t handle, epoc_handle_info_record *info) {
    EPOC_SVC2(epoc_svc_handle_info, handle, info);
}

EPOC_WRAPPER int32_t epoc_handle_open_object(enum epoc_object_type type, const epoc_ptrc8 *full_name,
    enum epoc_owner owner) {
    return (int32_t)EPOC_SVC3(epoc_svc_handle_open_object, type, full_name, owner);
}

EPOC_WRAPPER int32_t epoc_handle_open_object_by_find_handle(enum epoc_owner owner, epoc_find_handle *find) {
    return (int32_t)EPOC_SVC2(epoc_svc_handle_open_object_by_find_handle, owner, find);
}

EPOC_WRAPPER int32_t epoc_thread_open_by_id(uint32_t id, enum epoc_owner owner) {
    return (int32_t)EPOC_SVC2(epoc_svc_thread_open_by_id, id, owner);
}

EPOC_WRAPPER int32_t epoc_process_open_by_id(uint32_t id, enum epoc_owner owner) {
    return (int32_t)EPOC_SVC2(epoc_svc_process_open_by_id, id, owner);
}

/* Code written to memory has to pass through this before it is run, because ARM instruction
   fetches do not by themselves see data still held in the data cache. */
EPOC_WRAPPER void epoc_imb_range(const void *start, uint32_t size) {
    EPOC_SVC2(epoc_svc_imb_range, start, size);
}

EPOC_WRAPPER void epoc_debug_print(const epoc_ptrc8 *text) {
    EPOC_SVC2(epoc_svc_debug_print, text, 0);
}

EPOC_WRAPPER int32_t epoc_server_create(const epoc_ptrc8 *name, int32_t share_mode) {
    return (int32_t)EPOC_SVC2(epoc_svc_server_create, name, share_mode);
}

/* Unlike the timer wrappers, this leaves status as it is. A caller that goes on to
   epoc_wait_for_request has to store the pending value first, or the wait may return an old
   result. */
EPOC_WRAPPER void epoc_server_receive(uint32_t server, epoc_request_status *status, epoc_message *buffer) {
    EPOC_SVC3(epoc_svc_server_receive, server, status, buffer);
}

/* session_create(name, slots, security policy (none), share mode). */
EPOC_WRAPPER int32_t epoc_session_create(const epoc_ptrc8 *server_name, int32_t message_slots, int32_t share_mode) {
    return (int32_t)EPOC_SVC(epoc_svc_session_create, server_name, message_slots, 0, share_mode);
}

EPOC_WRAPPER int32_t epoc_session_send_sync(uint32_t session, int32_t function, const epoc_ipc_args *args,
    epoc_request_status *status) {
    return (int32_t)EPOC_SVC(epoc_svc_session_send_sync, session, function, args, status);
}

EPOC_WRAPPER int32_t epoc_session_send(uint32_t session, int32_t function, const epoc_ipc_args *args,
    epoc_request_status *status) {
    return (int32_t)EPOC_SVC(epoc_svc_session_send, session, function, args, status);
}

EPOC_WRAPPER void epoc_message_complete(uint32_t message, int32_t code) {
    EPOC_SVC2(epoc_svc_message_complete, message, code);
}

EPOC_WRAPPER int32_t epoc_message_get_des_length(uint32_t message, int32_t index) {
    return (int32_t)EPOC_SVC2(epoc_svc_message_get_des_length, message, index);
}

EPOC_WRAPPER int32_t epoc_message_get_des_max_length(uint32_t message, int32_t index) {
    return (int32_t)EPOC_SVC2(epoc_svc_message_get_des_max_length, message, index);
}

EPOC_WRAPPER int32_t epoc_message_ipc_copy(uint32_t message, int32_t index, const epoc_ipc_copy_info *info,
    int32_t offset) {
    return (int32_t)EPOC_SVC(epoc_svc_message_ipc_copy, message, index, info, offset);
}

EPOC_WRAPPER int32_t epoc_property_define(int32_t category, int32_t key, const epoc_property_info *info) {
    return (int32_t)EPOC_SVC3(epoc_svc_property_define, category, key, info);
}

EPOC_WRAPPER int32_t epoc_property_delete(int32_t category, int32_t key) {
    return (int32_t)EPOC_SVC2(epoc_svc_property_delete, category, key);
}

EPOC_WRAPPER int32_t epoc_property_attach(int32_t category, int32_t key, enum epoc_owner owner) {
    return (int32_t)EPOC_SVC3(epoc_svc_property_attach, category, key, owner);
}

/* As with the server's receive, the caller prepares status: nothing is stored in it before the
   call. */
EPOC_WRAPPER void epoc_property_subscribe(uint32_t property, epoc_request_status *status) {
    EPOC_SVC2(epoc_svc_property_subscribe, property, status);
}

EPOC_WRAPPER int32_t epoc_property_get_int(uint32_t property, int32_t *value) {
    return (int32_t)EPOC_SVC2(epoc_svc_property_get_int, property, value);
}

EPOC_WRAPPER int32_t epoc_property_get_bin(uint32_t property, void *buffer, int32_t size) {
    return (int32_t)EPOC_SVC3(epoc_svc_property_get_bin, property, buffer, size);
}

EPOC_WRAPPER int32_t epoc_property_set_int(uint32_t property, int32_t value) {
    return (int32_t)EPOC_SVC2(epoc_svc_property_set_int, property, value);
}

EPOC_WRAPPER int32_t epoc_property_set_bin(uint32_t property, const void *data, int32_t length) {
    return (int32_t)EPOC_SVC3(epoc_svc_property_set_bin, property, data, length);
}

EPOC_WRAPPER int32_t epoc_property_find_get_int(int32_t category, int32_t key, int32_t *value) {
    return (int32_t)EPOC_SVC3(epoc_svc_property_find_get_int, category, key, value);
}

/* The count goes by pointer because it serves both ways: epoc_library_load sets it to the room in
   list before the call. */
static EPOC_WRAPPER int32_t library_attach(uint32_t handle, uint32_t *count, uint32_t *list) {
    return (int32_t)EPOC_SVC3(epoc_svc_library_attach, handle, count, list);
}

EPOC_WRAPPER int32_t epoc_module_name_from_address(uint32_t address, epoc_buf8 *name) {
    return (int32_t)EPOC_SVC2(epoc_svc_get_module_name_from_address, address, name);
}

EPOC_WRAPPER int32_t epoc_message_queue_create(const epoc_ptrc8 *name, int32_t slots, int32_t message_size,
    enum epoc_owner owner) {
    return (int32_t)EPOC_SVC(epoc_svc_message_queue_create, name, slots, message_size, owner);
}

EPOC_WRAPPER int32_t epoc_message_queue_send(uint32_t queue, const void *data, int32_t length) {
    return (int32_t)EPOC_SVC3(epoc_svc_message_queue_send, queue, data, length);
}

EPOC_WRAPPER int32_t epoc_message_queue_receive(uint32_t queue, void *destination, int32_t size) {
    return (int32_t)EPOC_SVC3(epoc_svc_message_queue_receive, queue, destination, size);
}

EPOC_WRAPPER int32_t epoc_message_queue_notify_data_available(uint32_t queue, epoc_request_status *status) {
    return (int32_t)EPOC_SVC2(epoc_svc_message_queue_notify_data_available, queue, status);
}

/* epoc_thread_launch takes a positive result as the new thread's handle and passes anything else
   back to its caller as the error. */
EPOC_WRAPPER int32_t epoc_thread_create(const epoc_ptrc8 *name, enum epoc_owner owner,
    const epoc_thread_create_info *info) {
    return (int32_t)EPOC_SVC3(epoc_svc_thread_create, name, owner, info);
}

EPOC_WRAPPER void epoc_thread_resume(uint32_t handle) {
    EPOC_SVC1(epoc_svc_thread_resume, handle);
}

EPOC_WRAPPER void epoc_thread_logon(uint32_t handle, epoc_request_status *status, int rendezvous) {
    /* This store has to come before the SVC. The thread may already have ended, in which case the
       request can complete during the call, and a later store would wipe out its result. */
    status->status = (int32_t)0x80000001;
    EPOC_SVC3(epoc_svc_thread_logon, handle, status, rendezvous);
}

EPOC_WRAPPER void epoc_thread_rendezvous(int32_t reason) {
    EPOC_SVC1(epoc_svc_thread_rendezvous, reason);
}

EPOC_WRAPPER int32_t epoc_thread_priority(uint32_t handle) {
    return (int32_t)EPOC_SVC1(epoc_svc_thread_priority, handle);
}

EPOC_WRAPPER int32_t epoc_thread_exit_type(uint32_t handle) {
    return (int32_t)EPOC_SVC1(epoc_svc_thread_exit_type, handle);
}

EPOC_WRAPPER int32_t epoc_handle_close(uint32_t handle) {
    return (int32_t)EPOC_SVC1(epoc_svc_handle_close, handle);
}

EPOC_WRAPPER void epoc_handle_full_name(uint32_t handle, epoc_buf8 *name) {
    EPOC_SVC2(epoc_svc_handle_full_name, handle, name);
}

EPOC_WRAPPER int32_t epoc_chunk_new(enum epoc_owner owner, const epoc_ptrc8 *name, const epoc_chunk_create *info) {
    return (int32_t)EPOC_SVC3(epoc_svc_chunk_new, owner, name, info);
}

EPOC_WRAPPER uint32_t epoc_chunk_base(uint32_t handle) {
    return EPOC_SVC1(epoc_svc_chunk_base, handle);
}

EPOC_WRAPPER int32_t epoc_chunk_size(uint32_t handle) {
    return (int32_t)EPOC_SVC1(epoc_svc_chunk_size, handle);
}

EPOC_WRAPPER int32_t epoc_chunk_adjust(uint32_t handle, uint32_t type, int32_t a1, int32_t a2) {
    return (int32_t)EPOC_SVC(epoc_svc_chunk_adjust, handle, type, a1, a2);
}

EPOC_WRAPPER int32_t epoc_semaphore_create(const epoc_ptrc8 *name, int32_t initial_count, enum epoc_owner owner) {
    return (int32_t)EPOC_SVC3(epoc_svc_semaphore_create, name, initial_count, owner);
}

EPOC_WRAPPER int32_t epoc_semaphore_wait(uint32_t handle, uint32_t timeout_us) {
    return (int32_t)EPOC_SVC2(epoc_svc_semaphore_wait, handle, timeout_us);
}

EPOC_WRAPPER void epoc_semaphore_signal(uint32_t handle) {
    EPOC_SVC1(epoc_svc_semaphore_signal, handle);
}

EPOC_WRAPPER int32_t epoc_process_get_memory_info(uint32_t handle, epoc_memory_info *info) {
    return (int32_t)EPOC_SVC2(epoc_svc_process_get_memory_info, handle, info);
}

EPOC_WRAPPER uint32_t epoc_exception_descriptor(uint32_t address) {
    return EPOC_SVC1(epoc_svc_exception_descriptor, address);
}

EPOC_WRAPPER int32_t epoc_mutex_create(const epoc_ptrc8 *name, enum epoc_owner owner) {
    return (int32_t)EPOC_SVC2(epoc_svc_mutex_create, name, owner);
}

/* The later tables take a timeout, 0 for none. */
EPOC_WRAPPER int32_t epoc_mutex_wait(uint32_t handle) {
#if EPOC_SVC_TABLE == 95 || EPOC_SVC_TABLE == 9502
    return (int32_t)EPOC_SVC2(epoc_svc_mutex_wait_ver2, handle, 0);
#else
    return (int32_t)EPOC_SVC1(epoc_svc_mutex_wait, handle);
#endif
}

EPOC_WRAPPER void epoc_mutex_signal(uint32_t handle) {
    EPOC_SVC1(epoc_svc_mutex_signal, handle);
}

EPOC_WRAPPER int32_t epoc_timer_create(void) {
    return (int32_t)EPOC_SVC0(epoc_svc_timer_create);
}

EPOC_WRAPPER void epoc_timer_after(uint32_t handle, epoc_request_status *status, int32_t interval_us) {
    /* Pending is stored before the timer is started; stored afterwards, it could overwrite the
       completion of a very short interval and leave the waiter asleep. */
    status->status = EPOC_REQUEST_PENDING;
    EPOC_SVC3(epoc_svc_timer_after, handle, status, interval_us);
}

EPOC_WRAPPER void epoc_timer_cancel(uint32_t handle) {
    EPOC_SVC1(epoc_svc_timer_cancel, handle);
}

/* The argument order differs from epoc_timer_after: the interval comes first and the status
   second, and no timer handle is needed. */
EPOC_WRAPPER void epoc_after(uint32_t interval_us, epoc_request_status *status) {
    status->status = EPOC_REQUEST_PENDING;
    EPOC_SVC2(epoc_svc_after, interval_us, status);
}

EPOC_WRAPPER uint32_t epoc_ntick_count(void) {
    return EPOC_SVC0(epoc_svc_ntick_count);
}

EPOC_WRAPPER int32_t epoc_hal_function(uint32_t category, int32_t function, void *a1, void *a2) {
    return (int32_t)EPOC_SVC(epoc_svc_hal_function, category, function, a1, a2);
}

/* Asks HAL category 0, function 0 to fill a package of six words, 24 bytes, and picks one of them.
   The package starts with length 0 and maximum 24. The words begin as zero and the call's result
   is not looked at, so a word that was not written reads as 0, just as an index of 6 or more does. */
uint32_t epoc_hal_memory_word(uint32_t index) {
    struct {
        uint32_t header;
        uint32_t max_length;
        uint32_t words[6];
    } memory = {(3u << 28), 24, {0}};
    epoc_hal_function(0, 0, &memory, 0);
    return index < 6 ? memory.words[index] : 0;
}

/* Follows the same loop as the EKA1 version: a completion of some other request only causes
   another turn, and the SVC's memory clobber means status is read afresh each time. */
int32_t epoc_wait_for_request(epoc_request_status *status) {
    while (status->status == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    return status->status;
}

/* The wait is given in microseconds, so 250 ms becomes 250000. The product has to fit 32 bits,
   which limits ms to 4294967. */
int32_t epoc_wait_ms(uint32_t ms) {
    epoc_request_status waited = {EPOC_REQUEST_PENDING, 0};
    epoc_after(ms * 1000, &waited);
    return epoc_wait_for_request(&waited);
}

/* Returns either the send's own error, without waiting, or the completion code. Loader requests
   rely on this: a negative value covers both cases for them. */
int32_t epoc_session_request(uint32_t session, int32_t function, const epoc_ipc_args *args) {
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    const int32_t sent = epoc_session_send_sync(session, function, args, &status);
    if (sent != 0) {
        return sent;
    }
    return epoc_wait_for_request(&status);
}

EPOC_WRAPPER void epoc_hle_dispatch(uint32_t number) {
    EPOC_SVC1(epoc_svc_hle_dispatch, number);
}

EPOC_WRAPPER void epoc_semaphore_signal_n(uint32_t handle, int32_t count) {
    EPOC_SVC2(epoc_svc_semaphore_signal_n, handle, count);
}

/* The last register, which would carry the exit category, is 0, so a thread killed this way
   reports only its type and reason. */
EPOC_WRAPPER int32_t epoc_thread_kill(uint32_t handle, uint32_t exit_type, int32_t reason) {
    return (int32_t)EPOC_SVC(epoc_svc_thread_kill, handle, exit_type, reason, 0);
}

EPOC_WRAPPER void epoc_process_kill(uint32_t handle, uint32_t exit_type, int32_t reason) {
    EPOC_SVC(epoc_svc_process_kill, handle, exit_type, reason, 0);
}

EPOC_WRAPPER void epoc_process_resume(uint32_t handle) {
    EPOC_SVC1(epoc_svc_process_resume, handle);
}

/* Where epoc_thread_logon stores the pending value itself, this one does not, so the caller sets
   status before calling. */
EPOC_WRAPPER void epoc_process_logon(uint32_t handle, epoc_request_status *status, int rendezvous) {
    EPOC_SVC3(epoc_svc_process_logon, handle, status, rendezvous);
}

EPOC_WRAPPER void epoc_process_rendezvous(int32_t reason) {
    EPOC_SVC1(epoc_svc_process_rendezvous, reason);
}

EPOC_WRAPPER int32_t epoc_process_set_data_parameter(uint32_t handle, int32_t slot, const void *data,
    int32_t length) {
    return (int32_t)EPOC_SVC(epoc_svc_process_set_data_parameter, handle, slot, data, length);
}

/* No process handle is taken here: reading and measuring name just a slot, while setting a
   parameter also names the target process. */
EPOC_WRAPPER int32_t epoc_process_get_data_parameter(int32_t slot, void *destination, int32_t length) {
    return (int32_t)EPOC_SVC3(epoc_svc_process_get_data_parameter, slot, destination, length);
}

EPOC_WRAPPER int32_t epoc_process_data_parameter_length(int32_t slot) {
    return (int32_t)EPOC_SVC1(epoc_svc_process_data_parameter_length, slot);
}

EPOC_WRAPPER uint32_t epoc_rom_header_address(void) {
    return EPOC_SVC0(epoc_svc_user_svr_rom_header_address);
}

/* The descriptor points straight at the text, so nothing is copied or widened and, unlike the EKA1
   version, the text is not cut. */
void epoc_print(const char *text) {
    const epoc_ptrc8 des = epoc_ptrc8_of(text);
    epoc_debug_print(&des);
}

/* thread_kill(handle, exit type 0 = kill, reason, no category). */
EPOC_WRAPPER void epoc_exit(int32_t reason) {
    EPOC_SVC(epoc_svc_thread_kill, EPOC_CURRENT_THREAD, 0, reason, 0);
    /* A kill that returns was made by the numbers of another call table: fault, not spin. */
    __builtin_trap();
}

#endif

/* Appends text to a line of at most 80 characters. */
static uint32_t append(char *line, uint32_t at, const char *text) {
    /* Stopping at 80 leaves index 80 free for the terminator, which the caller adds. The returned
       position is where the next piece goes, so calls can be chained; once the line is full,
       further calls copy nothing. */
    while (*text && at < 80) {
        line[at++] = *text++;
    }
    return at;
}

/* The label is placed first, so when the line is too long it is the value that loses its end. For
   "count" and "7" the line is "count: 7", with the terminator at index 8. */
static void print_labelled(const char *label, const char *value) {
    char line[81];
    uint32_t at = append(line, 0, label);
    at = append(line, at, ": ");
    at = append(line, at, value);
    line[at] = 0;
    epoc_print(line);
}

/* Twelve bytes suffice for the longest result, "-2147483648", which is 11 characters and a
   terminator. Digits are produced from the lowest up, so they are written backwards from the end
   of a scratch buffer and then moved to the start of out. For -45 the sign lands at index 8, and
   four bytes are copied, the terminator included. */
void epoc_format_int(char out[12], int32_t value) {
    char digits[12];
    /* Negating in unsigned arithmetic avoids signed overflow for the smallest value: -2147483648
       gives the magnitude 2147483648. */
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    int at = 11;
    digits[at] = 0;
    /* The body runs at least once, so that 0 prints as "0" and not as an empty string. */
    do {
        digits[--at] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) {
        digits[--at] = '-';
    }
    for (int i = 0; i < 12 - at; i++) {
        out[i] = digits[at + i];
    }
}

/* Writes "0x" and the digits without leading zeros, at most 8 digits, which with the terminator
   fills the 11 bytes. For 0x1A3 the length grows to 3, and the nibbles are taken with shifts of 8,
   4 and 0. Zero keeps the initial length of 1 and gives "0x0". */
void epoc_format_hex(char out[11], uint32_t value) {
    int length = 1;
    /* The length test comes first because a shift by 32 bits, which a length of 8 would ask for,
       is undefined in C. */
    while (length < 8 && (value >> (4 * length)) != 0) {
        length++;
    }
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < length; i++) {
        const uint32_t nibble = (value >> (4 * (length - 1 - i))) & 0xF;
        out[2 + i] = (char)(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    }
    out[2 + length] = 0;
}

void epoc_print_int(const char *label, int32_t value) {
    char digits[12];
    epoc_format_int(digits, value);
    print_labelled(label, digits);
}

/* A request still outstanding is shown as a word, so it cannot be mistaken for a large negative
   error code. */
void epoc_print_status(const char *label, int32_t status) {
    if (status == EPOC_REQUEST_PENDING) {
        print_labelled(label, "pending");
        return;
    }
    epoc_print_int(label, status);
}

void epoc_print_hex(const char *label, uint32_t value) {
    char digits[11];
    epoc_format_hex(digits, value);
    print_labelled(label, digits);
}

/* Only ASCII units are kept; anything from 0x80 up becomes '?'. The text is cut at 80 units here,
   and print_labelled then cuts label and text together to 80 characters. */
void epoc_print_wide(const char *label, const uint16_t *units, uint32_t length) {
    char text[81];
    uint32_t at = 0;
    for (; at < length && at < 80; at++) {
        text[at] = units[at] < 0x80 ? (char)units[at] : '?';
    }
    text[at] = 0;
    print_labelled(label, text);
}

void epoc_print_bytes(const char *label, const void *data, uint32_t length) {
    static const char digits[] = "0123456789abcdef";
    const uint8_t *bytes = (const uint8_t *)data;
    char line[160];
    uint32_t at = 0;
    for (const char *c = label; *c && at + 2 < sizeof(line); c++) {
        line[at++] = *c;
    }
    line[at++] = ':';
    line[at++] = ' ';
    /* Each turn needs room for two digits and the final terminator. Bytes that do not fit are
       dropped without a mark: after the label "key", 76 bytes are shown. Pairs run together, so
       0x0F and 0xA0 print as "0fa0". */
    for (uint32_t i = 0; i < length && at + 3 < sizeof(line); i++) {
        line[at++] = digits[bytes[i] >> 4];
        line[at++] = digits[bytes[i] & 15];
    }
    line[at] = 0;
    epoc_print(line);
}

#if !EPOC_EKA1
/* Creates the thread without starting it, which leaves the caller time to log on before resuming
   it. The initialiser is positional, so it depends on the field order of epoc_thread_create_info. */
int32_t epoc_thread_make(const char *name, int (*function)(void *), void *argument) {
    epoc_thread_create_info info = {{0}, function, argument, {0}, 0x2000, {0}, 0, 0x1000, 0x100000, 0};
    const epoc_ptrc8 text = epoc_ptrc8_of(name);
    return epoc_thread_create(&text, epoc_owner_process, &info);
}

/* The logon is made before the resume, so the thread cannot run and end before anyone is
   listening. A null ended skips the logon. If creation fails, ended is left untouched and the
   error is returned. On success the handle belongs to the caller, who closes it. */
int32_t epoc_thread_launch(const char *name, int (*function)(void *), void *argument, epoc_request_status *ended) {
    const int32_t thread = epoc_thread_make(name, function, argument);
    if (thread > 0) {
        if (ended) {
            ended->status = EPOC_REQUEST_PENDING;
            epoc_thread_logon((uint32_t)thread, ended, 0);
        }
        epoc_thread_resume((uint32_t)thread);
    }
    return thread;
}

int32_t epoc_process_create(const char *executable) {
    /* The loader's request: its 32-byte record in a package (UIDs, owner type, then the handle it
     * writes back), the executable's name and an empty command line. */
    struct {
        uint32_t header;
        uint32_t max_length;
        uint32_t words[8];
    } record = {(3u << 28) | 32, 32, {0}};
    const epoc_bufc16 name = epoc_bufc16_of(executable);
    const epoc_bufc16 command_line = epoc_bufc16_of("");
    const epoc_ptrc8 server = epoc_ptrc8_of("!Loader");
    const int32_t session = epoc_session_create(&server, 2, 0);
    if (session < 0) {
        return session;
    }
    const epoc_ipc_args args = {{(uint32_t)&record, (uint32_t)&name, (uint32_t)&command_line, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc16, epoc_arg_desc16, 0)};
    /* The request is finished, one way or the other, by the time this returns. That is why the
       session can be closed right after it and the local record and names can go out of scope. */
    const int32_t loaded = epoc_session_request((uint32_t)session, 1, &args);
    epoc_handle_close((uint32_t)session);
    /* Word 4 of the record, at byte offset 16, is the new process's handle. Nothing here resumes
       the process; that is left to the caller, as is closing the handle. */
    return loaded < 0 ? loaded : (int32_t)record.words[4];
}

int32_t epoc_library_load(const char *name) {
    /* The loader's request, as for a process: the 32-byte record with the handle at 16, then
     * the library's name. */
    struct {
        uint32_t header;
        uint32_t max_length;
        uint32_t words[8];
    } record = {(3u << 28) | 32, 32, {0}};
    const epoc_bufc16 path = epoc_bufc16_of(name);
    const epoc_ptrc8 server = epoc_ptrc8_of("!Loader");
    const int32_t session = epoc_session_create(&server, 2, 0);
    if (session < 0) {
        return session;
    }
    const epoc_ipc_args args = {{(uint32_t)&record, (uint32_t)&path, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc16, 0, 0)};
    const int32_t loaded = epoc_session_request((uint32_t)session, 2, &args);
    epoc_handle_close((uint32_t)session);
    if (loaded < 0) {
        return loaded;
    }
    const uint32_t handle = record.words[4];
    uint32_t entry_points[16];
    /* Tells the attach call how many entries the list can take, matching the array's size; the two
       must be changed together. */
    uint32_t count = 16;
    const int32_t attached = library_attach(handle, &count, entry_points);
    if (attached < 0) {
        /* The loader has already given out a handle by this point, so a failed attach has to close
           it, or it would stay open with no one knowing its value. */
        epoc_handle_close(handle);
        return attached;
    }
    return (int32_t)handle;
}

/* Takes the process's full name up to the first '[' and adds ".exe", so a name such as
   "demo[10003a3f]0001" yields "demo.exe". The suffix is written whatever the size, so out must
   have at least 5 bytes. */
void epoc_own_executable(char *out, uint32_t size) {
    epoc_buf8 name;
    epoc_buf8_init(&name);
    epoc_handle_full_name(EPOC_CURRENT_PROCESS, &name);
    const uint32_t length = epoc_des_length(name.header);
    uint32_t at = 0;
    /* Adding 5 reserves space for ".exe" and its terminator. With a size of 40 at most 35
       characters are copied, and the suffix fills indexes 35 to 39. */
    while (at < length && name.data[at] != '[' && at + 5 < size) {
        out[at] = name.data[at];
        at++;
    }
    const char extension[] = ".exe";
    for (uint32_t i = 0; i < sizeof(extension); i++) {
        out[at + i] = extension[i];
    }
}

/* Makes a second process from the executable the caller is running. A failure is printed and also
   returned, so callers still have to test for a negative value. */
int32_t epoc_process_create_own(void) {
    char executable[40];
    epoc_own_executable(executable, sizeof(executable));
    const int32_t process = epoc_process_create(executable);
    if (process < 0) {
        epoc_print_int("process not made", process);
    }
    return process;
}
#endif

/* Marks the buffer as empty, type 3 with length 0, and states its capacity. This has to precede
   handing it to a call that writes a name, since the capacity is what bounds the write. */
void epoc_buf8_init(epoc_buf8 *buf) {
    buf->header = 3u << 28;
    buf->max_length = sizeof(buf->data);
}

/* The descriptor only borrows the text, so the string must outlive it. The length leaves out the
   terminator: "abc" gives the header 0x10000003. */
epoc_ptrc8 epoc_ptrc8_of(const char *text) {
    uint32_t length = 0;
    while (text[length]) {
        length++;
    }
    epoc_ptrc8 d = {(1u << 28) | length, text};
    return d;
}

/* This descriptor's type is 0, so its header equals its length and can serve as the loop's
   counter. The text is widened into the descriptor itself and cut at the array's capacity, so the
   source string is not needed afterwards. */
epoc_bufc16 epoc_bufc16_of(const char *text) {
    epoc_bufc16 d = {0, {0}};
    while (text[d.header] && d.header < sizeof(d.data) / sizeof(d.data[0])) {
        d.data[d.header] = (uint8_t)text[d.header];
        d.header++;
    }
    return d;
}

/* The capacity comes from the caller, not from the struct as in epoc_buf8_init, and must not
   exceed the storage that follows the header. */
void epoc_buf16_init(epoc_buf16 *buf, uint32_t max_length) {
    buf->header = 3u << 28;
    buf->max_length = max_length;
}

/* Strips the type from the header, leaving the low 24 bits: 0x30000004 gives 4. */
uint32_t epoc_des_length(uint32_t header) {
    return header & 0x00FFFFFFu;
}

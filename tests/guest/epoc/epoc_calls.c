/* The wrappers: each is an ARM function that puts its arguments in r0 to r3,
 * issues the SVC of its call's number and hands back r0. */
#include "epoc.h"

#define EPOC_WRAPPER __attribute__((target("arm"), noinline))

#define EPOC_SVC(number, a0, a1, a2, a3)                                                              \
    ({                                                                                                \
        register uint32_t r0 __asm__("r0") = (uint32_t)(a0);                                          \
        register uint32_t r1 __asm__("r1") = (uint32_t)(a1);                                          \
        register uint32_t r2 __asm__("r2") = (uint32_t)(a2);                                          \
        register uint32_t r3 __asm__("r3") = (uint32_t)(a3);                                          \
        __asm__ volatile("svc %[n]" : "+r"(r0) : [n] "i"(number), "r"(r1), "r"(r2), "r"(r3) : "memory", "cc"); \
        r0;                                                                                           \
    })

#define EPOC_SVC0(number) EPOC_SVC(number, 0, 0, 0, 0)
#define EPOC_SVC1(number, a0) EPOC_SVC(number, a0, 0, 0, 0)
#define EPOC_SVC2(number, a0, a1) EPOC_SVC(number, a0, a1, 0, 0)
#define EPOC_SVC3(number, a0, a1, a2) EPOC_SVC(number, a0, a1, a2, 0)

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

EPOC_WRAPPER void epoc_imb_range(const void *start, uint32_t size) {
    EPOC_SVC2(epoc_svc_imb_range, start, size);
}

EPOC_WRAPPER void epoc_debug_print(const epoc_ptrc8 *text) {
    EPOC_SVC2(epoc_svc_debug_print, text, 0);
}

EPOC_WRAPPER int32_t epoc_thread_create(const epoc_ptrc8 *name, enum epoc_owner owner,
    const epoc_thread_create_info *info) {
    return (int32_t)EPOC_SVC3(epoc_svc_thread_create, name, owner, info);
}

EPOC_WRAPPER void epoc_thread_resume(uint32_t handle) {
    EPOC_SVC1(epoc_svc_thread_resume, handle);
}

EPOC_WRAPPER void epoc_thread_logon(uint32_t handle, epoc_request_status *status, int rendezvous) {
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

EPOC_WRAPPER void epoc_hle_dispatch(uint32_t number) {
    EPOC_SVC1(epoc_svc_hle_dispatch, number);
}

void epoc_print(const char *text) {
    const epoc_ptrc8 des = epoc_ptrc8_of(text);
    epoc_debug_print(&des);
}

/* thread_kill(handle, exit type 0 = kill, reason, no category). */
EPOC_WRAPPER void epoc_exit(int32_t reason) {
    EPOC_SVC(epoc_svc_thread_kill, EPOC_CURRENT_THREAD, 0, reason, 0);
    for (;;) {
    }
}

void epoc_buf8_init(epoc_buf8 *buf) {
    buf->header = 3u << 28;
    buf->max_length = sizeof(buf->data);
}

epoc_ptrc8 epoc_ptrc8_of(const char *text) {
    uint32_t length = 0;
    while (text[length]) {
        length++;
    }
    epoc_ptrc8 d = {(1u << 28) | length, text};
    return d;
}

/* The executive-call numbers of the kit's wrappers, one column per table the
 * emulator keeps: epoc95 (and epoc100), the same in the later numbering of
 * some epoc95 firmware, epoc94, epoc93 (fp1 and fp2) and epoc91. 0 where the
 * table has no such call. Fast calls carry 0x800000, the guest-call entries
 * 0xC10000 and 0xC10001.
 *
 * EPOC_SVC_LIST(X) calls X(name, epoc95, epoc95_fp2, epoc94, epoc93, epoc91)
 * once per call; the host tests read the same list. No include guard: a
 * reader may include it again after defining its own X. */

#define EPOC_SVC_LIST(X)                                                                  \
    X(math_rand, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B)                                            \
    X(request_signal, 0x3A, 0x3C, 0x3B, 0x3B, 0x3B)                                       \
    X(handle_info, 0x3D, 0x3F, 0x3E, 0x3E, 0x3E)                                          \
    X(handle_open_object_by_find_handle, 0x69, 0x6B, 0x69, 0x68, 0x68)                    \
    X(handle_open_object, 0x6D, 0x6F, 0x6D, 0x6C, 0x6C)                                   \
    X(thread_open_by_id, 0x71, 0x73, 0x71, 0x70, 0x70)                                    \
    X(process_open_by_id, 0x72, 0x74, 0x72, 0x71, 0x71)                                   \
    X(thread_kill, 0x73, 0x75, 0x73, 0x72, 0x72)                                          \
    X(wait_for_any_request, 0x800000, 0x800000, 0x800000, 0x800000, 0x800000)             \
    X(locked_inc_32, 0, 0, 0, 0, 0x80000A)                                                \
    X(locked_dec_32, 0, 0, 0, 0, 0x80000B)                                                \
    X(safe_inc_32, 0, 0, 0x800015, 0x800015, 0x800015)                                    \
    X(safe_dec_32, 0, 0, 0x800016, 0x800016, 0x800016)                                    \
    X(imb_range, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C)                                            \
    X(debug_print, 0x56, 0x58, 0x56, 0x55, 0x55)                                          \
    X(thread_create, 0x68, 0x6A, 0x68, 0x67, 0x67)                                        \
    X(thread_resume, 0x28, 0x2A, 0x28, 0x28, 0x28)                                        \
    X(thread_logon, 0x74, 0x76, 0x74, 0x73, 0x73)                                         \
    X(thread_rendezvous, 0xA5, 0xA7, 0xA4, 0xA3, 0xA3)                                    \
    X(thread_priority, 0x2A, 0x2C, 0x2A, 0x2A, 0x2A)                                      \
    X(thread_exit_type, 0x31, 0x33, 0x31, 0x31, 0x31)                                     \
    X(handle_close, 0x6A, 0x6C, 0x6A, 0x69, 0x69)                                         \
    X(handle_full_name, 0x3C, 0x3E, 0x3D, 0x3D, 0x3D)                                     \
    X(chunk_new, 0x6B, 0x6D, 0x6B, 0x6A, 0x6A)                                            \
    X(chunk_base, 0x01, 0x01, 0x01, 0x01, 0x01)                                           \
    X(chunk_size, 0x02, 0x02, 0x02, 0x02, 0x02)                                           \
    X(chunk_adjust, 0x6C, 0x6E, 0x6C, 0x6B, 0x6B)                                         \
    X(semaphore_create, 0x70, 0x72, 0x70, 0x6F, 0x6F)                                     \
    X(semaphore_wait, 0x1F, 0x21, 0x1F, 0x1F, 0x1F)                                       \
    X(semaphore_signal, 0x20, 0x22, 0x20, 0x20, 0x20)                                     \
    X(process_get_memory_info, 0x5F, 0x61, 0x5F, 0x5E, 0x5E)                              \
    X(exception_descriptor, 0xDD, 0xDE, 0xDC, 0xDB, 0xDB)                                 \
    X(hle_dispatch, 0xC10000, 0xC10000, 0xC10000, 0xC10000, 0xC10000)                     \
    X(hle_dispatch_2, 0xC10001, 0xC10001, 0xC10001, 0xC10001, 0xC10001)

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
    X(hle_dispatch, 0xC10000, 0xC10000, 0xC10000, 0xC10000, 0xC10000)                     \
    X(hle_dispatch_2, 0xC10001, 0xC10001, 0xC10001, 0xC10001, 0xC10001)

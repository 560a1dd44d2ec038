/* The executive-call numbers of the kit's wrappers, one column per EKA2 table
 * the emulator keeps: epoc95 (and epoc100), the same in the later numbering of
 * some epoc95 firmware, epoc94, epoc93 (fp1 and fp2) and epoc91. 0 where the
 * table has no such call. Fast calls carry 0x800000, the guest-call entries
 * 0xC10000 and 0xC10001. The EKA1 tables (epoc6 to epoc81a) have their own
 * list below, and the functions of their object executor another.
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
    X(process_logon, 0x7B, 0x7D, 0x7B, 0x7A, 0x7A)                                        \
    X(process_rendezvous, 0xA6, 0xA8, 0xA5, 0xA4, 0xA4)                                   \
    X(process_kill, 0x7A, 0x7C, 0x7A, 0x79, 0x79)                                         \
    X(process_resume, 0x15, 0x17, 0x15, 0x15, 0x15)                                       \
    X(process_set_data_parameter, 0xD0, 0xD2, 0xCF, 0xCE, 0xCE)                           \
    X(process_get_data_parameter, 0xD2, 0xD4, 0xD1, 0xD0, 0xD0)                           \
    X(process_data_parameter_length, 0xD3, 0xD5, 0xD2, 0xD1, 0xD1)                        \
    X(user_svr_rom_header_address, 0x800011, 0x800011, 0x800013, 0x800013, 0x800013)      \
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
    X(semaphore_signal_n, 0x21, 0x23, 0x21, 0x21, 0x21)                                   \
    X(process_get_memory_info, 0x5F, 0x61, 0x5F, 0x5E, 0x5E)                              \
    X(mutex_create, 0x6F, 0x71, 0x6F, 0x6E, 0x6E)                                         \
    X(mutex_wait, 0, 0, 0x11, 0x11, 0x11)                                                 \
    X(mutex_wait_ver2, 0x11, 0x13, 0, 0, 0)                                               \
    X(mutex_signal, 0x12, 0x14, 0x12, 0x12, 0x12)                                         \
    X(timer_create, 0x85, 0x87, 0x84, 0x83, 0x83)                                         \
    X(timer_after, 0x35, 0x37, 0x36, 0x36, 0x36)                                          \
    X(timer_cancel, 0x34, 0x36, 0x35, 0x35, 0x35)                                         \
    X(after, 0x3F, 0x41, 0x40, 0x40, 0x40)                                                \
    X(ntick_count, 0x80000E, 0x80000E, 0x800010, 0x800010, 0x800010)                      \
    X(hal_function, 0x4F, 0x51, 0x4F, 0x4E, 0x4E)                                         \
    X(exception_descriptor, 0xDD, 0xDE, 0xDC, 0xDB, 0xDB)                                 \
    X(server_receive, 0x22, 0x24, 0x22, 0x22, 0x22)                                       \
    X(session_send, 0x25, 0x27, 0x25, 0x25, 0x25)                                         \
    X(message_complete, 0x41, 0x43, 0x42, 0x42, 0x42)                                     \
    X(session_send_sync, 0x4D, 0x4F, 0x4D, 0x4C, 0x4C)                                    \
    X(message_get_des_length, 0xA7, 0xA9, 0xA6, 0xA5, 0xA5)                               \
    X(message_get_des_max_length, 0xA8, 0xAA, 0xA7, 0xA6, 0xA6)                           \
    X(message_ipc_copy, 0xA9, 0xAB, 0xA8, 0xA7, 0xA7)                                     \
    X(message_queue_create, 0xB5, 0xB7, 0xB4, 0xB3, 0xB3)                                 \
    X(message_queue_send, 0xB6, 0xB8, 0xB5, 0xB4, 0xB4)                                   \
    X(message_queue_receive, 0xB7, 0xB9, 0xB6, 0xB5, 0xB5)                                \
    X(message_queue_notify_data_available, 0xBA, 0xBC, 0xB9, 0xB8, 0xB8)                  \
    X(property_define, 0xBD, 0xBF, 0xBC, 0xBB, 0xBB)                                      \
    X(property_delete, 0xBE, 0xC0, 0xBD, 0xBC, 0xBC)                                      \
    X(property_attach, 0xBF, 0xC1, 0xBE, 0xBD, 0xBD)                                      \
    X(property_subscribe, 0xC0, 0xC2, 0xBF, 0xBE, 0xBE)                                   \
    X(property_get_int, 0xC2, 0xC4, 0xC1, 0xC0, 0xC0)                                     \
    X(property_get_bin, 0xC3, 0xC5, 0xC2, 0xC1, 0xC1)                                     \
    X(property_set_int, 0xC4, 0xC6, 0xC3, 0xC2, 0xC2)                                     \
    X(property_set_bin, 0xC5, 0xC7, 0xC4, 0xC3, 0xC3)                                     \
    X(property_find_get_int, 0xC6, 0xC8, 0xC5, 0xC4, 0xC4)                                \
    X(library_attach, 0x9F, 0xA1, 0x9E, 0x9D, 0x9D)                                       \
    X(get_module_name_from_address, 0xE3, 0xE4, 0xE2, 0xE1, 0xE1)                         \
    X(server_create, 0x7E, 0x80, 0x7E, 0x7D, 0x7D)                                        \
    X(session_create, 0x80, 0x82, 0x7F, 0x7E, 0x7E)                                       \
    X(hle_dispatch, 0xC10000, 0xC10000, 0xC10000, 0xC10000, 0xC10000)                     \
    X(hle_dispatch_2, 0xC10001, 0xC10001, 0xC10001, 0xC10001, 0xC10001)

/* EPOC_SVC_LIST_EKA1(X) calls X(name, number) for the EKA1 calls of the kit:
 * the same number in every EKA1 table, under the name of its handler. */
#define EPOC_SVC_LIST_EKA1(X)                                                             \
    X(chunk_base, 0x01)                                                                   \
    X(chunk_size, 0x02)                                                                   \
    X(process_id, 0x1B)                                                                   \
    X(semaphore_wait_eka1, 0x2A)                                                               \
    X(wait_for_any_request, 0x4D)                                                         \
    X(semaphore_signal_eka1, 0xC0002B)                                                         \
    X(session_send_eka1, 0xC00031)                                                        \
    X(thread_resume, 0xC00034)                                                            \
    X(request_signal, 0xC0004E)                                                           \
    X(locked_inc_32, 0x8D)                                                                \
    X(desc8_find, 0x800056)                                                               \
    X(bus_dev_open_socket, 0x8000B7)                                                      \
    X(the_executor_eka1, 0xC00076)                                                        \
    X(debug_command_execute, 0xC00097)                                                    \
    X(session_send_sync_eka1, 0xC000BF)                                                   \
    X(hle_dispatch, 0xC10000)

/* EPOC_EXECUTOR_LIST(X) calls X(name, first, second) for the object
 * executor's functions the kit uses, by their numbers under epoc6 and epoc70
 * (first) and under epoc7, epoc80 and epoc81a (second); the name is that of
 * the function's worker without "executor_", but for mutex_open_by_name,
 * which object_open_by_name serves. */
#define EPOC_EXECUTOR_LIST(X)                                                             \
    X(chunk_create, 0, 0)                                                           \
    X(chunk_adjust, 3, 3)                                                                 \
    X(handle_close, 16, 16)                                                               \
    X(mutex_create, 23, 23)                                                               \
    X(mutex_open_by_name, 24, 24)                                                         \
    X(session_create, 22, 22)                                                             \
    X(semaphore_create, 25, 25)                                                           \
    X(timer_create, 27, 27)                                                               \
    X(process_kill, 33, 33)                                                               \
    X(thread_create, 39, 42)                                                              \
    X(thread_set_initial_parameter, 40, 43)                                               \
    X(thread_open_by_name, 41, 44)                                                        \
    X(thread_kill, 45, 48)                                                                \
    X(thread_logon, 48, 51)

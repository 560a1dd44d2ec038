/* Kernel calls that answer at once and answer what happened: a second subscription on one
 * property handle (in use, the first still waiting until a change), bytes set into an integer
 * property (refused, its value and subscriber untouched), a subscription on a handle that names
 * no property (bad handle), a module name longer than its descriptor (overflow), and a server's
 * writes into a client's constant descriptors (bad descriptor, the client's bytes untouched). */
#include "epoc.h"

#define CATEGORY 0x10203050
#define KEY 7
#define SERVER_NAME "KernelAnswers"

static int32_t written[3];
static uint32_t ready;

static void properties(void) {
    const epoc_property_info as_int = {0, 0, 0, 0, {0}};
    epoc_property_define(CATEGORY, KEY, &as_int);
    const int32_t handle = epoc_property_attach(CATEGORY, KEY, epoc_owner_thread);
    epoc_request_status first = {EPOC_REQUEST_PENDING, 0};
    epoc_request_status second = {EPOC_REQUEST_PENDING, 0};
    epoc_property_subscribe((uint32_t)handle, &first);
    epoc_property_subscribe((uint32_t)handle, &second);
    epoc_print_status("second subscription", second.status);
    if (second.status != EPOC_REQUEST_PENDING) {
        epoc_wait_for_request(&second);
    }
    epoc_print_status("first subscription", first.status);

    const char bytes[4] = {1, 2, 3, 4};
    epoc_print_int("bytes into an integer", epoc_property_set_bin((uint32_t)handle, bytes, 4));
    epoc_print_status("subscriber after the bytes", first.status);
    int32_t value = -1;
    epoc_property_get_int((uint32_t)handle, &value);
    epoc_print_int("value after the bytes", value);
    if (first.status != EPOC_REQUEST_PENDING) {
        epoc_wait_for_request(&first);
        first.status = EPOC_REQUEST_PENDING;
        epoc_property_subscribe((uint32_t)handle, &first);
    }
    epoc_print_int("integer set", epoc_property_set_int((uint32_t)handle, 9));
    epoc_print_int("subscriber after the integer", epoc_wait_for_request(&first));
    epoc_handle_close((uint32_t)handle);

    /* The closed handle, and one naming a semaphore: neither is a property reference. */
    const epoc_ptrc8 unnamed = epoc_ptrc8_of("");
    const int32_t semaphore = epoc_semaphore_create(&unnamed, 0, epoc_owner_thread);
    const int32_t not_properties[2] = {handle, semaphore};
    for (int i = 0; i < 2; i++) {
        epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
        epoc_property_subscribe((uint32_t)not_properties[i], &status);
        epoc_print_status(i == 0 ? "subscription on a closed handle" : "subscription on a semaphore", status.status);
        if (status.status != EPOC_REQUEST_PENDING) {
            epoc_wait_for_request(&status);
        }
    }
    epoc_handle_close((uint32_t)semaphore);
}

static void module_name(void) {
    epoc_buf8 name;
    epoc_buf8_init(&name);
    name.max_length = 4;
    epoc_print_int("module name in 4 bytes", epoc_module_name_from_address((uint32_t)&module_name, &name));
    epoc_print_int("its length", (int32_t)epoc_des_length(name.header));
    name.max_length = 64;
    epoc_print_int("module name in 64 bytes", epoc_module_name_from_address((uint32_t)&module_name, &name));
    epoc_print_int("named", epoc_des_length(name.header) > 4);
}

/* The server: for function 1, writes three bytes into each of the client's three descriptors
 * and keeps what each write answered. */
static int serve(void *unused) {
    (void)unused;
    const epoc_ptrc8 name = epoc_ptrc8_of(SERVER_NAME);
    const int32_t server = epoc_server_create(&name, 0);
    epoc_semaphore_signal(ready);
    if (server < 0) {
        return 1;
    }
    for (;;) {
        epoc_message msg;
        epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
        epoc_server_receive((uint32_t)server, &status, &msg);
        epoc_wait_for_request(&status);
        if (msg.function == 1) {
            static const char narrow[3] = {'X', 'Y', 'Z'};
            static const uint16_t wide[3] = {'X', 'Y', 'Z'};
            const epoc_ipc_copy_info to_narrow = {narrow, 3, EPOC_IPC_COPY_WRITE};
            const epoc_ipc_copy_info to_wide = {wide, 3, EPOC_IPC_COPY_WRITE | EPOC_IPC_COPY_16BIT};
            written[0] = epoc_message_ipc_copy(msg.handle, 0, &to_narrow, 0);
            written[1] = epoc_message_ipc_copy(msg.handle, 1, &to_wide, 0);
            written[2] = epoc_message_ipc_copy(msg.handle, 2, &to_narrow, 0);
            epoc_message_complete(msg.handle, 0);
            return 0;
        }
        epoc_message_complete(msg.handle, 0);
    }
}

static void constant_descriptors(void) {
    const epoc_ptrc8 semaphore = epoc_ptrc8_of("");
    ready = (uint32_t)epoc_semaphore_create(&semaphore, 0, epoc_owner_process);
    epoc_request_status ended = {EPOC_REQUEST_PENDING, 0};
    epoc_thread_launch("server", serve, 0, &ended);
    epoc_semaphore_wait(ready, 0);
    const epoc_ptrc8 name = epoc_ptrc8_of(SERVER_NAME);
    const int32_t session = epoc_session_create(&name, 2, 0);
    /* A constant descriptor over writable bytes, a constant buffer and, to compare, a buffer. */
    char text[4] = {'a', 'b', 'c', 0};
    epoc_ptrc8 pointer = {(1u << 28) | 3, text};
    epoc_bufc16 inline_text = epoc_bufc16_of("abc");
    epoc_buf8 buffer;
    epoc_buf8_init(&buffer);
    const epoc_ipc_args args = {{(uint32_t)&pointer, (uint32_t)&inline_text, (uint32_t)&buffer, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_des16, epoc_arg_des8, 0)};
    epoc_print_int("request", epoc_session_request((uint32_t)session, 1, &args));
    epoc_wait_for_request(&ended);
    epoc_print_int("write into a constant pointer", written[0]);
    epoc_print_int("write into a constant buffer", written[1]);
    epoc_print_int("write into a buffer", written[2]);
    epoc_print_int("constant pointer kept", text[0] == 'a' && text[2] == 'c' && epoc_des_length(pointer.header) == 3);
    epoc_print_int("constant buffer kept", inline_text.data[0] == 'a' && inline_text.data[2] == 'c');
    epoc_print_int("buffer written", buffer.data[0] == 'X' && epoc_des_length(buffer.header) == 3);
    epoc_handle_close((uint32_t)session);
}

int main(void) {
    properties();
    module_name();
    constant_descriptors();
    return 0;
}

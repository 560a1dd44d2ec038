/* A client of the skin server that stores scalable graphics (request 10) made of font and bitmap
 * server bitmaps and closes its own handles on them: the skin server holds what it stores, so
 * the bitmap stays while stored, and lets go of it once the same item is stored with another
 * bitmap. Run under the sanitizers, a store after the close reaches no freed bitmap. */
#include "fbs_client.h"
#include "session_client.h"

static uint32_t skin;

static int32_t store(uint32_t server_handle) {
    static const int32_t item[2] = {0x10005A26, 0x2001};
    static const uint32_t layout[3] = {1, 2, 3};
    ptr8 item_des = ptr8_over((void *)item, sizeof(item), sizeof(item));
    ptr8 layout_des = ptr8_over((void *)layout, sizeof(layout), sizeof(layout));
    const epoc_ipc_args args = {{(uint32_t)&item_des, (uint32_t)&layout_des, server_handle, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    return epoc_session_request(skin, 10, &args);
}

int main(void) {
    fbs_session fbs;
    epoc_print_int("fbs connect", fbs_connect(&fbs));
    skin = open_session("!AknSkinServer");

    fbs_bitmap first = {0, 0, 0};
    epoc_print_int("create first", fbs_create_bitmap(&fbs, 8, 8, 12, &first));
    epoc_print_int("store first", store(first.server_handle));
    epoc_print_int("close first", fbs_close_handle(&fbs, first.handle));
    /* Held by the skin server: the same bitmap is found and stored again. */
    epoc_print_int("store first again", store(first.server_handle));
    fbs_bitmap taken = {0, 0, 0};
    epoc_print_int("duplicate first", fbs_duplicate_bitmap(&fbs, first.server_handle, &taken));
    epoc_print_int("close the duplicate", fbs_close_handle(&fbs, taken.handle));

    /* Another bitmap for the same item takes the record over; the first one goes. */
    fbs_bitmap second = {0, 0, 0};
    epoc_print_int("create second", fbs_create_bitmap(&fbs, 8, 8, 12, &second));
    epoc_print_int("store second", store(second.server_handle));
    epoc_print_int("close second", fbs_close_handle(&fbs, second.handle));
    epoc_print_int("duplicate first", fbs_duplicate_bitmap(&fbs, first.server_handle, &taken));
    epoc_print_int("duplicate second", fbs_duplicate_bitmap(&fbs, second.server_handle, &taken));
    return 0;
}

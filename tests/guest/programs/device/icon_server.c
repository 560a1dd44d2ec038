/* A client of the icon server (epoc93fp1): it reads the configuration that the server takes
 * from Z:\resource\akniconsrv.rsc (placed by --file), retrieves the first bitmap of the file
 * "icons.mbm" by its bare name (the server finds it in C:\resource\apps\) at 20 x 20 twice and
 * gets the same bitmaps both times, looks at the two bitmaps through a handle of its own from
 * the font and bitmap server (records and pixels in the server's shared chunk: each source
 * pixel of the 10 x 10 picture fills a 2 x 2 block), then frees the icon three times: the third
 * free finds nothing. Last it retrieves the four icons of "costly.mif" at 256 x 256: three whose
 * drawing would cost far more than their bytes (a turbulence of 10,000 octaves, uses that fan out
 * to 248,832 paths, a chain of 1,000 uses that overflowed the host stack) come back undrawn, an
 * empty mask each, and an ordinary one drawn. */
#include "session_client.h"
#include "fbs_client.h"

#define ICON_RETRIEVE 0
#define ICON_FREE 1
#define ICON_CONFIG 5
#define FBS_DUPLICATE 16

/* The request: a 16-bit buffer descriptor of 256 characters, then the icon's index, size and
 * the other values that tell requests apart. */
typedef struct icon_params {
    uint32_t name_header;
    uint32_t name_max_length;
    uint16_t name[256];
    int32_t index;
    int32_t key_524;
    int32_t width;
    int32_t height;
    int32_t key_536;
    int32_t key_540;
    int32_t key_544;
    uint8_t unkeyed_548[8];
    uint8_t key_556;
    uint8_t padding[3];
    int32_t unkeyed_560;
} icon_params;

typedef struct icon_result {
    int32_t colour;
    int32_t mask;
    int32_t width;
    int32_t height;
} icon_result;

static uint32_t icons;

static int32_t icon_request(int32_t function, icon_params *params, icon_result *result) {
    ptr8 in = ptr8_over(params, sizeof(*params), sizeof(*params));
    ptr8 out = ptr8_over(result, sizeof(*result), sizeof(*result));
    const epoc_ipc_args args = {{(uint32_t)&in, (uint32_t)&out, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_des8, 0, 0)};
    return epoc_session_request(icons, function, &args);
}

static fbs_bitmap_record *duplicate(fbs_session *fbs, int32_t id) {
    fbs_bitmap info = {0, 0, 0};
    ptr8 out = ptr8_over(&info, 0, sizeof(info));
    const epoc_ipc_args args = {{(uint32_t)id, (uint32_t)&out, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0)};
    const int32_t status = epoc_session_request(fbs->session, FBS_DUPLICATE, &args);
    epoc_print_int("duplicate", status);
    return status == 0 ? fbs_record_of(fbs, &info) : 0;
}

static uint32_t colour_at(const fbs_session *fbs, fbs_bitmap_record *record, int32_t x, int32_t y) {
    const uint8_t *row = fbs_pixels_of(fbs, record) + y * record->byte_width;
    return row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 | (uint32_t)row[4 * x + 3] << 24;
}

static void print_record(const char *label, fbs_bitmap_record *record) {
    epoc_print(label);
    epoc_print_int("  width", record->width);
    epoc_print_int("  height", record->height);
    epoc_print_int("  display mode", (int32_t)((record->settings >> 8) & 0xFF));
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!AknIconServer");
    const int32_t session = epoc_session_create(&name, 4, 0);
    epoc_print_int("session made", session > 0);
    icons = (uint32_t)session;
    const epoc_ipc_args version = {{0x00010001, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(icons, EPOC_CONNECT, &version));

    int32_t config[7] = {0};
    ptr8 config_out = ptr8_over(config, 0, sizeof(config));
    const epoc_ipc_args config_args = {{(uint32_t)&config_out, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    epoc_print_int("configuration", epoc_session_request(icons, ICON_CONFIG, &config_args));
    epoc_print_int("  bytes", (int32_t)epoc_des_length(config_out.header));
    for (int i = 0; i < 7; i++) {
        epoc_print_int("  value", config[i]);
    }

    static icon_params params;
    const char *file = "icons.mbm";
    uint32_t length = 0;
    for (; file[length]; length++) {
        params.name[length] = (uint16_t)file[length];
    }
    params.name_header = (3u << 28) | length;
    params.name_max_length = 256;
    params.index = 0;
    params.width = 20;
    params.height = 20;

    icon_result first = {0, 0, 0, 0};
    icon_result second = {0, 0, 0, 0};
    epoc_print_int("retrieve", icon_request(ICON_RETRIEVE, &params, &first));
    epoc_print_int("  width", first.width);
    epoc_print_int("  height", first.height);
    epoc_print_int("  two bitmaps", first.colour > 0 && first.mask > 0 && first.colour != first.mask);
    epoc_print_int("retrieve again", icon_request(ICON_RETRIEVE, &params, &second));
    epoc_print_int("  same bitmaps", first.colour == second.colour && first.mask == second.mask);

    fbs_session fbs;
    epoc_print_int("fbs connect", fbs_connect(&fbs));
    fbs_bitmap_record *colour = duplicate(&fbs, first.colour);
    fbs_bitmap_record *mask = duplicate(&fbs, first.mask);
    if (colour && mask) {
        print_record("colour", colour);
        epoc_print_hex("  pixel 0 0", colour_at(&fbs, colour, 0, 0));
        epoc_print_hex("  pixel 1 1", colour_at(&fbs, colour, 1, 1));
        epoc_print_hex("  pixel 2 0", colour_at(&fbs, colour, 2, 0));
        epoc_print_hex("  pixel 19 19", colour_at(&fbs, colour, 19, 19));
        print_record("mask", mask);
        epoc_print_int("  byte 0 0", fbs_pixels_of(&fbs, mask)[0]);
    }

    epoc_print_int("free", icon_request(ICON_FREE, &params, &second));
    epoc_print_int("free", icon_request(ICON_FREE, &params, &second));
    epoc_print_int("free", icon_request(ICON_FREE, &params, &second));

    const char *costly = "costly.mif";
    for (length = 0; costly[length]; length++) {
        params.name[length] = (uint16_t)costly[length];
    }
    params.name_header = (3u << 28) | length;
    params.width = 256;
    params.height = 256;
    for (int32_t index = 0; index < 4; index++) {
        params.index = index;
        icon_result icon = {0, 0, 0, 0};
        epoc_print_int("retrieve costly", icon_request(ICON_RETRIEVE, &params, &icon));
        fbs_bitmap_record *drawn_mask = duplicate(&fbs, icon.mask);
        if (!drawn_mask) {
            continue;
        }
        const uint8_t *bytes = fbs_pixels_of(&fbs, drawn_mask);
        uint32_t set = 0;
        for (int32_t y = 0; y < drawn_mask->height; y++) {
            for (int32_t x = 0; x < drawn_mask->byte_width; x++) {
                set += bytes[y * drawn_mask->byte_width + x] != 0;
            }
        }
        epoc_print_int("  width", icon.width);
        epoc_print_int("  drawn", set != 0);
    }
    return 0;
}

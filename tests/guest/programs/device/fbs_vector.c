/* A client of the font and bitmap server that duplicates extended bitmaps of NVG data, which the
 * server draws into the bitmap's own pixels: pictures whose drawing would cost far more than
 * their bytes stay extended (4,096 paths that each fill the picture with a gradient of their
 * own, at any size; 512 of them at 1024 x 1024), and 512 of them draw at 32 x 32. */
#include "fbs_client.h"

#define EXTENDED_UID 0x39B9273Eu

extern const unsigned int paths_4096_size;
extern const unsigned char paths_4096[];
extern const unsigned int paths_512_size;
extern const unsigned char paths_512[];

static fbs_session fbs;

static void draw(const char *label, const unsigned char *nvg, uint32_t size, int32_t side) {
    fbs_bitmap vector = {0, 0, 0};
    const int32_t made = fbs_create_extended_bitmap(&fbs, side, side, 12, EXTENDED_UID, 20 + size, &vector);
    if (made != 0) {
        epoc_print_int("create failed", made);
        return;
    }
    fbs_bitmap_record *record = fbs_record_of(&fbs, &vector);
    uint8_t *data = fbs_pixels_of(&fbs, record);
    /* The vector header: its own size, and the flag that leaves its fill colour unused. */
    for (uint32_t i = 0; i < 20; i++) {
        data[i] = 0;
    }
    data[3] = 20;
    data[11] = 0x20;
    for (uint32_t i = 0; i < size; i++) {
        data[20 + i] = nvg[i];
    }
    fbs_bitmap shown = {0, 0, 0};
    epoc_print(label);
    epoc_print_int("  duplicate", fbs_duplicate_bitmap(&fbs, vector.server_handle, &shown));
    epoc_print_int("  drawn", record->uid != EXTENDED_UID);
    fbs_close_handle(&fbs, shown.handle);
    fbs_close_handle(&fbs, vector.handle);
}

int main(void) {
    epoc_print_int("connect", fbs_connect(&fbs));
    draw("4096 paths at 1024", paths_4096, paths_4096_size, 1024);
    draw("4096 paths at 32", paths_4096, paths_4096_size, 32);
    draw("512 paths at 1024", paths_512, paths_512_size, 1024);
    draw("512 paths at 32", paths_512, paths_512_size, 32);
    return 0;
}

/* A client of the font and bitmap server that rewrites the bitmap records it can write in the
 * shared chunk, as a hostile program may, and checks that the server still writes and frees
 * only what it allocated for each bitmap:
 * - a record whose data offset names another bitmap's data is closed (request 2) and another is
 *   resized (request 15): the next new bitmap does not get that data;
 * - a record whose current display mode is 1-bit while its rows are 32-bit is resized into a
 *   new 1-bit bitmap (on the newest layouts; the older ones rebuild it in place): the bitmap
 *   that lies after the new one's block keeps its pixels;
 * - an extended bitmap whose record gives a byte width of 0x7FFFFFF0 is duplicated (request
 *   16), which renders its fill colour into its own rows.
 * Its output is the same at every layout. */
#include "fbs_client.h"

#define EXTENDED_UID 0x39B9273Eu

static fbs_session fbs;

/* Over the record and the pixels of a bitmap, taken while its record was still the server's. */
static uint32_t checksum(const fbs_bitmap_record *record, const uint8_t *pixels, uint32_t size) {
    uint32_t sum = 0x811C9DC5u;
    const uint8_t *bytes = (const uint8_t *)record;
    for (uint32_t i = 0; i < sizeof(*record); i++) {
        sum = (sum ^ bytes[i]) * 0x01000193u;
    }
    for (uint32_t i = 0; i < size; i++) {
        sum = (sum ^ pixels[i]) * 0x01000193u;
    }
    return sum;
}

static fbs_bitmap make(int32_t width, int32_t height, int32_t mode) {
    fbs_bitmap made = {0, 0, 0};
    const int32_t status = fbs_create_bitmap(&fbs, width, height, mode, &made);
    if (status != 0) {
        epoc_print_int("create failed", status);
    }
    return made;
}

/* A 4 x 4 bitmap of 32-bit pixels filled with a pattern; its checksum. */
static uint32_t make_victim(fbs_bitmap *out, uint8_t seed) {
    *out = make(4, 4, 12);
    fbs_bitmap_record *record = fbs_record_of(&fbs, out);
    uint8_t *pixels = fbs_pixels_of(&fbs, record);
    for (uint32_t i = 0; i < 64; i++) {
        pixels[i] = (uint8_t)(seed + i * 13);
    }
    return checksum(record, pixels, 64);
}

int main(void) {
    epoc_print_int("connect", fbs_connect(&fbs));

    /* A record that names another bitmap's data: neither closing nor resizing it frees that. */
    fbs_bitmap victim;
    const uint32_t victim_sum = make_victim(&victim, 1);
    fbs_bitmap_record *victim_record = fbs_record_of(&fbs, &victim);
    uint8_t *victim_pixels = fbs_pixels_of(&fbs, victim_record);
    const int32_t victim_offset = victim_record->data_offset;
    fbs_bitmap liar = make(4, 4, 12);
    fbs_bitmap_record *liar_record = fbs_record_of(&fbs, &liar);
    liar_record->data_offset = victim_offset;
    liar_record->offset_from_me = victim_record->offset_from_me;
    epoc_print_int("close the lying bitmap", fbs_close_handle(&fbs, liar.handle));
    fbs_bitmap next = make(4, 4, 12);
    epoc_print_int(" next bitmap takes the victim's data", fbs_record_of(&fbs, &next)->data_offset == victim_offset);
    fbs_bitmap resized = make(4, 4, 12);
    fbs_bitmap_record *resized_record = fbs_record_of(&fbs, &resized);
    resized_record->data_offset = victim_offset;
    resized_record->offset_from_me = victim_record->offset_from_me;
    epoc_print_int("resize the lying bitmap", fbs_resize_bitmap(&fbs, resized.handle, 4, 4));
    next = make(4, 4, 12);
    epoc_print_int(" next bitmap takes the victim's data", fbs_record_of(&fbs, &next)->data_offset == victim_offset);
    uint8_t *next_pixels = fbs_pixels_of(&fbs, fbs_record_of(&fbs, &next));
    for (uint32_t i = 0; i < 64; i++) {
        next_pixels[i] = 0xEE;
    }
    epoc_print_int(" victim intact", checksum(victim_record, victim_pixels, 64) == victim_sum);

    /* A record whose display mode and depth disagree: the rows are copied into the new block
     * only as far as its own rows go. The spacer's freed block is where the new one goes, just
     * before the second victim. */
    fbs_bitmap wide = make(64, 16, 12);
    fbs_bitmap spacer = make(8, 8, 12);
    fbs_bitmap second;
    const uint32_t second_sum = make_victim(&second, 7);
    fbs_bitmap_record *second_record = fbs_record_of(&fbs, &second);
    uint8_t *second_pixels = fbs_pixels_of(&fbs, second_record);
    epoc_print_int("close the spacer", fbs_close_handle(&fbs, spacer.handle));
    fbs_bitmap_record *wide_record = fbs_record_of(&fbs, &wide);
    wide_record->settings = (wide_record->settings & ~0xFF00u) | (1u << 8);
    epoc_print_int("resize the mismatched bitmap", fbs_resize_bitmap(&fbs, wide.handle, 64, 16));
    epoc_print_int(" second victim intact", checksum(second_record, second_pixels, 64) == second_sum);

    /* An extended bitmap whose record lies about its byte width: rendered in its own rows. */
    fbs_bitmap vector = {0, 0, 0};
    epoc_print_int("create extended", fbs_create_extended_bitmap(&fbs, 4, 4, 12, EXTENDED_UID, 64, &vector));
    fbs_bitmap_record *vector_record = fbs_record_of(&fbs, &vector);
    uint8_t *vector_data = fbs_pixels_of(&fbs, vector_record);
    for (uint32_t i = 0; i < 20; i++) {
        vector_data[i] = 0;
    }
    /* The header's fill colour, red; no flag says to leave it unused. */
    vector_data[18] = 0xFF;
    vector_record->byte_width = 0x7FFFFFF0;
    fbs_bitmap shown = {0, 0, 0};
    epoc_print_int("duplicate the extended bitmap", fbs_duplicate_bitmap(&fbs, vector.server_handle, &shown));
    epoc_print_int(" same record", shown.offset == vector.offset);
    epoc_print_int(" byte width", vector_record->byte_width);
    epoc_print_hex(" first pixel", *(const uint32_t *)vector_data);
    epoc_print_hex(" last pixel", *(const uint32_t *)(vector_data + 60));
    epoc_print_int(" victims intact", checksum(victim_record, victim_pixels, 64) == victim_sum &&
            checksum(second_record, second_pixels, 64) == second_sum);
    return 0;
}

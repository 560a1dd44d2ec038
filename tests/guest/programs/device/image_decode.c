/* Guest image decoding of an embedded PNG and grey JPEG: the record of each, then the FNV-1a hash
 * of every row in each of the three layouts, written with a stride that leaves a gap; then data
 * of no known type, refused by both calls; then a JPEG whose Huffman table counts 4,080 symbols
 * (more than a table holds), refused by both; then a 1 x 1 PNG whose image data inflates to
 * 1.6 GB, refused as corrupt. */
#include "epoc.h"

extern const unsigned int png_file_size;
extern const unsigned char png_file[];
extern const unsigned int jpeg_file_size;
extern const unsigned char jpeg_file[];
extern const unsigned int bomb_head_size;
extern const unsigned char bomb_head[];
extern const unsigned int bomb_block_size;
extern const unsigned char bomb_block[];
extern const unsigned int bomb_trailer_size;
extern const unsigned char bomb_trailer[];
extern const unsigned int bomb_repeats;

EPOC_DISPATCH_FUNCTION(int32_t, image_get_info, 0xb0, (uint32_t number, const void *data, uint32_t size, int32_t *info));
EPOC_DISPATCH_FUNCTION(int32_t, image_decode, 0xb1, (uint32_t number, const void *data, uint32_t size, void *out,
    uint32_t out_size, uint32_t stride, uint32_t format));

static uint8_t pixels[64 * 24 * 4];
/* The head, 1599 blocks of about a kilobyte, the trailer. */
static uint8_t bomb[1700 * 1024];

static uint32_t append(uint32_t at, const unsigned char *data, uint32_t size) {
    for (uint32_t i = 0; i < size; i++) {
        bomb[at + i] = data[i];
    }
    return at + size;
}

/* Copies the text to text + n; the new end. */
static uint32_t put_text(char *text, uint32_t n, const char *from) {
    for (const char *p = from; *p; p++) {
        text[n++] = *p;
    }
    return n;
}

/* Print "name: first second". */
static void print_pair(const char *name, int32_t first, int32_t second) {
    char text[40];
    char number[12];
    uint32_t n = put_text(text, 0, name);
    n = put_text(text, n, ": ");
    epoc_format_int(number, first);
    n = put_text(text, n, number);
    text[n++] = ' ';
    epoc_format_int(number, second);
    n = put_text(text, n, number);
    text[n] = 0;
    epoc_print(text);
}

static uint32_t fnv(const uint8_t *data, uint32_t size) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < size; i++) {
        h = (h ^ data[i]) * 0x01000193u;
    }
    return h;
}

static void print_line(const char *name, uint32_t format, uint32_t row, uint32_t hash) {
    char text[64];
    char number[12];
    char hex[11];
    uint32_t n = put_text(text, 0, name);
    text[n++] = ' ';
    text[n++] = (char)('0' + format);
    text[n++] = ' ';
    epoc_format_int(number, (int32_t)row);
    n = put_text(text, n, number);
    n = put_text(text, n, ": ");
    epoc_format_hex(hex, hash);
    n = put_text(text, n, hex);
    text[n] = 0;
    epoc_print(text);
}

static void decode_all(const char *name, const unsigned char *data, uint32_t size) {
    int32_t info[3] = {0, 0, 0};
    if (image_get_info(0xb0, data, size, info) != 0) {
        epoc_print("info failed");
        return;
    }
    char text[64];
    char number[12];
    uint32_t n = put_text(text, 0, name);
    text[n++] = ':';
    for (int i = 0; i < 3; i++) {
        text[n++] = ' ';
        epoc_format_int(number, info[i]);
        n = put_text(text, n, number);
    }
    text[n] = 0;
    epoc_print(text);
    const uint32_t width = (uint32_t)info[0];
    const uint32_t height = (uint32_t)info[1];
    for (uint32_t format = 0; format < 3; format++) {
        const uint32_t bpp = format == 2 ? 3 : 4;
        const uint32_t stride = width * bpp + 7;
        const int32_t result = image_decode(0xb1, data, size, pixels, (height - 1) * stride + width * bpp, stride, format);
        if (result != 0) {
            epoc_print_int("decode failed", result);
            continue;
        }
        for (uint32_t y = 0; y < height; y++) {
            print_line(name, format, y, fnv(pixels + y * stride, width * bpp));
        }
    }
}

int main(void) {
    decode_all("png", png_file, png_file_size);
    decode_all("jpeg", jpeg_file, jpeg_file_size);
    static const unsigned char unknown[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int32_t info[3] = {0, 0, 0};
    print_pair("unknown", image_get_info(0xb0, unknown, sizeof(unknown), info),
        image_decode(0xb1, unknown, sizeof(unknown), pixels, sizeof(pixels), 64, 1));

    /* The start marker, one table segment of class 0 whose sixteen counts are 255 each, the end. */
    static unsigned char tables[7 + 16 + 2] = {0xFF, 0xD8, 0xFF, 0xC4, 0x10, 0x02, 0x00};
    for (int i = 7; i < 7 + 16; i++) {
        tables[i] = 0xFF;
    }
    tables[7 + 16] = 0xFF;
    tables[7 + 16 + 1] = 0xD9;
    print_pair("tables", image_get_info(0xb0, tables, sizeof(tables), info),
        image_decode(0xb1, tables, sizeof(tables), pixels, sizeof(pixels), 64, 1));

    uint32_t size = append(0, bomb_head, bomb_head_size);
    for (uint32_t i = 0; i < bomb_repeats; i++) {
        size = append(size, bomb_block, bomb_block_size);
    }
    size = append(size, bomb_trailer, bomb_trailer_size);
    epoc_print_int("bomb", image_decode(0xb1, bomb, size, pixels, 4, 4, 1));
    return 0;
}

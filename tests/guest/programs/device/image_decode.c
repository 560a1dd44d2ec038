/* Guest image decoding of an embedded PNG and grey JPEG: the record of each, then the FNV-1a hash
 * of every row in each of the three layouts, written with a stride that leaves a gap; then data
 * of no known type, refused by both calls; then a JPEG whose Huffman table counts 4,080 symbols
 * (more than a table holds), refused by both; then a 1 x 1 PNG whose image data inflates to
 * 1.6 GB, refused as corrupt; then images whose decoding would cost far more than their bytes,
 * refused as corrupt with nothing decoded: a PNG whose CgBI chunk after its image data makes it
 * inflate raw to 1.6 GB, a grey 4096 x 4096 JPEG of 256 baseline scans of no data (minutes of
 * decoding), and a 1 x 1 GIF of a megabyte of codes that each repeat a 4,095-long string. */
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
extern const unsigned int cgbi_head_size;
extern const unsigned char cgbi_head[];
extern const unsigned int cgbi_trailer_size;
extern const unsigned char cgbi_trailer[];
extern const unsigned int cgbi_repeats;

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

/* Start of image, a table of 1s, a grey frame of 4096 x 4096, one DC and one AC Huffman table of
 * a single 16-bit code each (DC difference 0, AC coefficient of one bit), 256 scans of the whole
 * picture with no data behind them, end of image. */
static uint32_t costly_jpeg(uint8_t *out) {
    uint32_t n = 0;
    static const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    for (uint32_t i = 0; i < sizeof(start); i++) {
        out[n++] = start[i];
    }
    for (int i = 0; i < 64; i++) {
        out[n++] = 1;
    }
    static const uint8_t frame[] = {0xFF, 0xC0, 0x00, 0x0B, 8, 0x10, 0x00, 0x10, 0x00, 1, 1, 0x11, 0,
        0xFF, 0xC4, 0x00, 0x26};
    for (uint32_t i = 0; i < sizeof(frame); i++) {
        out[n++] = frame[i];
    }
    for (int table = 0; table < 2; table++) {
        out[n++] = (uint8_t)(table << 4);
        for (int length = 1; length <= 16; length++) {
            out[n++] = length == 16 ? 1 : 0;
        }
        out[n++] = (uint8_t)table;
    }
    static const uint8_t scan[] = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0};
    for (int s = 0; s < 256; s++) {
        for (uint32_t i = 0; i < sizeof(scan); i++) {
            out[n++] = scan[i];
        }
    }
    out[n++] = 0xFF;
    out[n++] = 0xD9;
    return n;
}

/* The codes of a GIF's frame, packed from the lowest bit into sub-blocks of 255 bytes. */
typedef struct gif_writer {
    uint8_t *out;
    uint32_t size;
    uint32_t block_at;
    uint32_t bits;
    uint32_t count;
    uint32_t code_size;
} gif_writer;

static void gif_byte(gif_writer *w, uint8_t byte) {
    if (w->out[w->block_at] == 255) {
        w->block_at = w->size++;
        w->out[w->block_at] = 0;
    }
    w->out[w->size++] = byte;
    w->out[w->block_at]++;
}

static void gif_code(gif_writer *w, uint32_t code) {
    w->bits |= code << w->count;
    w->count += w->code_size;
    while (w->count >= 8) {
        gif_byte(w, (uint8_t)w->bits);
        w->bits >>= 8;
        w->count -= 8;
    }
}

/* A 1 x 1 GIF of four colours whose codes (minimum size 2: clear 4, end 5) run in cycles of a
 * clear code, a first pixel, codes that each name the string just made (growing it by one, up to
 * 4,095 long) and then code 4,095 again until the table is nearly full: about `bytes` of them. */
static uint32_t costly_gif(uint8_t *out, uint32_t bytes) {
    static const uint8_t head[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2};
    gif_writer w = {out, 0, 0, 0, 0, 3};
    for (uint32_t i = 0; i < sizeof(head); i++) {
        out[w.size++] = head[i];
    }
    w.block_at = w.size++;
    out[w.block_at] = 0;
    while (w.size < bytes) {
        /* The clear code goes out at the size reached, and the sizes start again after it. */
        gif_code(&w, 4);
        w.code_size = 3;
        gif_code(&w, 0);
        uint32_t avail = 6;
        for (uint32_t code = 6; avail < 8100; code = code < 4095 ? code + 1 : 4095) {
            gif_code(&w, code);
            avail++;
            if ((avail & ((1u << w.code_size) - 1)) == 0 && avail <= 0xFFF) {
                w.code_size++;
            }
        }
    }
    gif_code(&w, 5);
    if (w.count > 0) {
        gif_byte(&w, (uint8_t)w.bits);
    }
    out[w.size++] = 0;
    out[w.size++] = 0x3B;
    return w.size;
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

    size = append(0, cgbi_head, cgbi_head_size);
    for (uint32_t i = 0; i < cgbi_repeats; i++) {
        size = append(size, bomb_block, bomb_block_size);
    }
    size = append(size, cgbi_trailer, cgbi_trailer_size);
    static uint8_t cgbi_pixels[128 * 128 * 4];
    epoc_print_int("cgbi", image_decode(0xb1, bomb, size, cgbi_pixels, sizeof(cgbi_pixels), 128 * 4, 1));

    /* The JPEG's picture goes into a chunk of its whole size, 64 MiB. */
    const uint32_t picture_bytes = 4096u * 4096u * 4u;
    const epoc_chunk_create local = {0, 0, 0, picture_bytes, (int32_t)picture_bytes, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &local);
    if (chunk <= 0) {
        epoc_print_int("chunk failed", chunk);
        return 1;
    }
    size = costly_jpeg(bomb);
    epoc_print_int("scans", image_decode(0xb1, bomb, size, (void *)epoc_chunk_base((uint32_t)chunk), picture_bytes,
        4096 * 4, 1));
    epoc_handle_close((uint32_t)chunk);

    size = costly_gif(bomb, 1u << 20);
    epoc_print_int("strings", image_decode(0xb1, bomb, size, pixels, 4, 4, 1));
    return 0;
}

/* A client of the font and bitmap server's fonts: adds the subset font placed at
 * C:\Data\subset.ttf (request 8), asks for DejaVu Sans at 16 pixels (request 35, offset mode),
 * reads the font's CBitmapFont record in "FbsSharedChunk", has 'A' rasterised (request 25) and
 * prints the glyph entry's metrics and coverage rows, read in place in the chunk. The test
 * compares them with PIL's rendering of the same glyph (fbs_font_expected.py). */
#include "fbs_font_records.h"
#include "session_client.h"

#define FBS_HANDSHAKE 0
#define FBS_NEAREST_FONT_PIXELS 35
#define FBS_RASTERIZE 25

static int16_t read16(const uint8_t *p) {
    return (int16_t)(p[0] | p[1] << 8);
}

int main(void) {
    const epoc_ptrc8 fbs_name = epoc_ptrc8_of("!Fontbitmapserver");
    const uint32_t fbs = (uint32_t)epoc_session_create(&fbs_name, 2, 0);
    /* Client build 100: records linked by offset. */
    const epoc_ipc_args connect = {{0x00640004u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(fbs, EPOC_CONNECT, &connect));
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_session_request(fbs, FBS_HANDSHAKE, &none);
    const uint8_t *shared = (const uint8_t *)fbs_open_chunk("FbsSharedChunk");
    epoc_print_int("chunk open", shared != 0);

    epoc_print_int("add font file", fbs_add_font_file(fbs, "C:\\Data\\subset.ttf"));

    font_spec spec = fbs_font_spec("DejaVu Sans", 16, 1);
    const ptrc8 spec_in = {(1u << 28) | sizeof(spec), &spec};
    font_info info = {0, 0, 0};
    ptr8 info_out = {(2u << 28), sizeof(info), &info};
    const epoc_ipc_args nearest = {{(uint32_t)&spec_in, (uint32_t)&info_out, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("nearest font", epoc_session_request(fbs, FBS_NEAREST_FONT_PIXELS, &nearest));

    const uint8_t *record = shared + info.offset;
    epoc_print_wide("font name", (const uint16_t *)(record + 8), (uint32_t)fbs_read32(record + 4) & 0xFFFFFF);
    epoc_print_int("height in twips", fbs_read32(record + 60));
    const uint32_t reference = (uint32_t)fbs_read32(record + 92);
    epoc_print_int("open font by offset", (int32_t)(reference & 1));
    const uint8_t *open = record + (int32_t)(reference & ~1u);
    epoc_print_hex("open font magic", (uint32_t)fbs_read32(open));
    epoc_print_int("design height", read16(open + 8));

    uint32_t places[2] = {0, 0};
    ptr8 places_out = {(2u << 28), sizeof(places), places};
    const epoc_ipc_args rasterize = {{info.handle, 'A', (uint32_t)&places_out, 0},
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_int, epoc_arg_des8, epoc_arg_int)};
    epoc_print_int("rasterize", epoc_session_request(fbs, FBS_RASTERIZE, &rasterize));
    const uint8_t *metrics = shared + places[0];
    const uint8_t *bitmap = shared + places[1];
    epoc_print_int("entry code", fbs_read32(metrics - 8));
    const int32_t width = read16(metrics);
    const int32_t height = read16(metrics + 2);
    epoc_print_int("glyph width", width);
    epoc_print_int("glyph height", height);
    epoc_print_int("bearing x", read16(metrics + 4));
    epoc_print_int("bearing y", read16(metrics + 6));
    epoc_print_int("advance", read16(metrics + 8));
    epoc_print_int("bitmap type", read16(metrics + 16));
    for (int32_t y = 0; y < height; y++) {
        char line[2 * 64 + 1];
        int32_t n = 0;
        for (int32_t x = 0; x < width && x < 64; x++) {
            const uint8_t v = bitmap[y * width + x];
            line[n++] = "0123456789abcdef"[v >> 4];
            line[n++] = "0123456789abcdef"[v & 15];
        }
        line[n] = 0;
        epoc_print(line);
    }
    return 0;
}

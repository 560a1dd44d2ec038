/* The bitmap font class's virtual table on an EKA1 device: the font store library stand-in
 * (programs/fbs/fntstr.cpp) lies in the ROM as an image executing in place, where the font and
 * bitmap server searches its code for two of the class's virtual functions. The program adds
 * the subset font placed at C:\Data\subset.ttf, asks for a font (EKA1 request 13: the nearest
 * font in pixels) and reads the first word of the font's record in "FbsSharedChunk", its virtual
 * table pointer. It prints that pointer, its distance from the table the library exports (none:
 * the EKA1 compiler's objects point at the table's start) and where the library's exported
 * virtual functions sit from it; the test compares the pointer with the address arm-none-eabi-nm
 * -C gives the table at the library's ROM address (fbs_vtable_expected.py). */
#include "fbs_font_records.h"
#include "session_client.h"

#define FBS_HANDSHAKE 0
#define FBS_NEAREST_FONT_PIXELS_EKA1 13
/* The object executor's chunk open by name, under every EKA1 numbering. */
#define EXECUTOR_CHUNK_OPEN_BY_NAME 2

/* The library's exports as this image imports them: each slot holds the run address. */
extern const uint32_t __imp__ZTV11CBitmapFont;
extern const uint32_t __imp__ZNK11CBitmapFont14BitmapEncodingEv;
extern const uint32_t __imp__ZNK11CBitmapFont10GlyphCountEv;

static const epoc_ipc_args none = {{0, 0, 0, 0}, 0};

/* The slot of the table that holds the function, or -1. */
static int32_t slot_of(const uint32_t *table, uint32_t function) {
    for (int32_t i = 0; i < 16; i++) {
        if (table[i] == function) {
            return i;
        }
    }
    return -1;
}

int main(void) {
    const int32_t session = epoc_session_create_eka1("Fontbitmapserver", 4);
    epoc_print_int("session made", session > 0);
    const uint32_t fbs = (uint32_t)session;
    /* Before epoc7 a client announces its version in the descriptor of argument 1. */
    static const uint8_t version[4] = {1, 0, 90, 0};
    const ptrc8 version_des = {(1u << 28) | 4, version};
    const epoc_ipc_args connect = {{0, (uint32_t)&version_des, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(fbs, EPOC_CONNECT, &connect));
    epoc_session_request(fbs, FBS_HANDSHAKE, &none);

    epoc_print_int("add font file", fbs_add_font_file(fbs, "C:\\Data\\subset.ttf"));

    font_spec spec = fbs_font_spec("DejaVu Sans", 16, 1);
    const ptrc8 spec_in = {(1u << 28) | sizeof(spec), &spec};
    font_info info = {0, 0, 0};
    ptr8 info_out = {(2u << 28), sizeof(info), &info};
    const epoc_ipc_args nearest = {{(uint32_t)&spec_in, (uint32_t)&info_out, 0, 0}, 0};
    epoc_print_int("nearest font", epoc_session_request(fbs, FBS_NEAREST_FONT_PIXELS_EKA1, &nearest));
    epoc_handle_package chunk = epoc_handle_package_make();
    const epoc_bufc16 chunk_name = epoc_bufc16_of("FbsSharedChunk");
    const epoc_executor_args open = {{(uint32_t)&chunk, (uint32_t)&chunk_name, 0, 0}};
    int32_t status = EPOC_REQUEST_PENDING;
    epoc_executor(EXECUTOR_CHUNK_OPEN_BY_NAME, &open, &status);
    epoc_print_int("chunk open", status);
    const uint32_t shared = status == 0 ? epoc_chunk_base(chunk.handle) : 0;
    if (!shared) {
        return 1;
    }

    const uint32_t vtable = *(const uint32_t *)(shared + info.offset);
    epoc_print_hex("vtable", vtable);
    epoc_print_int("past the exported table", (int32_t)(vtable - __imp__ZTV11CBitmapFont));
    const uint32_t *table = (const uint32_t *)vtable;
    epoc_print_int("BitmapEncoding slot", slot_of(table, __imp__ZNK11CBitmapFont14BitmapEncodingEv));
    epoc_print_int("GlyphCount slot", slot_of(table, __imp__ZNK11CBitmapFont10GlyphCountEv));
    return 0;
}

// Request 15: a client changes a bitmap's size. The newest layouts replace the bitmap by a new
// one that its clean chain leads to; the older ones rebuild the record and data in place. The
// old rows are copied into the new width, decoded first when the data is held compressed.

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/rle.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/fbscli.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitmap_copy_writer.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/fbs/requests/compress_queue.h"
#include "services/window/display_mode.h"

namespace ulmaro {

namespace epoc {

std::uint64_t bitmap_copy_writer::write(const void *buf, std::uint64_t size) {
    const auto *in = static_cast<const std::uint8_t *>(buf);
    std::uint64_t used = 0;
    const std::uint32_t kept = std::min(source_stride, dest_stride);
    while (used < size && row < row_limit && source_stride != 0) {
        const std::uint64_t take = std::min<std::uint64_t>(size - used, source_stride - column);
        const auto column_now = static_cast<std::uint32_t>(column);
        if (column_now < kept) {
            const std::uint64_t copied = std::min<std::uint64_t>(take, kept - column_now);
            std::memcpy(dest + std::uint64_t{dest_stride} * row + column_now, in + used, static_cast<std::size_t>(copied));
        }
        used += take;
        column += static_cast<std::int32_t>(take);
        if (static_cast<std::uint32_t>(column) == source_stride) {
            row++;
            column = 0;
        }
    }
    return used;
}

} // namespace epoc

namespace {

// Copies the rows that both sizes have from the bitmap's data into `dest`, `dest_stride` apart
// and at most `dest_rows` of them (decoded when held compressed); the bits past the old last
// pixel of a grown row become 1. The rows are read as the record describes them, since a
// client may have changed its display mode in place, but only inside the block the server gave
// the data; `dest` is the server's own new block, sized for its rows.
void copy_rows_for_resize(const epoc::bitwise_bitmap &record, const epoc::fbs_bitmap_layout &source_layout,
    std::uint8_t *dest, std::uint32_t dest_stride, std::uint32_t dest_rows) {
    const std::uint8_t *source = source_layout.data;
    if (!source || !dest) {
        return;
    }
    const std::uint32_t rows = std::min(record.header.size_pixels_y, dest_rows);
    const std::uint32_t bpp = record.header.bit_per_pixels;
    const auto obw = static_cast<std::uint32_t>(record.byte_width);
    const std::uint32_t nbw = dest_stride;
    const std::uint64_t available =
        std::min<std::uint64_t>(source_layout.capacity, record.header.bitmap_size >= record.header.header_len
                ? record.data_size()
                : 0);
    const std::uint32_t type = record.compression_type();
    if (!record.compressed_in_ram || type == 0) {
        const std::uint32_t whole_rows = obw ? static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, available / obw)) : 0;
        for (std::uint32_t r = 0; r < whole_rows; r++) {
            std::memcpy(dest + std::uint64_t{nbw} * r, source + std::uint64_t{obw} * r, std::min(obw, nbw));
        }
    } else {
        common::ro_buf_stream in(source, available);
        epoc::bitmap_copy_writer out(dest, obw, nbw, static_cast<std::int32_t>(rows));
        switch (type) {
        case 1:
            common::decompress_rle_8bpp_stream(in, out);
            break;
        case 2:
            common::decompress_rle_12bpp_stream(in, out);
            break;
        case 3:
            common::decompress_rle_16bpp_stream(in, out);
            break;
        case 4:
            common::decompress_rle_24bpp_stream(in, out);
            break;
        case 6:
            common::decompress_rle_32bpp_stream(in, out);
            break;
        default:
            LOG_ERROR(service_fbs, "Unknown compression type {} to get original data for resize", type);
            return;
        }
    }
    const std::uint32_t spare_bits = (record.header.size_pixels_x * bpp) % 32;
    if (obw < nbw && spare_bits != 0 && obw >= 4) {
        // The last word of the old row lies inside the new row, which is longer.
        const std::uint32_t word_at = (obw / 4) * 4 - 4;
        for (std::uint32_t r = 0; r < rows; r++) {
            std::uint32_t word = 0;
            std::memcpy(&word, dest + std::uint64_t{nbw} * r + word_at, 4);
            word |= 0xFFFFFFFFu << spare_bits;
            std::memcpy(dest + std::uint64_t{nbw} * r + word_at, &word, 4);
        }
    }
}

} // namespace

void fbscli::resize_bitmap(service::ipc_context *ctx) {
    fbs_server *serv = server();
    const std::uint32_t old_handle = ctx->get_argument_value<std::uint32_t>(0).value_or(0);
    fbsbitmap *bmp = final_clean(obj_table.get(old_handle));
    const std::int32_t width = ctx->get_argument_value<std::int32_t>(1).value_or(0);
    const std::int32_t height = ctx->get_argument_value<std::int32_t>(2).value_or(0);
    if (!bmp || !bmp->bitmap) {
        ctx->complete(-19);
        return;
    }
    // A record in ROM is never rewritten.
    if (!bmp->serv) {
        ctx->complete(epoc::error_access_denied);
        return;
    }
    if (width < 0 || height < 0) {
        ctx->complete(-6);
        return;
    }
    epoc::bitwise_bitmap *record = bmp->bitmap;
    const std::uint32_t reserved = std::min<std::uint32_t>(static_cast<std::uint32_t>(height) * 15 / 100, 50);
    const bool with_data = width != 0 && height != 0;

    if (serv->legacy_level() <= 1) {
        fbsbitmap_create_info info;
        info.width = width;
        info.height = height;
        info.display_mode = static_cast<std::uint32_t>(record->settings_.current_display_mode());
        fbsbitmap *made = serv->create_bitmap(info, with_data, support_current_display_mode, support_dirty_bitmaps);
        if (!made) {
            ctx->complete(-4);
            return;
        }
        if (with_data) {
            copy_rows_for_resize(*record, bmp->layout, made->layout.rows(), made->layout.byte_width,
                made->layout.height);
        }
        bmp->clean_bitmap = made;
        record->settings_.set_dirty(true);
        made->retain();
        if (ctx->get_argument_max_data_size(3) >= sizeof(bitmap_handle_info) &&
            ctx->get_argument_max_data_size(3) != ~std::uint64_t{0}) {
            if (hand_out(made, ctx, 3)) {
                obj_table.remove(old_handle);
            }
        }
        made->bitmap->offset_from_me = 0;
        if (serv->compressor) {
            serv->compressor->complete_notifies();
        }
        ctx->complete(0);
        return;
    }

    // In place: the new data first, so that a failure leaves the bitmap as it was. The rows keep
    // the record's depth (a client may have changed it in place) when it is one a bitmap can
    // have; the block is sized, and written, by that depth alone.
    const std::uint32_t record_bpp = record->header.bit_per_pixels;
    const std::uint32_t bpp = record_bpp >= 1 && record_bpp <= fbs_max_bits_per_pixel ? record_bpp
                                                                                      : bmp->layout.bits_per_pixel;
    const std::uint64_t bw = epoc::get_byte_width(static_cast<std::uint32_t>(width), bpp);
    std::uint8_t *pixels = nullptr;
    const std::uint8_t *base = nullptr;
    bool large = false;
    epoc::fbs_bitmap_layout layout = bmp->layout;
    fbsbitmap_block data_block;
    layout.data = nullptr;
    layout.capacity = 0;
    layout.compressed = false;
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height);
    layout.byte_width = static_cast<std::uint32_t>(bw);
    layout.bits_per_pixel = bpp;
    if (with_data) {
        const std::uint64_t block_size = bw * (std::uint64_t{static_cast<std::uint32_t>(height)} + 2 * reserved);
        large = serv->is_large_bitmap(bw * static_cast<std::uint32_t>(height));
        std::uint8_t *block = block_size + 40 > 0xFFFFFFFFull
            ? nullptr
            : (large ? serv->allocate_large_data(block_size) : serv->allocate_general_data(block_size));
        if (!block) {
            ctx->complete(-4);
            return;
        }
        pixels = block + std::uint64_t{reserved} * bw;
        base = large ? serv->large_chunk_base : reinterpret_cast<std::uint8_t *>(record);
        data_block.start = large ? block - serv->large_data_header_size : block;
        data_block.large = large;
        layout.data = pixels;
        layout.capacity = block_size - std::uint64_t{reserved} * bw;
        copy_rows_for_resize(*record, bmp->layout, pixels, static_cast<std::uint32_t>(bw),
            static_cast<std::uint32_t>(height));
    }
    loader::sbm_header header = record->header;
    header.bit_per_pixels = bpp;
    const std::uint32_t twips = epoc::get_twips_per_pixel(serv->get_kernel()->get_epoc_version());
    header.size_pixels_x = static_cast<std::uint32_t>(width);
    header.size_pixels_y = static_cast<std::uint32_t>(height);
    header.size_twips_x = static_cast<std::uint32_t>(width) * twips;
    header.size_twips_y = static_cast<std::uint32_t>(height) * twips;
    header.bitmap_size = static_cast<std::uint32_t>(header.header_len + bw * static_cast<std::uint32_t>(height));
    header.compression = 0;
    serv->free_bitmap_data(*bmp);
    bmp->layout = layout;
    bmp->block = data_block;
    bmp->reserved_height = reserved;
    const std::int32_t initial_mode = record->settings_.initial_display_mode();
    *record = epoc::bitwise_bitmap{};
    record->construct(header, initial_mode, pixels, base, support_current_display_mode, false,
        large ? serv->large_data_header_size : 0);
    record->post_construct(*serv);
    record->offset_from_me = (with_data && large) ? 0 : 1;
    ctx->complete(0);
}

} // namespace ulmaro

#include "services/fbs/requests/compress_queue.h"

#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/rle.h"
#include "common/stream.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/kernel_obj.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"

namespace ulmaro {

namespace {

using encoder = bool (*)(common::ro_stream &, common::wo_stream *, std::uint64_t &);

// The compression type and encoder of a depth; type 0 for a depth that is never compressed.
std::uint32_t type_for_depth(std::uint32_t bpp, encoder &encode) {
    switch (bpp) {
    case 8:
        encode = common::compress_rle_8bpp_stream;
        return 1;
    case 16:
        encode = common::compress_rle_16bpp_stream;
        return 3;
    case 24:
        encode = common::compress_rle_24bpp_stream;
        return 4;
    case 32:
        encode = common::compress_rle_32bpp_stream;
        return 6;
    default:
        encode = nullptr;
        return 0;
    }
}

bool same_request(const epoc::notify_info &a, const epoc::notify_info &b) {
    return a.sts == b.sts && a.requester == b.requester;
}

} // namespace

compress_queue::compress_queue(fbs_server *server)
    : server_(server) {}

compress_queue::~compress_queue() {
    abort();
    // Queued bitmaps were held for the worker; what is left goes back to its holders.
    while (!bitmaps.empty()) {
        fbsbitmap *bmp = bitmaps.front();
        bitmaps.pop_front();
        bmp->compress_done_notify.drop_held();
        bmp->release();
    }
    epoc::drop_held_requests(notifies_);
}

void compress_queue::run() {
    while (true) {
        {
            std::unique_lock guard(lock_);
            not_empty_.wait(guard, [this] { return stopped.load() || !signals_.empty(); });
            if (stopped.load() || signals_.empty()) {
                return;
            }
            signals_.pop_front();
        }
        not_full_.notify_one();

        // The kernel lock is tried rather than waited for: the server may be going away on a
        // thread that holds it, and then waits for this one to end.
        std::mutex &kernel_lock = server_->get_kernel()->lock();
        while (!kernel_lock.try_lock()) {
            if (stopped.load()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const std::lock_guard kernel_guard(kernel_lock, std::adopt_lock);
        if (stopped.load()) {
            return;
        }
        pending--;
        if (!bitmaps.empty()) {
            fbsbitmap *bmp = bitmaps.front();
            bitmaps.pop_front();
            compress(bmp);
            bmp->release();
        }
    }
}

void compress_queue::wake() {
    pending++;
    {
        std::unique_lock guard(lock_);
        not_full_.wait(guard, [this] { return stopped.load() || signals_.size() < signal_capacity; });
        if (!stopped.load()) {
            signals_.push_back(1);
        }
    }
    not_empty_.notify_one();
}

void compress_queue::request_compress(fbsbitmap *bmp) {
    if (bmp->bitmap && bmp->bitmap->header.compression != 0) {
        bmp->compress_done_notify.complete_held(0);
        return;
    }
    // The queue holds the bitmap, so that a client closing its handle meanwhile frees nothing
    // the worker is about to read.
    bmp->retain();
    bitmaps.push_back(bmp);
    wake();
}

void compress_queue::abort() {
    {
        const std::lock_guard guard(lock_);
        stopped = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
}

void compress_queue::compress(fbsbitmap *bmp) {
    bool compressed = false;
    const std::int32_t code = compress_now(bmp, compressed);
    bmp->compress_done_notify.complete_held(code);
    if (compressed) {
        complete_notifies();
    }
}

std::int32_t compress_queue::compress_now(fbsbitmap *bmp, bool &compressed) {
    compressed = false;
    epoc::bitwise_bitmap *record = bmp->bitmap;
    // ROM records are never written.
    if (!bmp->serv) {
        return 0;
    }
    // Compressed data is never compressed again, and a header with palette entries would get a
    // compression type nothing decodes: both stay as they are.
    if (!record || record->header.compression != 0 || record->header.palette_size != 0 || record->data_offset == 0) {
        return 0;
    }
    encoder encode = nullptr;
    const std::uint32_t type = type_for_depth(record->header.bit_per_pixels, encode);
    if (type == 0 || record->header.bitmap_size <= 40) {
        return 0;
    }
    // The record lies in a chunk the guest can write: the data is read where the server put
    // it, and its size is believed only as far as the server's block reaches.
    const std::uint8_t *source = bmp->layout.compressed ? nullptr : bmp->layout.data;
    const std::uint64_t source_size = record->header.bitmap_size - 40;
    if (!source || bmp->layout.capacity < source_size) {
        LOG_ERROR(service_fbs, "Unable to compress bitmap {}", bmp->id);
        return epoc::error_general;
    }

    std::uint64_t encoded_size = 0;
    {
        common::ro_buf_stream measure(source, source_size);
        if (!encode(measure, nullptr, encoded_size)) {
            LOG_ERROR(service_fbs, "Unable to compress bitmap {}", bmp->id);
            return epoc::error_general;
        }
    }
    if (encoded_size >= source_size || encoded_size == 0) {
        return 0;
    }

    const std::lock_guard guard(server_->server_mutex);
    fbsbitmap *target = bmp;
    if (bmp->support_dirty_bitmap) {
        fbsbitmap_create_info info;
        info.width = static_cast<std::int32_t>(record->header.size_pixels_x);
        info.height = static_cast<std::int32_t>(record->header.size_pixels_y);
        info.display_mode = static_cast<std::uint32_t>(record->display_mode());
        target = server_->create_bitmap(info, false, true, true);
        if (!target) {
            return epoc::error_no_memory;
        }
    }
    const auto drop_target = [&] {
        if (target != bmp) {
            server_->obj_container.remove(target);
        }
    };

    const bool large = server_->is_large_bitmap(encoded_size);
    std::uint8_t *block =
        large ? server_->allocate_large_data(encoded_size) : server_->allocate_general_data(encoded_size);
    if (!block) {
        drop_target();
        return epoc::error_no_memory;
    }
    {
        common::ro_buf_stream in(source, source_size);
        common::wo_buf_stream out(block, encoded_size);
        std::uint64_t written = 0;
        if (!encode(in, &out, written) || written != encoded_size) {
            LOG_ERROR(service_fbs, "Unable to compress bitmap {}", bmp->id);
            if (large) {
                server_->free_large_data(block - server_->large_data_header_size);
            } else {
                server_->free_general_data(block);
            }
            drop_target();
            return epoc::error_general;
        }
    }

    epoc::bitwise_bitmap *target_record = target->bitmap;
    // In place, the old block goes back to its allocator at every layout level; a new clean
    // bitmap leaves the old data to the clients still holding the old bitmap.
    if (target == bmp) {
        server_->free_bitmap_data(*target);
    }
    target->block.start = large ? block - server_->large_data_header_size : block;
    target->block.large = large;
    target->layout.data = block;
    target->layout.capacity = encoded_size;
    target->layout.compressed = true;
    target->reserved_height = 0;
    target_record->header.compression = type;
    target_record->compressed_in_ram = 1;
    if (large) {
        target_record->data_offset = static_cast<std::int32_t>(
            block - server_->large_chunk_base - server_->large_data_header_size);
        target_record->offset_from_me = 0;
    } else {
        target_record->data_offset =
            static_cast<std::int32_t>(block - reinterpret_cast<std::uint8_t *>(target_record));
        target_record->offset_from_me = 1;
    }
    if (server_->legacy_level() == 1) {
        target_record->settings_.set_large(large);
    }
    target_record->header.bitmap_size = static_cast<std::uint32_t>(encoded_size + 40);

    if (target != bmp) {
        target->retain();
        bmp->clean_bitmap = target;
        record->settings_.set_dirty(true);
    }
    compressed = true;
    LOG_TRACE(service_fbs, "Bitmap ID {} compressed with ratio {}%, clean bitmap ID {}", bmp->id,
        static_cast<std::int32_t>(static_cast<double>(encoded_size) / static_cast<double>(source_size) * 100.0),
        target->id);
    return 0;
}

void compress_queue::add_notify(const epoc::notify_info &info) {
    const std::lock_guard guard(notify_lock_);
    notifies_.push_back(info);
}

bool compress_queue::cancel_notify(const epoc::notify_info &info) {
    const std::lock_guard guard(notify_lock_);
    return epoc::cancel_held_request(notifies_, info.sts, info.requester, epoc::error_cancel);
}

bool compress_queue::has_notify(const epoc::notify_info &info) {
    const std::lock_guard guard(notify_lock_);
    for (const epoc::notify_info &entry : notifies_) {
        if (same_request(entry, info)) {
            return true;
        }
    }
    return false;
}

void compress_queue::complete_notifies() {
    const std::lock_guard guard(notify_lock_);
    epoc::complete_held_requests(notifies_, 0);
}

void compress_queue::do_state(kernel::state_archive &archive) {
    {
        const std::lock_guard guard(notify_lock_);
        archive.value(bitmaps);
        archive.value(notifies_);
    }
    // The worker is woken once per restored bitmap, outside the notify lock, which it takes
    // after compressing.
    if (archive.loading) {
        while (pending.load() < bitmaps.size()) {
            wake();
        }
    }
}

} // namespace ulmaro

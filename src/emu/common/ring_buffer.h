#pragma once

// A single-producer, single-consumer ring of signed 16-bit samples. The read and write counters
// run free (64 bits never wrap in practice); a counter's slot is the counter mod the capacity.
// Each counter sits on a 128-byte line of its own so that the two threads do not share one, so
// an object that embeds a ring is allocated 128-byte aligned (aligned new does it).
//
// The producer may drop everything pushed so far with `discard`: it sets a mark that the
// consumer honours on its next pop, so the read counter keeps a single writer.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ulmaro::common {

template <std::size_t Capacity>
class alignas(128) ring_buffer {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

public:
    static constexpr std::size_t capacity = Capacity;

    // Samples queued: what the consumer can pop (producer or consumer side).
    std::size_t level() const {
        const std::uint64_t write = write_counter.load(std::memory_order_acquire);
        const std::uint64_t read = std::max(read_counter.load(std::memory_order_acquire),
            discard_mark.load(std::memory_order_acquire));
        return write > read ? static_cast<std::size_t>(write - read) : 0;
    }
    std::size_t free_space() const { return Capacity - level(); }

    // Producer: copies what fits of the samples; the rest is dropped. The number copied.
    std::size_t push(const std::int16_t *samples, std::size_t count) {
        const std::uint64_t write = write_counter.load(std::memory_order_relaxed);
        const std::uint64_t read = std::max(read_counter.load(std::memory_order_acquire),
            discard_mark.load(std::memory_order_relaxed));
        const std::size_t room = Capacity - static_cast<std::size_t>(write - read);
        const std::size_t n = std::min(count, room);
        copy_in(write, samples, n);
        write_counter.store(write + n, std::memory_order_release);
        return n;
    }
    // Producer: count zero samples, as many as fit.
    std::size_t push_silence(std::size_t count) {
        const std::uint64_t write = write_counter.load(std::memory_order_relaxed);
        const std::uint64_t read = std::max(read_counter.load(std::memory_order_acquire),
            discard_mark.load(std::memory_order_relaxed));
        const std::size_t n = std::min(count, Capacity - static_cast<std::size_t>(write - read));
        const std::size_t at = static_cast<std::size_t>(write % Capacity);
        const std::size_t first = std::min(n, Capacity - at);
        std::fill_n(data + at, first, std::int16_t{0});
        std::fill_n(data, n - first, std::int16_t{0});
        write_counter.store(write + n, std::memory_order_release);
        return n;
    }

    // Consumer: copies up to count queued samples out, oldest first; the number copied.
    std::size_t pop(std::int16_t *out, std::size_t count) {
        std::uint64_t read = read_counter.load(std::memory_order_relaxed);
        const std::uint64_t mark = discard_mark.load(std::memory_order_acquire);
        if (mark > read) {
            read = mark;
        }
        const std::uint64_t write = write_counter.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, static_cast<std::size_t>(write - read));
        const std::size_t at = static_cast<std::size_t>(read % Capacity);
        const std::size_t first = std::min(n, Capacity - at);
        std::memcpy(out, data + at, first * sizeof(std::int16_t));
        std::memcpy(out + first, data, (n - first) * sizeof(std::int16_t));
        read_counter.store(read + n, std::memory_order_release);
        return n;
    }

    // Producer: everything pushed so far is dropped; the consumer skips it on its next pop.
    void discard() { discard_mark.store(write_counter.load(std::memory_order_relaxed), std::memory_order_release); }

    // Both counters to zero; only while neither side runs (the consumer is not attached).
    void reset() {
        read_counter.store(0);
        write_counter.store(0);
        discard_mark.store(0);
    }

private:
    void copy_in(std::uint64_t write, const std::int16_t *samples, std::size_t n) {
        // Nothing to copy, and an empty source may have no buffer at all.
        if (n == 0) {
            return;
        }
        const std::size_t at = static_cast<std::size_t>(write % Capacity);
        const std::size_t first = std::min(n, Capacity - at);
        std::memcpy(data + at, samples, first * sizeof(std::int16_t));
        std::memcpy(data, samples + first, (n - first) * sizeof(std::int16_t));
    }

    alignas(128) std::atomic<std::uint64_t> read_counter{0};
    alignas(128) std::atomic<std::uint64_t> write_counter{0};
    // Written by the producer, read by both: the read counter's lowest value from now on.
    std::atomic<std::uint64_t> discard_mark{0};
    alignas(128) std::int16_t data[Capacity];
};

}  // namespace ulmaro::common

// The dispatch macros the ARM and Thumb engines of soravel share. Included
// inside an engine's run function, after it defines SORAVEL_INSN_BYTES and
// SORAVEL_INSN_SHIFT (the size of its instructions and its log2) and the
// names the macros use: `R`, `cpu`, `code`, `ops`, `e`, `page`, `left`,
// `limit`, `counted`, `needs_counting`, `handlers`, `here`, `charged` and
// the label `leave`. soravel_dispatch_end.h undefines them again.
//
// No include guard: each engine includes it once, in its own function.

// Leaves with PC at `pc` after `count` instructions of this call.
#define SORAVEL_LEAVE(pc, count)                                                                                     \
    do {                                                                                                             \
        R[15] = (pc);                                                                                                \
        cpu.executed = (count);                                                                                      \
        goto leave;                                                                                                  \
    } while (0)
#define SORAVEL_EXIT_BEFORE() SORAVEL_LEAVE(here(), limit - left - charged())
// Enters the block at `e`, or leaves in front of it when it does not fit.
#define SORAVEL_ENTER()                                                                                              \
    do {                                                                                                             \
        const std::uint32_t block_ = code.remaining[static_cast<std::uint32_t>(e - ops)];                            \
        if (left < block_) [[unlikely]] {                                                                            \
            needs_counting = true;                                                                                   \
            SORAVEL_LEAVE(here(), limit - left);                                                                     \
        }                                                                                                            \
        left -= block_;                                                                                              \
        goto *handlers[e->op];                                                                                       \
    } while (0)
// Continues at address t after `done` more instructions (counted as they
// run, or with the block they end).
#define SORAVEL_GOTO(t, done)                                                                                        \
    do {                                                                                                             \
        const std::uint32_t target_ = (t);                                                                           \
        if (counted) left -= (done);                                                                                 \
        if ((target_ & ~0xFFFu) != page || (counted && left == 0)) SORAVEL_LEAVE(target_, limit - left);             \
        e = &ops[(target_ & 0xFFF) >> SORAVEL_INSN_SHIFT];                                                           \
        if (counted) goto *handlers[e->op];                                                                          \
        SORAVEL_ENTER();                                                                                             \
    } while (0)
// Continues at the record of index `i` in the page after `done` more instructions.
#define SORAVEL_JUMP(i, done)                                                                                        \
    do {                                                                                                             \
        const std::uint32_t index_ = (i);                                                                            \
        if (counted) {                                                                                               \
            left -= (done);                                                                                          \
            if (left == 0) SORAVEL_LEAVE(page + SORAVEL_INSN_BYTES * index_, limit);                                 \
        }                                                                                                            \
        e = &ops[index_];                                                                                            \
        if (counted) goto *handlers[e->op];                                                                          \
        SORAVEL_ENTER();                                                                                             \
    } while (0)
// Moves on by `k` instructions inside a block: no fused operation reaches
// past the entry after the page's last, which leaves for the next page itself.
#define SORAVEL_ADVANCE(k)                                                                                           \
    do {                                                                                                             \
        if (counted) {                                                                                               \
            left -= (k);                                                                                             \
            if (left == 0) SORAVEL_LEAVE(here() + SORAVEL_INSN_BYTES * (k), limit);                                  \
        }                                                                                                            \
        e += (k);                                                                                                    \
        goto *handlers[e->op];                                                                                       \
    } while (0)
// Moves on by `k` instructions past the end of a block.
#define SORAVEL_ADVANCE_ENTER(k)                                                                                     \
    do {                                                                                                             \
        if (counted) SORAVEL_ADVANCE(k);                                                                             \
        e += (k);                                                                                                    \
        SORAVEL_ENTER();                                                                                             \
    } while (0)

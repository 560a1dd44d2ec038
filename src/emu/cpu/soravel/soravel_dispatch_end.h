// Undefines the dispatch macros of soravel_dispatch.h at the end of an
// engine's run function.

#undef SORAVEL_LEAVE
#undef SORAVEL_EXIT_BEFORE
#undef SORAVEL_ENTER
#undef SORAVEL_GOTO
#undef SORAVEL_JUMP
#undef SORAVEL_ADVANCE
#undef SORAVEL_ADVANCE_ENTER
#undef SORAVEL_INSN_BYTES
#undef SORAVEL_INSN_SHIFT

/* Layout of guest images written as E32 files: code from 0x8000, data from
   0x400000. The stubs and slots of the generated import file come last in the
   code, so that the slot table follows the text. */
SECTIONS
{
    . = 0x8000;
    .text : { *(.text.start) *(.text .text.*) *(.rodata .rodata.*) *(.glue_7 .glue_7t .vfp11_veneer .v4_bx) }
    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) }
    .e32_imports : { KEEP(*(.e32_imports)) }
    . = 0x400000;
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.* COMMON) }
    .ulmaro.imports 0 : { KEEP(*(.ulmaro.imports)) }
    .ulmaro.exports 0 : { KEEP(*(.ulmaro.exports)) }
    .ulmaro.uids 0 : { KEEP(*(.ulmaro.uids)) }
    .ulmaro.xip 0 : { KEEP(*(.ulmaro.xip)) }
    .ulmaro.capabilities 0 : { KEEP(*(.ulmaro.capabilities)) }
    /DISCARD/ : { *(.comment) *(.ARM.attributes) *(.note*) }
}

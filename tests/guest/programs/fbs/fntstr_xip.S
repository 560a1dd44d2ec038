@ Asks the device generator to put the font store library into the ROM as an image executing in
@ place, its header at the linear address the build gives.
    .section .ulmaro.xip, "", %progbits
    .word FNTSTR_ROM_ADDRESS

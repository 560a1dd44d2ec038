# The CPU test suite: every program is built for ARM and for Thumb, and runs on
# our bare-machine runner beside qemu-arm, which must agree on everything.
set(ULMARO_GUEST_SUITE_SOURCES
  arith_flags shifts loadstore multiply media exclusive vfp calls memloop
  crc32 sort matrix format dotprod exit_status bss bignum mandel_fixed mandel_double string16)
set(ULMARO_GUEST_SUITE "")
foreach(program IN LISTS ULMARO_GUEST_SUITE_SOURCES)
  foreach(mode arm thumb)
    ulmaro_guest_program(${program}_${mode} ${mode} ${program}.c)
    list(APPEND ULMARO_GUEST_SUITE ${program}_${mode})
  endforeach()
endforeach()

# Longer runs of the compute workloads, for the benchmark only; the string
# routines are Thumb code, as the platform's libraries are.
foreach(program bench_crc32 bench_sort bench_dotprod bench_bignum bench_mandel_fixed bench_mandel_double)
  ulmaro_guest_program(${program} arm ${program}.c)
endforeach()
ulmaro_guest_program(bench_string16 thumb bench_string16.c)
# The compute mix, in both instruction sets.
ulmaro_guest_program(bench_mix arm bench_mix.c)
ulmaro_guest_program(bench_mix_thumb thumb bench_mix.c)

# ulmaro_guest_compare_test(<program> <backend> [NAME <label>] [RUNNER_ARGS <args>...]):
# guest.<label>.<program> (label defaults to the backend) runs guest/<program>.elf with
# `ulmaro-guest-run --cpu <backend> <args>` and under qemu-arm.
function(ulmaro_guest_compare_test program backend)
  cmake_parse_arguments(ARG "" "NAME" "RUNNER_ARGS" ${ARGN})
  set(label ${backend})
  if(ARG_NAME)
    set(label ${ARG_NAME})
  endif()
  set(runner_args "")
  foreach(arg IN LISTS ARG_RUNNER_ARGS)
    list(APPEND runner_args "--runner-arg=${arg}")
  endforeach()
  # Output lines a backend changes on purpose are named in its deviations file.
  set(deviations ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../deviations/${backend}.txt)
  if(EXISTS ${deviations})
    list(APPEND runner_args --deviations ${deviations})
  endif()
  add_test(NAME guest.${label}.${program}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../compare_runs.py
      --runner $<TARGET_FILE:ulmaro-guest-run> --cpu ${backend} ${runner_args} --qemu ${QEMU_ARM}
      ${GUEST_DIR}/${program}.elf)
  set_tests_properties(guest.${label}.${program} PROPERTIES LABELS "guest;${backend}" TIMEOUT 300)
endfunction()

# ulmaro_guest_suite_tests(<backend> [NAME <label>] [RUNNER_ARGS <args>...]): the whole suite.
function(ulmaro_guest_suite_tests backend)
  foreach(program IN LISTS ULMARO_GUEST_SUITE)
    ulmaro_guest_compare_test(${program} ${backend} ${ARGN})
  endforeach()
endfunction()

# Programs that end in a fault, for the runner's error path.
foreach(program fault_undefined fault_access fault_code_write fault_syscall fault_loop)
  ulmaro_guest_program(${program} arm ${program}.c)
endforeach()
ulmaro_guest_program(fault_undefined_thumb thumb fault_undefined.c)
# Coprocessor accesses no coprocessor of the emulated CPU serves, with the
# disassembly the runner names each by.
set(ULMARO_GUEST_COPROCESSOR_FAULTS
  "cdp|cdp p0, #0, c0, c0, c0, #0" "cdp2|cdp2 p0, #0, c0, c0, c0, #0" "cp15|mrc p15, #0, r0, c1, c0, #0"
  "ldc|ldc p4, c0, \\[r0\\]" "mcr|mcr p7, #0, r0, c0, c0, #0" "mrc|mrc p7, #0, r0, c0, c0, #0"
  "mrrc|mrrc p3, #0, r0, r1, c0")
foreach(fault IN LISTS ULMARO_GUEST_COPROCESSOR_FAULTS)
  string(REGEX REPLACE "\\|.*" "" name "${fault}")
  ulmaro_guest_program(fault_cp_${name} arm fault_cp_${name}.c)
endforeach()

# ulmaro_guest_fault_test(<name> <backend> <program> <status> <stderr regex> <stdout> [runner args...])
function(ulmaro_guest_fault_test name backend program status stderr stdout)
  add_test(NAME guest.${backend}.${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../expect_failure.py
      --status ${status} --stderr ${stderr} "--stdout=${stdout}"
      -- $<TARGET_FILE:ulmaro-guest-run> --cpu ${backend} ${ARGN} ${GUEST_DIR}/${program}.elf)
  set_tests_properties(guest.${backend}.${name} PROPERTIES LABELS "guest;${backend}" TIMEOUT 60)
endfunction()

# ulmaro_guest_fault_tests(<backend>): every fault names the PC and the instruction.
function(ulmaro_guest_fault_tests backend)
  ulmaro_guest_fault_test(fault_undefined ${backend} fault_undefined 132
    "undefined instruction at pc 0x004[0-9a-f]+: udf" "before\\n")
  ulmaro_guest_fault_test(fault_undefined_thumb ${backend} fault_undefined_thumb 132
    "undefined instruction at pc 0x004[0-9a-f]+: " "before\\n")
  ulmaro_guest_fault_test(fault_access ${backend} fault_access 139
    "access fault reading 0x00000010 at pc 0x004[0-9a-f]+: ldr" "before\\n")
  ulmaro_guest_fault_test(fault_code_write ${backend} fault_code_write 139
    "access fault writing 0x004[0-9a-f]+ at pc 0x004[0-9a-f]+: str" "")
  ulmaro_guest_fault_test(fault_syscall ${backend} fault_syscall 159
    "unsupported system call 20 at pc 0x004[0-9a-f]+: svc #0" "")
  ulmaro_guest_fault_test(fault_loop ${backend} fault_loop 139
    "access fault reading 0x00000010 at pc 0x004[0-9a-f]+: ldr" "pass\\npass\\npass\\n")
  foreach(fault IN LISTS ULMARO_GUEST_COPROCESSOR_FAULTS)
    string(REGEX REPLACE "\\|.*" "" name "${fault}")
    string(REGEX REPLACE "^[^|]*\\|" "" text "${fault}")
    ulmaro_guest_fault_test(fault_cp_${name} ${backend} fault_cp_${name} 132
      "undefined instruction at pc 0x004[0-9a-f]+: ${text}$" "before\\n")
  endforeach()
endfunction()

# The recompiler's write protection without the fastmem view: the page table
# leaves code out and the MMU refuses the write.
ulmaro_guest_fault_test(fault_code_write_page_table dynarmic fault_code_write 139
  "access fault writing 0x004[0-9a-f]+ at pc 0x004[0-9a-f]+: str" "" --no-fastmem)
# Through the page table a faulting load runs on to the block's end, where
# the thread's further system calls must go unserved.
ulmaro_guest_fault_test(fault_loop_page_table dynarmic fault_loop 139
  "access fault reading 0x00000010 at pc 0x004[0-9a-f]+: ldr" "pass\\npass\\npass\\n" --no-fastmem)

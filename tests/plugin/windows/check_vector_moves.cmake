# Fails when the Windows DLL holds a move instruction that requires a 32- or
# 64-byte aligned memory operand (vmovaps, vmovapd, vmovdqa, vmovdqa32/64, the
# non-temporal stores). Windows x64 aligns the stack to 16 bytes only and GCC
# does not realign it for wider vectors, so such a move on a stack slot faults
# when the AVX2 or AVX-512 kernels run. The build's assembler option
# -muse-unaligned-vector-move rewrites them; this check keeps it that way.
#   cmake -DOBJDUMP=<objdump> -DBINARY=<dll> -P check_vector_moves.cmake
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "no binary at ${BINARY}")
endif()
# The disassembly runs to hundreds of megabytes: grep reads it, not CMake.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${BINARY}
  COMMAND grep -E "\tvmov[a-z0-9]*[ \t].*%[yz]mm[0-9]+"
  OUTPUT_VARIABLE wide_moves RESULT_VARIABLE status)
# Sanity: a build of the kernels has wide moves of some kind.
if(NOT wide_moves MATCHES "vmov")
  message(FATAL_ERROR "no 256/512-bit moves at all in the disassembly of ${BINARY} (${status})")
endif()
# Lines like "  1234:\tvmovaps %ymm0,0x20(%rsp)": an aligned move with a
# 256- or 512-bit register and a memory operand.
string(REGEX MATCHALL
  "[^\n]*\t(vmovaps|vmovapd|vmovdqa|vmovdqa32|vmovdqa64|vmovntps|vmovntpd|vmovntdq|vmovntdqa)[ \t]+[^\n]*%[yz]mm[0-9]+[^\n]*\\([^\n]*"
  aligned "${wide_moves}")
list(LENGTH aligned count)
if(count GREATER 0)
  list(SUBLIST aligned 0 10 shown)
  list(JOIN shown "\n" shown)
  message(FATAL_ERROR "${count} aligned 256/512-bit moves with a memory operand in ${BINARY}, for example:\n${shown}")
endif()
message(STATUS "No aligned 256/512-bit vector moves with a memory operand in ${BINARY}")

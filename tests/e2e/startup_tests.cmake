# Start-up checks beyond single transcripts (included from tests/CMakeLists.txt).

# The configuration script beside the executable, found through its own path.
foreach(isa ${SKARVEL_ISAS})
  set(flag avx2)
  if(isa STREQUAL avx512)
    set(flag avx512f)
  endif()
  add_test(NAME e2e_${isa}_config_script
           COMMAND bash ${CPU_GATE} ${flag} bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/config_script_test.sh
                   $<TARGET_FILE:skarvel_${isa}> ${isa})
  set_tests_properties(e2e_${isa}_config_script PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS e2e)
endforeach()

# The processor test on emulated processors that lack what a program needs: the
# start-up error line and status 1, never an illegal instruction. Skipped (77)
# without qemu-user.
set(NO_AVX_TEST ${CMAKE_CURRENT_SOURCE_DIR}/e2e/no_avx_test.sh)
add_test(NAME startup_refuses_no_avx_avx2
         COMMAND bash ${NO_AVX_TEST} $<TARGET_FILE:skarvel_avx2> Westmere "Error: AVX-compatible CPU is required.")
add_test(NAME startup_refuses_no_avx2_avx2
         COMMAND bash ${NO_AVX_TEST} $<TARGET_FILE:skarvel_avx2> SandyBridge "Error: AVX2-compatible CPU is required.")
set(no_avx_tests startup_refuses_no_avx_avx2 startup_refuses_no_avx2_avx2)
if(TARGET skarvel_avx512)
  add_test(NAME startup_refuses_no_avx_avx512
           COMMAND bash ${NO_AVX_TEST} $<TARGET_FILE:skarvel_avx512> Westmere "Error: AVX-compatible CPU is required.")
  add_test(NAME startup_refuses_no_avx512_avx512
           COMMAND bash ${NO_AVX_TEST} $<TARGET_FILE:skarvel_avx512> Haswell "Error: AVX-512-compatible CPU is required.")
  list(APPEND no_avx_tests startup_refuses_no_avx_avx512 startup_refuses_no_avx512_avx512)
endif()
set_tests_properties(${no_avx_tests} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS e2e)

# Ending the process while a solver thread runs: at the end of input and through exit.
foreach(isa ${SKARVEL_ISAS})
  set(flag avx2)
  if(isa STREQUAL avx512)
    set(flag avx512f)
  endif()
  add_test(NAME e2e_${isa}_exit_while_solving
           COMMAND bash ${CPU_GATE} ${flag} bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/exit_while_solving_test.sh
                   $<TARGET_FILE:skarvel_${isa}>)
  set_tests_properties(e2e_${isa}_exit_while_solving PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS e2e)
endforeach()

# Per-instruction-set builds of the one source tree.
#
# Sources whose file name ends in "_baseline.cpp" run before the processor test
# (start-up, processor identification): they are compiled without AVX flags so an
# unsupported processor gets the start-up error line instead of an illegal
# instruction. Everything else is compiled for the program's instruction set, so
# code outside the baseline files must not need dynamic static initialisation.
#
# The AVX-512 program relies on AVX-512F only, the one AVX-512 feature start-up tests.

set(SKARVEL_ISA_FLAGS_avx2 -mavx -mavx2 -mpopcnt)
set(SKARVEL_ISA_FLAGS_avx512 -mavx -mavx2 -mpopcnt -mavx512f)
set(SKARVEL_ISA_VALUE_avx2 0)
set(SKARVEL_ISA_VALUE_avx512 1)

# Include paths, definitions and libraries every piece of one program shares.
function(skarvel_use_deps target isa)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${ASIO_INCLUDE_DIR}
                             ${TCLAP_INCLUDE_DIR} ${NUMA_INCLUDE_DIR})
  target_compile_definitions(${target} PUBLIC ASIO_STANDALONE SKARVEL_AVX512=${SKARVEL_ISA_VALUE_${isa}})
  target_link_libraries(${target} PUBLIC OpenMP::OpenMP_CXX Threads::Threads PkgConfig::ZSTD
                        TBB::tbbmalloc ${NUMA_LIBRARY})
endfunction()

# skarvel_core_<isa>: the whole system but main(), for one instruction set.
function(skarvel_add_core isa)
  set(baseline ${SKARVEL_SOURCES})
  list(FILTER baseline INCLUDE REGEX "_baseline\\.cpp$")
  set(tuned ${SKARVEL_SOURCES})
  list(FILTER tuned EXCLUDE REGEX "_baseline\\.cpp$")

  add_library(skarvel_core_${isa} STATIC ${tuned})
  if(baseline)
    add_library(skarvel_baseline_${isa} OBJECT ${baseline})
    skarvel_use_deps(skarvel_baseline_${isa} ${isa})
    target_sources(skarvel_core_${isa} PRIVATE $<TARGET_OBJECTS:skarvel_baseline_${isa}>)
  endif()
  skarvel_use_deps(skarvel_core_${isa} ${isa})
  target_compile_options(skarvel_core_${isa} PRIVATE ${SKARVEL_ISA_FLAGS_${isa}})
endfunction()

# Compiles a target's own sources for the instruction set of <isa>.
function(skarvel_tune target isa)
  target_compile_options(${target} PRIVATE ${SKARVEL_ISA_FLAGS_${isa}})
endfunction()

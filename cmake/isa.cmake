# Per-instruction-set builds of the one source tree.
#
# Every subsystem folder becomes one static library per program,
# skarvel_<folder>_<isa>, compiled for that program's instruction set.
#
# Sources whose file name ends in "_baseline.cpp" run before the processor test
# (start-up, processor identification): they are compiled without AVX flags so an
# unsupported processor gets the start-up error line instead of an illegal
# instruction. Everything else is compiled for the program's instruction set, so
# code outside the baseline files must not need dynamic static initialisation.
#
# The AVX-512 program relies on AVX-512F only, the one AVX-512 feature start-up tests.

set(SKARVEL_ISAS avx2)
if(SKARVEL_AVX512)
  list(APPEND SKARVEL_ISAS avx512)
endif()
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

# skarvel_add_subsystem(<folder> DEPENDS <folders>...): the folder's library for every program.
function(skarvel_add_subsystem dir)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  set(baseline ${sources})
  list(FILTER baseline INCLUDE REGEX "_baseline\\.cpp$")
  set(tuned ${sources})
  list(FILTER tuned EXCLUDE REGEX "_baseline\\.cpp$")
  foreach(isa ${SKARVEL_ISAS})
    set(lib skarvel_${dir}_${isa})
    if(NOT sources)
      add_library(${lib} INTERFACE)
      target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR})
      foreach(dep ${ARG_DEPENDS})
        target_link_libraries(${lib} INTERFACE skarvel_${dep}_${isa})
      endforeach()
      continue()
    endif()
    add_library(${lib} STATIC ${tuned})
    skarvel_use_deps(${lib} ${isa})
    target_compile_options(${lib} PRIVATE ${SKARVEL_ISA_FLAGS_${isa}})
    # The solver's layers at -O3 (their plain loops vectorized); the front end, the
    # tests and the sanitizer builds stay at the quicker-to-build default.
    if(dir MATCHES "^(cards|eval|storage|engine)$" AND CMAKE_BUILD_TYPE STREQUAL "Release"
       AND NOT SKARVEL_SANITIZE AND NOT SKARVEL_TSAN AND NOT SKARVEL_FUZZ)
      target_compile_options(${lib} PRIVATE -O3)
    endif()
    if(baseline)
      add_library(${lib}_baseline OBJECT ${baseline})
      skarvel_use_deps(${lib}_baseline ${isa})
      target_sources(${lib} PRIVATE $<TARGET_OBJECTS:${lib}_baseline>)
    endif()
    foreach(dep ${ARG_DEPENDS})
      target_link_libraries(${lib} PUBLIC skarvel_${dep}_${isa})
    endforeach()
  endforeach()
endfunction()

# Compiles a target's own sources for the instruction set of <isa>.
function(skarvel_tune target isa)
  target_compile_options(${target} PRIVATE ${SKARVEL_ISA_FLAGS_${isa}})
endfunction()

# Per-instruction-set builds of the one source tree.
#
# Every subsystem folder becomes one static library per program,
# skarvel_<folder>_<isa>, compiled for that program's instruction set.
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

# Code that runs before the processor test of start-up is compiled without AVX
# flags, so that an unsupported processor gets the start-up error line instead of
# an illegal instruction. That code lives in folders of its own, compiled whole
# without the flags:
#   apps/              main() (apps/CMakeLists.txt);
#   frontend/startup/  main's body with the processor test, processor
#                      identification, and the command-line options (the option
#                      library's headers bring a static initialiser, run before main);
#   net/tcp/           the Asio code: frames, the command server, worker connections
#                      (Asio's headers bring static initialisers).
# Everything else is compiled for the program's instruction set, so it must not
# need dynamic static initialisation beyond registering a destructor (a refused
# processor ends the program without static destructors). The headers of Asio and
# the option library are included only from these folders: an inline function or
# template compiled into both kinds of object exists twice, and the linker may keep
# the AVX copy for the code that runs before the processor test.
set(SKARVEL_BASELINE_FOLDERS frontend/startup net/tcp)

# Include paths, definitions and libraries every piece of one program shares.
function(skarvel_use_deps target isa)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${ASIO_INCLUDE_DIR}
                             ${TCLAP_INCLUDE_DIR} ${NUMA_INCLUDE_DIR})
  target_compile_definitions(${target} PUBLIC ASIO_STANDALONE SKARVEL_AVX512=${SKARVEL_ISA_VALUE_${isa}})
  target_link_libraries(${target} PUBLIC OpenMP::OpenMP_CXX Threads::Threads PkgConfig::ZSTD PkgConfig::XXHASH
                        TBB::tbbmalloc ${NUMA_LIBRARY})
endfunction()

# skarvel_add_subsystem(<folder> DEPENDS <folders>...): the folder's library for every program.
function(skarvel_add_subsystem dir)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  set(baseline "")
  set(tuned "")
  foreach(source ${sources})
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${source})
    get_filename_component(folder ${path} DIRECTORY)
    if(folder IN_LIST SKARVEL_BASELINE_FOLDERS)
      list(APPEND baseline ${source})
    else()
      list(APPEND tuned ${source})
    endif()
  endforeach()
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

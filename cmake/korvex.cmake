# Build conventions shared by the cross tree (32-bit Windows, run under Wine) and the
# native tree (host compiler; pure code only, for sanitizers, fuzzing and benchmarks).
#
# Engine folders register their sources with korvex_sources(PURE|WIN32|HOST files...):
#   PURE   code that touches no Windows API; built in both trees
#   WIN32  platform back-ends and everything that needs <windows.h>; cross tree only
#   HOST   native stand-ins for what pure code needs of the platform; native tree only
# Tests register with korvex_test(); benchmarks with korvex_bench().

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(KORVEX_CROSS ON)
else()
  set(KORVEX_CROSS OFF)
endif()

# ON: AddressSanitizer and UBSan; thread: ThreadSanitizer (the thread tree builds and
# runs only the tests marked THREADS); OFF: uninstrumented (benchmarks).
set(KORVEX_SANITIZE ON CACHE STRING "native tree: ON (AddressSanitizer and UBSan), thread (ThreadSanitizer) or OFF")
option(KORVEX_FUZZ "native tree: build libFuzzer targets (clang)" OFF)
set(KORVEX_DEPS_DIR "" CACHE PATH "prefix of the cross-built third-party libraries")

set(KORVEX_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(KORVEX_ROOT ${KORVEX_ROOT} ABSOLUTE)

# Our own code: warnings on. Third-party code added below gets none of this.
set(KORVEX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(KORVEX_CROSS)
  # Direct3D 9 drops the x87 unit to single precision; SSE maths stays exact.
  add_compile_options(-msse2 -mfpmath=sse)
  # The 64-bit Windows calling convention keeps the stack 16-byte aligned and GCC does not
  # realign it for 32-byte vector spills (the AVX2 fast paths): the assembler turns every
  # aligned vector move into an unaligned one, which costs nothing on aligned data
  # (binutils 2.38 and later). The 32-bit compiler realigns such frames by itself.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    add_compile_options(-Wa,-muse-unaligned-vector-move)
  endif()
  # Sources are UTF-8; the system's own Japanese texts reach the binary as CP932 bytes.
  set(KORVEX_CHARSET_FLAGS -finput-charset=UTF-8 -fexec-charset=CP932)
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 DIRECTINPUT_VERSION=0x0800 DIRECTSOUND_VERSION=0x0900)
  if(NOT KORVEX_DEPS_DIR)
    message(FATAL_ERROR "KORVEX_DEPS_DIR must name the cross-built library prefix (tools/setup/build-deps.sh)")
  endif()
  # Tests run under Wine when this machine can run the tree's architecture; the
  # other architecture's tree is built (compiled and linked) but not run here, unless
  # its tests are registered for a machine that can (tools/vm's guest runs this tree).
  option(KORVEX_TESTS_RUN_ELSEWHERE "cross tree: register the tests even where Wine here cannot run them" OFF)
  execute_process(COMMAND ${KORVEX_ROOT}/tools/wine/arch.sh OUTPUT_VARIABLE _wine_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_wine_arch STREQUAL CMAKE_SYSTEM_PROCESSOR OR KORVEX_TESTS_RUN_ELSEWHERE)
    set(KORVEX_RUN_TESTS ON)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEX_ROOT}/tools/wine/run.sh)
  else()
    set(KORVEX_RUN_TESTS OFF)
    message(STATUS "Wine here runs ${_wine_arch} programs: this ${CMAKE_SYSTEM_PROCESSOR} tree is built, not run")
  endif()
else()
  set(KORVEX_CHARSET_FLAGS -finput-charset=UTF-8)
  set(KORVEX_RUN_TESTS ON)
  # The host trees link some hundred sanitized programs: LLVM's linker does each in a
  # quarter of the system linker's time.
  find_program(KORVEX_LLD NAMES ld.lld)
  if(KORVEX_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  if(KORVEX_SANITIZE STREQUAL "thread")
    set(KORVEX_THREAD_TREE ON)
    if(KORVEX_FUZZ)
      message(FATAL_ERROR "the ThreadSanitizer tree builds no fuzzers (-DKORVEX_FUZZ=OFF)")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(KORVEX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# --- third-party libraries -------------------------------------------------------
if(KORVEX_CROSS)
  set(_lib ${KORVEX_DEPS_DIR}/lib)
  foreach(_l png jpeg ogg vorbis vorbisfile vorbisenc theoradec theoraenc theora
             BulletDynamics BulletCollision LinearMath)
    add_library(kv3p_${_l} STATIC IMPORTED GLOBAL)
    set_target_properties(kv3p_${_l} PROPERTIES IMPORTED_LOCATION ${_lib}/lib${_l}.a
      INTERFACE_INCLUDE_DIRECTORIES ${KORVEX_DEPS_DIR}/include)
  endforeach()
  set_target_properties(kv3p_BulletDynamics kv3p_BulletCollision kv3p_LinearMath PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${KORVEX_DEPS_DIR}/include;${KORVEX_DEPS_DIR}/include/bullet")
  add_library(kv3p_z STATIC IMPORTED GLOBAL)
  set_target_properties(kv3p_z PROPERTIES IMPORTED_LOCATION ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
  target_link_libraries(kv3p_png INTERFACE kv3p_z)
  target_link_libraries(kv3p_vorbisfile INTERFACE kv3p_vorbis kv3p_ogg)
  target_link_libraries(kv3p_vorbisenc INTERFACE kv3p_vorbis kv3p_ogg)
  target_link_libraries(kv3p_vorbis INTERFACE kv3p_ogg)
  target_link_libraries(kv3p_theoradec INTERFACE kv3p_ogg)
  target_link_libraries(kv3p_theoraenc INTERFACE kv3p_theoradec kv3p_ogg)
  target_link_libraries(kv3p_BulletDynamics INTERFACE kv3p_BulletCollision kv3p_LinearMath)
  target_link_libraries(kv3p_BulletCollision INTERFACE kv3p_LinearMath)
  set(KORVEX_IMAGE_LIBS kv3p_png kv3p_jpeg)
  set(KORVEX_PHYSICS_LIBS kv3p_BulletDynamics)
else()
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  set(KORVEX_IMAGE_LIBS PNG::PNG JPEG::JPEG)
  # The physics library as the system packages it (its flags carry the precision it was built with).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KV_BULLET REQUIRED IMPORTED_TARGET GLOBAL bullet)
  set(KORVEX_PHYSICS_LIBS PkgConfig::KV_BULLET)
endif()

# The Windows trees build the tests' own code at the debugging level of optimisation
# with line tables only: it is the larger part of their build, and what it exercises, the
# engine, keeps the product's flags.
function(korvex_test_code_flags target)
  if(KORVEX_CROSS)
    target_compile_options(${target} PRIVATE -Og -g1)
  endif()
endfunction()

# What nearly every test file includes, parsed once per tree into one precompiled
# header that each test program reuses: parsing it was a large share of each file's build.
set(KORVEX_TEST_PCH <gtest/gtest.h> <vector> <string> <cstring> <cstdio> <cstdlib> <cstdint>
  <algorithm> <functional> <thread> <atomic> <chrono> <cmath>)
function(korvex_test_pch target)
  if(NOT TARGET korvex_test_pch)
    add_library(korvex_test_pch OBJECT ${KORVEX_ROOT}/tests/support/test_pch.cpp)
    korvex_target_defaults(korvex_test_pch)
    korvex_test_code_flags(korvex_test_pch)
    target_link_libraries(korvex_test_pch PRIVATE korvex gtest)
    target_precompile_headers(korvex_test_pch PRIVATE ${KORVEX_TEST_PCH})
  endif()
  target_precompile_headers(${target} REUSE_FROM korvex_test_pch)
endfunction()

# GoogleTest from Debian's source package, built with the tree's own compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
korvex_test_code_flags(gtest)

# --- engine sources ----------------------------------------------------------------
define_property(GLOBAL PROPERTY KORVEX_PURE_SOURCES BRIEF_DOCS "pure engine sources" FULL_DOCS "-")
define_property(GLOBAL PROPERTY KORVEX_WIN32_SOURCES BRIEF_DOCS "Windows engine sources" FULL_DOCS "-")
define_property(GLOBAL PROPERTY KORVEX_HOST_SOURCES BRIEF_DOCS "native stand-ins" FULL_DOCS "-")

function(korvex_sources kind)
  set(_abs)
  foreach(_f ${ARGN})
    get_filename_component(_p ${_f} ABSOLUTE)
    list(APPEND _abs ${_p})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KORVEX_${kind}_SOURCES ${_abs})
endfunction()

function(korvex_target_defaults target)
  target_compile_options(${target} PRIVATE ${KORVEX_WARNINGS} ${KORVEX_CHARSET_FLAGS})
  target_include_directories(${target} PRIVATE ${KORVEX_ROOT})
endfunction()

# korvex_strip_debug(target): the executable runs without its debug sections, which
# Windows copies into every running copy's private memory. They are kept beside it in
# <file>.debug, which the executable names, so a debugger still finds the symbols.
function(korvex_strip_debug target)
  if(WIN32 AND CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
              $<TARGET_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()

# The engine: `korvex` in both trees (pure part only in the native tree).
function(korvex_finish_engine)
  get_property(_pure GLOBAL PROPERTY KORVEX_PURE_SOURCES)
  get_property(_win GLOBAL PROPERTY KORVEX_WIN32_SOURCES)
  get_property(_host GLOBAL PROPERTY KORVEX_HOST_SOURCES)
  if(KORVEX_CROSS)
    add_library(korvex STATIC ${_pure} ${_win})
    target_link_libraries(korvex PUBLIC ${KORVEX_IMAGE_LIBS} kv3p_vorbisfile kv3p_theoradec ${KORVEX_PHYSICS_LIBS}
      ole32 oleaut32 uuid gdi32 user32 kernel32 shell32 winmm dxguid)
  else()
    add_library(korvex STATIC ${_pure} ${_host})
    target_link_libraries(korvex PUBLIC ${KORVEX_IMAGE_LIBS} ${KORVEX_PHYSICS_LIBS} pthread)
    if(KORVEX_FUZZ)
      # Coverage feedback for the fuzz targets reaches into the engine's own code.
      target_compile_options(korvex PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endif()
  korvex_target_defaults(korvex)
  target_include_directories(korvex PUBLIC ${KORVEX_ROOT})
  # Sources generated at build time (the built-in shader archive).
  if(TARGET korvex_shader_blob)
    add_dependencies(korvex korvex_shader_blob)
  endif()
endfunction()

# korvex_built_here(out native wine [threads]): whether a target marked for the native
# trees and/or the cross tree is built in this tree; the thread tree builds only native
# targets also marked for it.
function(korvex_built_here out native wine)
  set(_threads OFF)
  if(ARGC GREATER 3)
    set(_threads "${ARGV3}")
  endif()
  if(KORVEX_CROSS)
    set(${out} ${wine} PARENT_SCOPE)
  elseif(KORVEX_THREAD_TREE AND NOT _threads)
    set(${out} OFF PARENT_SCOPE)
  else()
    set(${out} ${native} PARENT_SCOPE)
  endif()
endfunction()

# korvex_lock_resources(display sound entries...): entries that need the X display or the
# PulseAudio sink run one at a time with the others that need it.
function(korvex_lock_resources display sound)
  set(_locks)
  if(display)
    list(APPEND _locks display)
  endif()
  if(sound)
    list(APPEND _locks sink)
  endif()
  if(_locks)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK "${_locks}")
  endif()
endfunction()

# korvex_test(NAME n SOURCES ... [WINE] [NATIVE] [THREADS] [DISPLAY] [SOUND] [SERIAL] [TIMEOUT s]
#             [LIBS ...] [MAY_SKIP pattern...])
#   WINE    built in the cross tree and run under Wine
#   NATIVE  built in the native tree (sanitizers)
#   THREADS with NATIVE: also built in the ThreadSanitizer tree (entry tsan.n), which
#           builds only these: the tests of units that more than one thread touches
#   DISPLAY needs the X display (serialised with other DISPLAY tests)
#   SOUND   needs the PulseAudio sink (serialised with other SOUND tests)
#   SERIAL  runs alone: no other test runs beside it (a full-screen window must keep
#           the display's focus, which any other program's window would take)
#   MAY_SKIP GoogleTest names (Suite.Case, wildcards allowed) of cases that skip
#           themselves where the machine lacks what they need; each runs as its own
#           entry, "n:pattern", so ctest lists it as skipped while the rest count.
# A program whose run skipped a case and failed none ends with the skip code (see
# tests/support/test_exit.h): ctest reports it as skipped, never as passed.
function(korvex_test)
  cmake_parse_arguments(T "WINE;NATIVE;THREADS;DISPLAY;SOUND;SERIAL;CUSTOM_MAIN" "NAME;TIMEOUT"
    "SOURCES;LIBS;MAY_SKIP" ${ARGN})
  korvex_built_here(_here "${T_NATIVE}" "${T_WINE}" "${T_THREADS}")
  if(NOT _here)
    return()
  endif()
  if(T_CUSTOM_MAIN)
    add_executable(${T_NAME} ${T_SOURCES})
  else()
    add_executable(${T_NAME} ${T_SOURCES} ${KORVEX_ROOT}/tests/support/test_main.cpp)
  endif()
  korvex_target_defaults(${T_NAME})
  korvex_test_code_flags(${T_NAME})
  korvex_test_pch(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE korvex gtest ${T_LIBS})
  if(NOT KORVEX_RUN_TESTS)
    return()
  endif()
  if(KORVEX_THREAD_TREE)
    korvex_thread_test(${T_NAME} "${T_TIMEOUT}")
    return()
  endif()
  if(KORVEX_CROSS)
    set(_name wine.${T_NAME})
  else()
    set(_name native.${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(_entries ${_name})
  if(T_MAY_SKIP)
    list(JOIN T_MAY_SKIP ":" _skippable)
    add_test(NAME ${_name} COMMAND ${T_NAME} --gtest_brief=1 --gtest_filter=-${_skippable})
    foreach(_pattern IN LISTS T_MAY_SKIP)
      add_test(NAME ${_name}:${_pattern} COMMAND ${T_NAME} --gtest_brief=1 --gtest_filter=${_pattern})
      list(APPEND _entries ${_name}:${_pattern})
    endforeach()
  else()
    add_test(NAME ${_name} COMMAND ${T_NAME} --gtest_brief=1)
  endif()
  set_tests_properties(${_entries} PROPERTIES TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77)
  korvex_lock_resources("${T_DISPLAY}" "${T_SOUND}" ${_entries})
  if(T_SERIAL)
    set_tests_properties(${_entries} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# The ThreadSanitizer tree's entry of a test program: any report ends the program with
# exit code 66 and fails the entry. The program runs through tools/tsan/run.sh, which
# switches address randomisation off where the kernel's would put the program's
# mappings where ThreadSanitizer does not expect them.
# ThreadSanitizer runs a program several times slower: its time limit is three times
# the program's own.
function(korvex_thread_test target timeout)
  if(NOT timeout)
    set(timeout 300)
  endif()
  math(EXPR timeout "${timeout} * 3")
  add_test(NAME tsan.${target} COMMAND ${KORVEX_ROOT}/tools/tsan/run.sh $<TARGET_FILE:${target}> --gtest_brief=1)
  set_tests_properties(tsan.${target} PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1")
  if(NOT TARGET thread_tests)
    add_custom_target(thread_tests)
  endif()
  add_dependencies(thread_tests ${target})
endfunction()

# korvex_bench(NAME n SOURCES ... [LIBS ...] [NATIVE] [WINE] [DISPLAY] [SOUND] [ARGS ...])
#   NATIVE  built in the native trees (the default when neither tree is named)
#   WINE    built in the cross tree and run under Wine
#   DISPLAY / SOUND as for korvex_test
#   ARGS    arguments every run gets (the smoke run and tools/run-benchmarks.sh)
# A benchmark is an executable of its own that times its kernel against a named
# baseline (bench/support/bench_report.h). Each is also a ctest entry "bench.<n>" that
# runs it once with --brief, so the test command keeps it building and its output
# check passing; tools/run-benchmarks.sh runs the same programs in full.
function(korvex_bench)
  cmake_parse_arguments(B "NATIVE;WINE;DISPLAY;SOUND" "NAME" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT B_NATIVE AND NOT B_WINE)
    set(B_NATIVE ON)
  endif()
  korvex_built_here(_here "${B_NATIVE}" "${B_WINE}")
  if(NOT _here)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  korvex_target_defaults(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE korvex ${B_LIBS})
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${B_NAME})
  if(NOT KORVEX_RUN_TESTS)
    return()
  endif()
  add_test(NAME bench.${B_NAME} COMMAND ${B_NAME} ${B_ARGS} --brief)
  # What tools/run-benchmarks.sh runs: the program and its arguments, one a line.
  list(JOIN B_ARGS "\n" _args)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/benchmarks/${B_NAME}.run CONTENT "$<TARGET_FILE:${B_NAME}>\n${_args}\n")
  set_tests_properties(bench.${B_NAME} PROPERTIES LABELS bench TIMEOUT 300)
  korvex_lock_resources("${B_DISPLAY}" "${B_SOUND}" bench.${B_NAME})
endfunction()

# korvex_fuzz(NAME n SOURCES ... [RUNS n]): a libFuzzer target, native tree with KORVEX_FUZZ.
function(korvex_fuzz)
  cmake_parse_arguments(F "" "NAME;RUNS" "SOURCES" ${ARGN})
  if(KORVEX_CROSS OR NOT KORVEX_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  korvex_target_defaults(${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE korvex)
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  # One input running for 20 s is a hang: libFuzzer stops and writes it out.
  add_test(NAME fuzz.${F_NAME} COMMAND ${F_NAME} -runs=${F_RUNS} -max_len=65536 -rss_limit_mb=1024 -timeout=20)
  set_tests_properties(fuzz.${F_NAME} PROPERTIES TIMEOUT 300)
endfunction()

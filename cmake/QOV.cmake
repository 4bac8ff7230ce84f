# Build helpers shared by every folder.
#
# qov_library(<target> [SUBDIRS ...] [DEPS ...] [PKG ...] [PRIVATE_PKG ...])
#   One library per folder: every .cpp of the folder and of its internal/ subfolder, and of each
#   SUBDIRS folder and its internal/ (a folder grouped by concept that is still one library).
#   New files need no edit here (CONFIGURE_DEPENDS re-globs on build). PKG packages reach every
#   user of the library (include paths and link); PRIVATE_PKG packages only link, for what no
#   public header of the folder needs.
# qov_tests(<target> [LIB <library>] [SUBDIRS ...] [DEPS ...])
#   One GoogleTest executable <target>_tests from tests/*.cpp and each SUBDIRS folder's
#   tests/*.cpp, linked against <library> (default: <target>), discovered by CTest; QOV_TEST_DATA
#   is the folder's own tests/data. Tests whose
#   file name ends in SlowTest.cpp go into <target>_slow_tests with the label "slow",
#   which `make check` leaves out; those ending in RealtimeTest.cpp (sound and timing on the real
#   clock) go into <target>_realtime_tests with the label "realtime", each on half a processor.
#   A test program's own sources compile at QOV_TEST_OPTIMIZE (-O0) and take the one precompiled
#   header of the test framework (qov_test_headers); the libraries under test keep the product's.
#   ONE_PROCESS <fixture>...: each named fixture's tests run as one CTest test, <target>.<fixture>,
#   in one process (for fixtures whose costly world, a browser, is made once per process and
#   serves every test); the output names each test, and the CTest test fails if any of them does.
#   LIGHT <suite.test>...: tests that mostly wait (a peer's timer, a back-off) and were measured
#   under a quarter of a processor with the suite 8 at a time on a loaded machine: each holds one
#   half-processor slot, as a `light` acceptance case does, instead of two.
# qov_module(<name> SOURCES ... [DEPS ...] [PKG ...] [OUTPUT_DIRECTORY dir NO_INSTALL])
#   A module of the player: the shared object libqov-<name>.so in QOV_MODULE_DIR (the build
#   tree's <build>/device/lib/telvora, beside the in-tree telvora as <prefix>/lib/telvora is
#   beside <prefix>/bin/telvora), opened by QOVModule on first use, so the heavy PKG libraries it
#   links join the process only then. Only its entry (QOV_MODULE_DEFINE) is exported. It needs
#   no symbol of the program: what it uses of the engine comes through its table, and the link
#   checks that (--no-undefined) where no sanitizer runtime is left to the program. Tests make
#   modules of their own with OUTPUT_DIRECTORY and NO_INSTALL. OBJECTS adds an object library's
#   code (built with default visibility); ENGINE_SYMBOLS is for the one module whose code is a
#   whole folder of the engine (the script engine): it binds the engine's own symbols from the
#   program that opens it (which exports them, qov_export_engine_symbols) instead of a table.
# qov_header_check(<target> [SUBDIRS ...])
#   Builds every public header of the folder and of its SUBDIRS (not internal/, not tests/) alone
#   in a translation unit of its own, twice included, so each one carries its own includes.

function(qov_library target)
  cmake_parse_arguments(A "" "" "SUBDIRS;DEPS;PKG;PRIVATE_PKG" ${ARGN})
  set(srcs "")
  foreach(dir IN ITEMS "." LISTS A_SUBDIRS)
    file(GLOB s CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/internal/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/internal/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    return()  # a folder joins the build once it has sources
  endif()
  add_library(${target} STATIC ${srcs})
  set_property(GLOBAL APPEND PROPERTY QOV_LIBRARIES ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  endif()
  foreach(p IN LISTS A_PKG)
    string(MAKE_C_IDENTIFIER "${p}" pid)
    pkg_check_modules(PKG_${pid} REQUIRED IMPORTED_TARGET ${p})
    target_link_libraries(${target} PUBLIC PkgConfig::PKG_${pid})
  endforeach()
  foreach(p IN LISTS A_PRIVATE_PKG)
    string(MAKE_C_IDENTIFIER "${p}" pid)
    pkg_check_modules(PKG_${pid} REQUIRED IMPORTED_TARGET ${p})
    target_link_libraries(${target} PRIVATE PkgConfig::PKG_${pid})
  endforeach()
endfunction()

# CTest counts processors in halves (`make check` runs ctest -j twice the processors): a test
# takes a whole processor, two slots, unless it says it takes less (an acceptance case marked
# `light`, device/telvora/tests/acceptance/CASE-FORMAT.md). Without this, a case that plays in
# real time on a tenth of a processor held a whole one (two thirds of the tests' time on two
# processors was such cases).
set(QOV_TEST_PROCESSORS 2)

# A test's time limit: sanitizer builds run several times slower (the thread sanitizer on the
# entity-reference bound takes minutes), so they get more.
if(QOV_SANITIZE)
  set(QOV_TEST_TIMEOUT 1500)
else()
  set(QOV_TEST_TIMEOUT 300)
endif()

# The thread sanitizer's suppressions for the tests run under the device test bed's preload: the
# tree's own and the test bed's (tools/tsan-testbed.supp says why), in one file, since the
# sanitizer reads one.
set(QOV_TSAN_TESTBED_SUPP "${CMAKE_BINARY_DIR}/tsan-testbed.supp")
if(QOV_SANITIZE MATCHES "thread")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${CMAKE_SOURCE_DIR}/tools/tsan.supp" "${CMAKE_SOURCE_DIR}/tools/tsan-testbed.supp")
  file(READ "${CMAKE_SOURCE_DIR}/tools/tsan.supp" _qov_tsan_tree)
  file(READ "${CMAKE_SOURCE_DIR}/tools/tsan-testbed.supp" _qov_tsan_testbed)
  file(WRITE "${QOV_TSAN_TESTBED_SUPP}" "${_qov_tsan_tree}\n${_qov_tsan_testbed}")
endif()

# A test program's own code: its translation units are optimised less than the product's (the
# libraries under test keep the product's flags), and the test framework's headers are read once
# per build tree, precompiled by qov_test_headers; the two were most of each test's compile.
set(QOV_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation of the test programs' own sources")
set(QOV_TEST_UNITY_BATCH 8 CACHE STRING "How many of a test program's files compile as one translation unit")
# The macros the foundation's APR flags give most tests are given to all (and to the precompiled
# headers), so that every test can take the one precompiled header.
function(qov_test_flags t)
  target_compile_options(${t} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${QOV_TEST_OPTIMIZE}> -pthread)
  target_compile_definitions(${t} PRIVATE LINUX _REENTRANT _GNU_SOURCE)
endfunction()

# The precompiled test headers every test program reuses. A program, as the tests are, so it is
# built with their position-independence flag; it defines no macro of a folder's, so GCC takes it
# for every test (a macro defined differently would make GCC parse the headers again, with
# -Winvalid-pch saying why).
function(qov_test_headers)
  set(src ${CMAKE_BINARY_DIR}/qov-test-headers/TestHeaders.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Generated: the translation unit of the precompiled test headers.\n")
  add_executable(qov_test_headers ${src})
  target_link_libraries(qov_test_headers PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  qov_test_flags(qov_test_headers)
  target_precompile_headers(qov_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# The standard headers the product's libraries precompile (their translation units parse them
# again and again): each library of four or more C++ sources below `dir` that has no precompiled
# header of its own and no C source gets one of these. Left out: the header checks, the test
# programs (they take qov_test_headers), and the targets that give some sources flags of their
# own beyond warnings (a precompiled header serves only the flags it was made with).
set(QOV_STD_HEADERS <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
    <optional> <set> <sstream> <string> <unordered_map> <vector>)
function(qov_std_headers dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qov_std_headers(${sub})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY)$" OR t MATCHES "_header_check$")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(srcdir ${t} SOURCE_DIR)
    set(cxx 0)
    set(flagged FALSE)
    foreach(s IN LISTS srcs)
      if(s MATCHES "\\.c$")
        set(flagged TRUE) # a C++ header precompiled for C sources too
      endif()
      if(s MATCHES "\\.cpp$")
        math(EXPR cxx "${cxx} + 1")
        get_source_file_property(opts ${s} DIRECTORY ${srcdir} COMPILE_OPTIONS)
        get_source_file_property(flags ${s} DIRECTORY ${srcdir} COMPILE_FLAGS)
        # Warning options leave the precompiled header usable; any other flag does not.
        foreach(o IN LISTS opts flags)
          if(o AND NOT o MATCHES "^-W")
            set(flagged TRUE)
          endif()
        endforeach()
      endif()
    endforeach()
    if(cxx LESS 4 OR flagged)
      continue()
    endif()
    target_precompile_headers(${t} PRIVATE ${QOV_STD_HEADERS})
  endforeach()
endfunction()

# utils_glib_start_unchecked: GLib's first interned-name block, made by its constructor and
# dropped by design, is no leak report in address-sanitizer builds (see its source).
# utils_glib_locks_seen: GLib's locks are seen by the thread sanitizer (see its source).
function(qov_test_program t)
  qov_test_flags(${t})
  target_precompile_headers(${t} REUSE_FROM qov_test_headers)
  # A test program's files are compiled a few at a time in one translation unit: at -O0 most of a
  # test file's compile is reading the headers of the code under test, which a batch reads once
  # (8 files of the DOM tests: 16.5 s of CPU one by one, 8.3 s as one). So the names a test file
  # keeps to itself (its anonymous namespace, its static helpers) are unique within its program.
  # The files that still share a name with another file of their program are compiled alone
  # (cmake/test-files-alone.txt, one path from the root a line).
  set(alone_list ${PROJECT_SOURCE_DIR}/cmake/test-files-alone.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${alone_list})
  file(STRINGS ${alone_list} alone REGEX "^[^#]")
  get_target_property(srcs ${t} SOURCES)
  foreach(s IN LISTS srcs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${s})
    if(rel IN_LIST alone)
      set_source_files_properties(${s} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QOV_TEST_UNITY_BATCH})
  target_link_libraries(${t} PRIVATE utils_glib_start_unchecked utils_glib_locks_seen)
endfunction()

# Tests may work on log4cxx itself (the log capture helpers): each test program links it, where
# it calls it; the engine reaches it only through the module "log-log4cxx".
function(qov_test_log4cxx target)
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--as-needed" -llog4cxx "-Wl,--pop-state")
endfunction()

function(qov_tests target)
  if(NOT QOV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "LIB" "SUBDIRS;DEPS;ONE_PROCESS;LIGHT" ${ARGN})
  set(lib ${target})
  if(A_LIB)
    set(lib ${A_LIB})
  endif()
  if(NOT TARGET ${lib})
    return()
  endif()
  set(all "")
  foreach(dir IN ITEMS "." LISTS A_SUBDIRS)
    file(GLOB t CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/tests/*.cpp)
    list(APPEND all ${t})
  endforeach()
  set(fast "")
  set(slow "")
  set(realtime "")
  foreach(f IN LISTS all)
    if(f MATCHES "SlowTest\\.cpp$")
      list(APPEND slow ${f})
    elseif(f MATCHES "RealtimeTest\\.cpp$")
      list(APPEND realtime ${f})
    else()
      list(APPEND fast ${f})
    endif()
  endforeach()
  if(fast)
    add_executable(${target}_tests ${fast})
    qov_test_program(${target}_tests)
    target_link_libraries(${target}_tests PRIVATE ${lib} ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    qov_test_log4cxx(${target}_tests)
    target_compile_definitions(${target}_tests PRIVATE
      QOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QOV_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      QOV_TEST_LOCALE_DIR="${QOV_TEST_LOCALE_DIR}")
    add_dependencies(${target}_tests qov_test_locale)
    qov_use_build_tree_modules(${target}_tests)
    set(filter "")
    set(apart "")
    if(A_ONE_PROCESS)
      list(TRANSFORM A_ONE_PROCESS APPEND ".*" OUTPUT_VARIABLE apart)
    endif()
    list(APPEND apart ${A_LIGHT})
    if(apart)
      list(JOIN apart ":" apart)
      set(filter TEST_FILTER "-${apart}")
    endif()
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                         PROPERTIES TIMEOUT ${QOV_TEST_TIMEOUT} PROCESSORS ${QOV_TEST_PROCESSORS})
    if(A_LIGHT)
      list(JOIN A_LIGHT ":" light)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${light}"
                           PROPERTIES TIMEOUT ${QOV_TEST_TIMEOUT} PROCESSORS 1)
    endif()
    foreach(f IN LISTS A_ONE_PROCESS)
      add_test(NAME ${target}.${f} COMMAND ${target}_tests --gtest_filter=${f}.*)
      # The time limit of one test for each few of the fixture's: a whole fixture's run.
      math(EXPR limit "${QOV_TEST_TIMEOUT} * 4")
      # A fixture renamed away would run nothing and pass.
      set_tests_properties(${target}.${f} PROPERTIES TIMEOUT ${limit} FAIL_REGULAR_EXPRESSION "Running 0 tests"
                           PROCESSORS ${QOV_TEST_PROCESSORS})
    endforeach()
  endif()
  if(slow)
    add_executable(${target}_slow_tests ${slow})
    qov_test_program(${target}_slow_tests)
    target_link_libraries(${target}_slow_tests PRIVATE ${lib} ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    qov_test_log4cxx(${target}_slow_tests)
    target_compile_definitions(${target}_slow_tests PRIVATE
      QOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QOV_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      QOV_TEST_LOCALE_DIR="${QOV_TEST_LOCALE_DIR}")
    add_dependencies(${target}_slow_tests qov_test_locale)
    qov_use_build_tree_modules(${target}_slow_tests)
    gtest_discover_tests(${target}_slow_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS slow TIMEOUT 1800 PROCESSORS ${QOV_TEST_PROCESSORS})
  endif()
  if(realtime)
    add_executable(${target}_realtime_tests ${realtime})
    qov_test_program(${target}_realtime_tests)
    target_link_libraries(${target}_realtime_tests PRIVATE ${lib} ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    qov_test_log4cxx(${target}_realtime_tests)
    target_compile_definitions(${target}_realtime_tests PRIVATE
      QOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QOV_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      QOV_TEST_LOCALE_DIR="${QOV_TEST_LOCALE_DIR}")
    add_dependencies(${target}_realtime_tests qov_test_locale)
    qov_use_build_tree_modules(${target}_realtime_tests)
    # Each plays in real time on a tenth of a processor or less (a private sound server each): one
    # half-processor slot, not the whole machine. Five runs two at a time on two processors beside
    # two busy loops there passed whole.
    gtest_discover_tests(${target}_realtime_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS realtime TIMEOUT ${QOV_TEST_TIMEOUT} PROCESSORS 1)
  endif()
endfunction()

set(QOV_MODULE_DIR ${CMAKE_BINARY_DIR}/device/lib/telvora)
# Every module; the in-tree player and every test, bench and fuzz program depend on it.
add_custom_target(qov_modules)

function(qov_module name)
  cmake_parse_arguments(A "NO_INSTALL;ENGINE_SYMBOLS" "OUTPUT_DIRECTORY" "SOURCES;DEPS;PKG;OBJECTS" ${ARGN})
  set(t qovmod_${name})
  set(out ${QOV_MODULE_DIR})
  if(A_OUTPUT_DIRECTORY)
    set(out ${A_OUTPUT_DIRECTORY})
  endif()
  set(objs "")
  foreach(o IN LISTS A_OBJECTS)
    list(APPEND objs $<TARGET_OBJECTS:${o}>)
  endforeach()
  add_library(${t} MODULE ${A_SOURCES} ${objs})
  set_target_properties(${t} PROPERTIES OUTPUT_NAME qov-${name} PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY ${out}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${t} PRIVATE ${A_DEPS})
  endif()
  foreach(p IN LISTS A_PKG)
    string(MAKE_C_IDENTIFIER "${p}" pid)
    pkg_check_modules(PKG_${pid} REQUIRED IMPORTED_TARGET ${p})
    target_link_libraries(${t} PRIVATE PkgConfig::PKG_${pid})
  endforeach()
  target_link_options(${t} PRIVATE -Wl,--as-needed)
  if(NOT QOV_SANITIZE AND NOT QOV_BUILD_FUZZ AND NOT A_ENGINE_SYMBOLS)
    target_link_options(${t} PRIVATE -Wl,--no-undefined)
  endif()
  if(A_ENGINE_SYMBOLS)
    if(NOT name IN_LIST QOV_ENGINE_SYMBOL_MODULES)
      message(FATAL_ERROR "qov_module(${name} ENGINE_SYMBOLS): add it to QOV_ENGINE_SYMBOL_MODULES")
    endif()
    set(l ${CMAKE_BINARY_DIR}/engine-symbols-${name}.list)
    add_custom_command(TARGET ${t} POST_BUILD
      COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/engine-symbols --dynamic-list ${l} --module $<TARGET_FILE:${t}>
      BYPRODUCTS ${l} VERBATIM)
  endif()
  if(NOT A_NO_INSTALL)
    add_dependencies(qov_modules ${t})
    install(TARGETS ${t} LIBRARY DESTINATION lib/telvora)
  endif()
endfunction()

# Programs of the build tree outside the installed layout (tests, benchmarks, fuzz targets)
# read the modules from QOV_MODULE_DIR: a static initialiser linked into each sets the folder.
# The reference is weak: a program that never loads a module does not link the loader for it.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qov-module-dir/ModuleDir.cpp CONTENT
  "// Generated: the module folder of this build tree, for its tests and benchmarks.\nextern \"C\" void qov_module_set_directory(const char* dir) __attribute__((weak));\nnamespace {\n[[maybe_unused]] const bool s_set = (qov_module_set_directory ? qov_module_set_directory(\"${QOV_MODULE_DIR}/\") : (void)0, true);\n}\n")
add_library(qov_module_dir OBJECT ${CMAKE_BINARY_DIR}/qov-module-dir/ModuleDir.cpp)

# The dynamic lists of the modules that bind the engine's symbols: what each linked module binds
# or defines (tools/engine-symbols, after the module's link). Written with one name at configure
# time, so a program linked before the modules still links.
set(QOV_ENGINE_SYMBOL_MODULES script-mozjs streaming-gst)
set(QOV_ENGINE_DYNAMIC_LISTS "")
foreach(m IN LISTS QOV_ENGINE_SYMBOL_MODULES)
  set(l ${CMAKE_BINARY_DIR}/engine-symbols-${m}.list)
  list(APPEND QOV_ENGINE_DYNAMIC_LISTS ${l})
  if(NOT EXISTS ${l})
    file(WRITE ${l} "{\n  qov_module_set_directory;\n};\n")
  endif()
endforeach()

# A program that may open the script engine's or the streaming output's module exports its own
# symbols for it (the module's code calls the engine it was cut from; ENGINE_SYMBOLS above):
# those the modules' code uses, not every symbol of the engine, whose table the dynamic loader
# would search first for each of the libraries' own symbols at every start.
# A sanitizer's or the fuzzer's runtime linked into the program serves every module too, so
# those builds export everything.
function(qov_export_engine_symbols target)
  add_dependencies(${target} qov_modules)
  if(QOV_SANITIZE OR QOV_BUILD_FUZZ)
    set_property(TARGET ${target} PROPERTY ENABLE_EXPORTS ON)
  else()
    foreach(l IN LISTS QOV_ENGINE_DYNAMIC_LISTS)
      target_link_options(${target} PRIVATE "-Wl,--dynamic-list=${l}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${l})
    endforeach()
  endif()
  if(QOV_ENGINE_SYMBOLS)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QOV_ENGINE_SYMBOLS})
  endif()
endfunction()

# Links the module folder into a build-tree program and builds the modules before it.
function(qov_use_build_tree_modules target)
  target_link_libraries(${target} PRIVATE qov_module_dir)
  add_dependencies(${target} qov_modules)
  qov_export_engine_symbols(${target})
endfunction()

function(qov_header_check target)
  if(NOT QOV_BUILD_TESTS OR NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(A "" "" "SUBDIRS" ${ARGN})
  set(headers "")
  foreach(dir IN ITEMS "." LISTS A_SUBDIRS)
    file(GLOB h CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND headers ${h})
  endforeach()
  set(tus "")
  foreach(h IN LISTS headers)
    file(RELATIVE_PATH inc ${PROJECT_SOURCE_DIR} ${h})
    string(MAKE_C_IDENTIFIER "${inc}" id)
    set(tu ${CMAKE_CURRENT_BINARY_DIR}/header-check/${id}.cpp)
    # CONFIGURE writes only when the text changes, so a re-run of CMake rebuilds nothing.
    file(CONFIGURE OUTPUT ${tu} CONTENT "#include \"${inc}\"\n#include \"${inc}\"\n" @ONLY)
    list(APPEND tus ${tu})
  endforeach()
  if(tus)
    add_library(${target}_header_check OBJECT ${tus})
    target_link_libraries(${target}_header_check PRIVATE ${target})
  endif()
endfunction()

# The library targets a fuzz or bench program made of `source` links: all of them, but the
# connector's library brings libsoup 2 and the beacon's UPnP stack libsoup 3, which abort a
# process that loads both, so a program takes the connector's only when it includes its headers.
function(qov_program_libraries source out)
  get_property(libs GLOBAL PROPERTY QOV_LIBRARIES)
  file(READ ${source} text)
  if(text MATCHES "#include \"cloudtether/")
    list(REMOVE_ITEM libs lanbeacon_lib)
  else()
    list(REMOVE_ITEM libs cloudtether_lib cloudtether_glue)
  endif()
  # A program that calls the script folders itself has their code linked in (no module).
  if(text MATCHES "#include \"device/svglib/script(host)?/" AND TARGET svglib_script)
    list(APPEND libs svglib_script)
  endif()
  # One that works on log4cxx itself (levels, appenders) links it: the engine reaches it only
  # through the module "log-log4cxx".
  if(text MATCHES "#include <log4cxx/")
    pkg_check_modules(PKG_liblog4cxx REQUIRED IMPORTED_TARGET liblog4cxx)
    list(APPEND libs PkgConfig::PKG_liblog4cxx)
  endif()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

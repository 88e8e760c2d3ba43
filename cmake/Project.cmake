# Shared build rules: warnings, sanitizers, and the helpers every folder uses
# (vpn_library, vpn_executable, vpn_test).

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

option(VPN_WERROR "Treat warnings as errors on our own targets" ON)
set(VPN_SANITIZE "" CACHE STRING "Sanitizers: empty, address, thread")
option(VPN_FUZZ "Build the libFuzzer targets (clang)" OFF)

# The fake gateway and the test fixtures use Debian's interpreter: scapy is installed there.
set(VPN_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter of the test fixtures")
find_program(VPN_NODE node DOC "Node.js of the OpenID Connect provider and the browser driver in the tests")

set(VPN_WARNINGS -Wall -Wextra -Wshadow -Wformat=2 -Wcast-qual -Wmissing-declarations)
if(VPN_WERROR)
  list(APPEND VPN_WARNINGS -Werror)
endif()

# The distribution's hardening (dpkg-buildflags with hardening=+all) for every program and
# library: stack protector and clash protection, control-flow protection, fortified calls where
# the build optimises, position-independent executables, full RELRO.
add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
add_link_options(-Wl,-z,relro,-z,now)

# The system was written against OpenSSL 1.1.1.
add_compile_definitions(OPENSSL_API_COMPAT=0x10101000L)

if(VPN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VPN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Asio orders a handler's memory through its scheduler and reactor locks, which the sanitizer
  # models; its extra fences the sanitizer cannot model, so this build leaves them out.
  add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
  # Programs that tests start with an environment of their own see no TSAN_OPTIONS: every
  # program carries the suppressions of tools/tsan.supp itself (vpn_tsan_suppressions below).
  file(READ ${PROJECT_SOURCE_DIR}/tools/tsan.supp VPN_TSAN_SUPPRESSIONS)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/tsan.supp)
  set(VPN_TSAN_SUPPRESSIONS_SOURCE ${PROJECT_BINARY_DIR}/tsan_suppressions.cpp)
  file(CONFIGURE OUTPUT ${VPN_TSAN_SUPPRESSIONS_SOURCE} @ONLY CONTENT
"extern \"C\" const char* __tsan_default_suppressions();
extern \"C\" const char* __tsan_default_suppressions() { return R\"supp(@VPN_TSAN_SUPPRESSIONS@)supp\"; }
")
endif()

# Every library of a fuzz build carries coverage and the sanitizers, so that a target linking a
# library sees the paths its input drives there, not only those of its own files.
if(VPN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

function(vpn_target_defaults target)
  target_compile_options(${target} PRIVATE ${VPN_WARNINGS})
endfunction()

# vpn_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [DEFINITIONS ...])
# A folder's library: include/ is its public interface.
function(vpn_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;DEFINITIONS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(A_DEFINITIONS)
    target_compile_definitions(${name} PUBLIC ${A_DEFINITIONS})
  endif()
  vpn_target_defaults(${name})
endfunction()

# vpn_executable(name SOURCES ... LIBS ...)
function(vpn_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  vpn_target_defaults(${name})
endfunction()

# vpn_test(name SOURCES ... LIBS ... [LABELS unit|integration|netns|gui] [TIMEOUT s]
#          [TEST_FILTER expr])
# A googletest binary; each test case becomes a ctest entry carrying the labels. TEST_FILTER
# (a googletest filter) leaves out the cases that an entry of their own runs.
function(vpn_test name)
  cmake_parse_arguments(A "" "TIMEOUT;TEST_FILTER" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/test_environment.cpp)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VPN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VPN_PYTHON="${VPN_PYTHON}" VPN_NODE="${VPN_NODE}")
  vpn_target_defaults(${name})
  set(filter)
  if(A_TEST_FILTER)
    set(filter TEST_FILTER ${A_TEST_FILTER})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES TIMEOUT ${A_TIMEOUT}
    TEST_LIST ${name}_TESTS
    ${filter}
    DISCOVERY_TIMEOUT 60)
  # The discovery script spreads a list given in PROPERTIES into separate properties, so the
  # labels are set on the discovered tests by a script of their own, read after the discovery's.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

# vpn_fuzz_seeds(name ENTRY file SEEDS folder SUITE suite LIBS ...)
# A fuzz entry's seeds (folder, below the current source folder) run through the entry as the
# ordinary unit test <name>, always, so that every finding kept as a seed stays mended.
function(vpn_fuzz_seeds name)
  cmake_parse_arguments(A "" "ENTRY;SEEDS;SUITE" "LIBS" ${ARGN})
  vpn_test(${name} SOURCES ${A_ENTRY} ${PROJECT_SOURCE_DIR}/tests/fuzz_seeds_test.cpp LIBS ${A_LIBS} LABELS unit)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS})
  target_compile_definitions(${name} PRIVATE FUZZ_SEEDS_DIR="${dir}" FUZZ_SEEDS_SUITE=${A_SUITE})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz/include)
endfunction()

# vpn_fuzz_target(name SOURCES ... LIBS ...)
# A libFuzzer target (fuzz preset). Every library of a fuzz build carries coverage, so linking
# the code under test is enough for libFuzzer to see it.
function(vpn_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz/include)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  vpn_target_defaults(${name})
endfunction()

# vpn_tsan_suppressions(): in the tsan build, gives every program of this folder and the folders
# below it the built-in suppressions.
function(vpn_tsan_suppressions dir)
  if(NOT VPN_SANITIZE STREQUAL "thread")
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${VPN_TSAN_SUPPRESSIONS_SOURCE})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vpn_tsan_suppressions(${subdir})
  endforeach()
endfunction()

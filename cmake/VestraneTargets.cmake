# Helpers for the test and benchmark programs of every folder.
#
#   vestrane_add_test(<target> SOURCES <files...> [LIBRARIES <libs...>] [QT] [SERIAL]
#                     [SANITIZER_SUPPRESSIONS <sets...>])
#       One GoogleTest program; its tests are discovered by ctest.  QT runs it
#       with the offscreen platform plugin; SERIAL runs its tests with no
#       other test beside them (tests that look at the whole machine).
#       SANITIZER_SUPPRESSIONS: see vestrane_add_sanitizer_suppressions.
#   vestrane_add_benchmark(<target> SOURCES <files...> [LIBRARIES <libs...>]
#                          [SANITIZER_SUPPRESSIONS <sets...>])
#       One Google Benchmark program, smoke-run by ctest (every benchmark
#       once, briefly); figures come from running it by hand on Release.
#   vestrane_add_sanitizer_suppressions(<target> <sets...>)
#       What the sanitizers leave alone in <target>, by set (each explained in
#       tests/support/sanitizer/SanitizerSuppressions.cpp):
#         FONTCONFIG   leaks: fontconfig's caches
#         QT_EVENTS    races: QtCore's hand-over of events between threads
#         QT_WIDGETS   leaks: WebKit's process-wide allocations; races: Qt's
#                      painting threads (QtGui, QtWidgets, WebKit, GLib)
#
# Test and benchmark folders: tests/<folder>/CMakeLists.txt and
# bench/<folder>/CMakeLists.txt are picked up by tests/CMakeLists.txt and
# bench/CMakeLists.txt; they call these helpers and add no subfolders of
# their own.

include(GoogleTest)

# OWN_MAIN: the sources bring their own main (one that reads options of its
# own besides Google Test's).
function(vestrane_add_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "QT;SERIAL;OWN_MAIN" "" "SOURCES;LIBRARIES;SANITIZER_SUPPRESSIONS")
    add_executable(${target} ${arg_SOURCES})
    if(arg_OWN_MAIN)
        set(gtest_main GTest::gtest)
    else()
        set(gtest_main GTest::gtest_main)
    endif()
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} VestraneSystem VestraneTestSupport
        ${gtest_main} GTest::gmock)
    target_compile_definitions(${target} PRIVATE
        VESTRANE_TEST_PROGRAMS="${CMAKE_BINARY_DIR}/tests/programs"
        VESTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(arg_SANITIZER_SUPPRESSIONS)
        vestrane_add_sanitizer_suppressions(${target} ${arg_SANITIZER_SUPPRESSIONS})
    endif()
    set(properties "")
    if(arg_QT)
        list(APPEND properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    if(arg_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ${properties})
endfunction()

function(vestrane_add_benchmark target)
    if(NOT VESTRANE_BUILD_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "QT" "" "SOURCES;LIBRARIES;SANITIZER_SUPPRESSIONS")
    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} VestraneSystem VestraneTestSupport
        benchmark::benchmark)
    if(arg_SANITIZER_SUPPRESSIONS)
        vestrane_add_sanitizer_suppressions(${target} ${arg_SANITIZER_SUPPRESSIONS})
    endif()
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    if(VESTRANE_BUILD_TESTS)
        add_test(NAME ${target}_smoke COMMAND ${target} --benchmark_min_time=0.001)
        set_tests_properties(${target}_smoke PROPERTIES LABELS bench TIMEOUT 300
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()

# One object of tests/support/sanitizer/SanitizerSuppressions.cpp per program,
# compiled with the sets it names: an object, not an archive member, so the
# sanitizer runtime's weak hooks are always overridden.
function(vestrane_add_sanitizer_suppressions target)
    set(library ${target}_sanitizer_suppressions)
    add_library(${library} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/sanitizer/SanitizerSuppressions.cpp)
    foreach(name IN LISTS ARGN)
        if(NOT name MATCHES "^(FONTCONFIG|QT_EVENTS|QT_WIDGETS)$")
            message(FATAL_ERROR "${target}: no sanitizer suppression set named '${name}'")
        endif()
        target_compile_definitions(${library} PRIVATE VESTRANE_SUPPRESS_${name})
    endforeach()
    target_link_libraries(${target} PRIVATE ${library})
endfunction()

# Adds every <base>/<folder>/CMakeLists.txt below `base`, skipping the folders
# named in `skip` (relative to base).
function(vestrane_add_folders base)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${base}/*/CMakeLists.txt)
    list(SORT lists)
    foreach(list_file IN LISTS lists)
        get_filename_component(dir ${list_file} DIRECTORY)
        file(RELATIVE_PATH rel ${base} ${dir})
        set(skipped FALSE)
        foreach(s IN LISTS ARGN)
            if(rel STREQUAL s OR rel MATCHES "^${s}/")
                set(skipped TRUE)
            endif()
        endforeach()
        if(NOT skipped)
            add_subdirectory(${dir} ${CMAKE_CURRENT_BINARY_DIR}/${rel})
        endif()
    endforeach()
endfunction()

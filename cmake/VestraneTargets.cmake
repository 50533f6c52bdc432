# Helpers for the test and benchmark programs of every folder.
#
#   vestrane_add_test(<target> SOURCES <files...> [LIBRARIES <libs...>] [QT] [SERIAL])
#       One GoogleTest program; its tests are discovered by ctest.  QT runs it
#       with the offscreen platform plugin; SERIAL runs its tests with no
#       other test beside them (tests that look at the whole machine).
#   vestrane_add_benchmark(<target> SOURCES <files...> [LIBRARIES <libs...>])
#       One Google Benchmark program, smoke-run by ctest (every benchmark
#       once, briefly); figures come from running it by hand on Release.
#
# Test and benchmark folders: tests/<folder>/CMakeLists.txt and
# bench/<folder>/CMakeLists.txt are picked up by tests/CMakeLists.txt and
# bench/CMakeLists.txt; they call these helpers and add no subfolders of
# their own.

include(GoogleTest)

function(vestrane_add_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "QT;SERIAL" "" "SOURCES;LIBRARIES")
    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} VestraneSystem VestraneTestSupport
        GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target} PRIVATE
        VESTRANE_TEST_PROGRAMS="${CMAKE_BINARY_DIR}/tests/programs"
        VESTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set(environment "")
    if(arg_QT)
        set(environment ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    if(arg_SERIAL)
        list(APPEND environment RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ${environment})
endfunction()

function(vestrane_add_benchmark target)
    if(NOT VESTRANE_BUILD_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "QT" "" "SOURCES;LIBRARIES")
    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} VestraneSystem VestraneTestSupport
        benchmark::benchmark)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    if(VESTRANE_BUILD_TESTS)
        add_test(NAME ${target}_smoke COMMAND ${target} --benchmark_min_time=0.001)
        set_tests_properties(${target}_smoke PROPERTIES LABELS bench TIMEOUT 300
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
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

# A test program's own time-out, which only a hang should reach: twenty minutes, since a
# sanitized build on a machine at load 60 runs the longest programs (the road-sharing cases
# with hundreds of callers) five minutes and more; twice that under ThreadSanitizer, which runs
# a program five to fifteen times slower.
set(ETOVASK_TEST_TIMEOUT 1200)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  set(ETOVASK_TEST_TIMEOUT 2400)
endif()

# etovask_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=VALUE ...])
# One GoogleTest executable run as one ctest test, in its own working folder.
function(etovask_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ETOVASK_TEST_TIMEOUT}
    ENVIRONMENT "ETOVASK_SOURCE_DIR=${PROJECT_SOURCE_DIR};ETOVASK_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${T_ENV}")
endfunction()

# etovask_fuzzer(NAME SOURCES a.cpp LIBS lib1)  -- a libFuzzer target, built only with ETOVASK_FUZZ.
function(etovask_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# sk_add_test(NAME SOURCES ... LIBS ...): one GoogleTest executable per component.
# Natively each test case becomes a ctest entry; in the Windows build the whole executable
# is one entry run under Wine (the emulator), which keeps Wine start-ups few.
include(GoogleTest)
function(sk_add_test name)
  cmake_parse_arguments(T "" "FIXTURES" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name}_test ${T_SOURCES})
  sk_target_defaults(${name}_test)
  target_link_libraries(${name}_test PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES LABELS "windows;${T_LABELS}" TIMEOUT 1200)
  else()
    set(fixtures)
    if(T_FIXTURES)
      set(fixtures FIXTURES_REQUIRED ${T_FIXTURES})
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "native;${T_LABELS}"
                         TIMEOUT 600 ${fixtures})
  endif()
endfunction()

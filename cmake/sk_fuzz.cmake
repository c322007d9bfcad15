# Settings of the fuzz build (the "fuzz" preset): clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Every object of the build carries the coverage instrumentation
# and the sanitizers; only the fuzz targets link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (the fuzz preset names clang++-16)")
endif()
# Light optimisation and line tables only: quick to build, still fast to run, stack traces
# with file and line.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only")
set(SK_SANITIZERS address,undefined)
add_compile_options(-fsanitize=fuzzer-no-link,${SK_SANITIZERS} -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
add_link_options(-fsanitize=${SK_SANITIZERS})
# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full;
# clang 16 implements what <expected> needs (conditionally trivial special members) but still
# announces 201907.
add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)

# sk_add_fuzzer(NAME SOURCES ... LIBS ...): one libFuzzer executable, fuzz_<NAME>.
function(sk_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  sk_target_defaults(fuzz_${name})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

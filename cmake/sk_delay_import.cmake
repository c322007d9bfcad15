# sk_delay_import(TARGET lib...): the target imports the named system libraries (bcrypt,
# crypt32, ...) through delay-import libraries instead of its import table. The libraries are
# then loaded on first use, after the program has restricted the DLL search to System32, so a
# DLL of the same name planted beside the program is never loaded. Each delay library is made
# from the MinGW import library of the same name and takes its name, in a folder searched first.
function(sk_delay_import target)
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  foreach(lib ${ARGN})
    if(NOT TARGET sk_delayimp_${lib})
      find_program(SK_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool dlltool REQUIRED)
      find_program(SK_NM NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-nm nm REQUIRED)
      find_library(SK_IMPORT_${lib} NAMES lib${lib}.a REQUIRED)
      add_custom_command(OUTPUT ${dir}/lib${lib}.a
        COMMAND ${CMAKE_COMMAND} -DNM=${SK_NM} -DDLLTOOL=${SK_DLLTOOL} -DIMPORT=${SK_IMPORT_${lib}}
                -DDLL=${lib}.dll -DOUT=${dir}/lib${lib}.a -P ${PROJECT_SOURCE_DIR}/cmake/sk_delay_lib.cmake
        DEPENDS ${SK_IMPORT_${lib}} ${PROJECT_SOURCE_DIR}/cmake/sk_delay_lib.cmake
        COMMENT "Delay-import library for ${lib}")
      add_custom_target(sk_delayimp_${lib} DEPENDS ${dir}/lib${lib}.a)
    endif()
    add_dependencies(${target} sk_delayimp_${lib})
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${dir})
endfunction()

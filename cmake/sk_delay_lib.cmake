# cmake -DNM=… -DDLLTOOL=… -DIMPORT=libx.a -DDLL=x.dll -DOUT=dir/libx.a -P sk_delay_lib.cmake
# Writes a delay-import library of DLL exporting what the import library IMPORT exports.
execute_process(COMMAND ${NM} -g --defined-only ${IMPORT} OUTPUT_VARIABLE symbols
                COMMAND_ERROR_IS_FATAL ANY)
set(names "")
string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" lines "${symbols}")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
list(JOIN names "\n" body)
file(WRITE ${OUT}.def "LIBRARY ${DLL}\nEXPORTS\n${body}\n")
execute_process(COMMAND ${DLLTOOL} -d ${OUT}.def -y ${OUT} COMMAND_ERROR_IS_FATAL ANY)

# cmake -DNM=... -DDLLTOOL=... -DDEF=... -DIMPORTS=... -DOBJECTS=a.obj;b.obj -P python_imports.cmake
#
# Writes DEF, the python312.dll symbols that OBJECTS use (their undefined
# symbols named Py* or _Py*, without the __imp_ prefix of a dllimport
# reference), and makes the import library IMPORTS from it.  Everything else
# they leave undefined is the C and C++ runtime's, linked statically.
execute_process(COMMAND ${NM} -u ${OBJECTS} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} -u failed")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
set(symbols)
foreach(line IN LISTS lines)
  if(line MATCHES "^ *U (__imp_)?(_?Py[A-Za-z0-9_]*)$")
    list(APPEND symbols ${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT symbols)
  message(FATAL_ERROR "no Python symbols in ${OBJECTS}")
endif()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
list(LENGTH symbols count)
string(REPLACE ";" "\n    " exports "${symbols}")
file(WRITE ${DEF} "LIBRARY python312.dll\nEXPORTS\n    ${exports}\n")
execute_process(COMMAND ${DLLTOOL} --input-def ${DEF} --dllname python312.dll --output-lib ${IMPORTS}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} failed on ${DEF}")
endif()
message(STATUS "${IMPORTS}: ${count} symbols of python312.dll")

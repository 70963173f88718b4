# brevanto_python_module(NAME SOURCES...): the extension module NAME, installed
# at the top of the wheel.  NAME is the target that compiles the sources: give
# it include folders, definitions and libraries as to any target.
#
# Natively this is pybind11_add_module.  A cross build for Windows (set
# BREVANTO_CROSS_PYTHON_INCLUDE to CPython 3.12's include folder with a
# Windows pyconfig.h, and BREVANTO_CROSS_PYBIND11_INCLUDE) has no Windows
# interpreter to ask, so the module is put together by hand: NAME compiles the
# sources, an import library of python312.dll is made from the Python symbols
# those objects use (cmake/python_imports.cmake), and NAME_pyd links NAME.pyd.
include_guard(GLOBAL)

if(BREVANTO_CROSS_PYTHON_INCLUDE)
  find_program(BREVANTO_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool
               REQUIRED)
endif()

function(brevanto_python_module name)
  if(NOT BREVANTO_CROSS_PYTHON_INCLUDE)
    pybind11_add_module(${name} MODULE ${ARGN})
    brevanto_compile_options(${name})
    install(TARGETS ${name} LIBRARY DESTINATION .)
    return()
  endif()

  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} SYSTEM PRIVATE ${BREVANTO_CROSS_PYTHON_INCLUDE}
                             ${BREVANTO_CROSS_PYBIND11_INCLUDE})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  brevanto_compile_options(${name})
  # Every source sees windows.h, as a Windows build may through any header:
  # none of its macros (ERROR, IN, OUT, small, interface, ...) may collide
  # with a name of ours.  (mingw-w64 defines no min and max macros for C++;
  # MSVC's are kept away by NOMINMAX.)
  target_compile_options(${name} PRIVATE -include windows.h)

  set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}-python312.def)
  set(imports ${CMAKE_CURRENT_BINARY_DIR}/lib${name}-python312.a)
  add_custom_command(
    OUTPUT ${def} ${imports}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${BREVANTO_DLLTOOL} -DDEF=${def} -DIMPORTS=${imports}
            "-DOBJECTS=$<TARGET_OBJECTS:${name}>" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/python_imports.cmake
    DEPENDS $<TARGET_OBJECTS:${name}> ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/python_imports.cmake
    COMMENT "Import library of python312.dll for ${name}"
    VERBATIM)
  add_custom_target(${name}_imports DEPENDS ${imports})
  add_dependencies(${name}_imports ${name})

  add_library(${name}_pyd MODULE)
  target_link_libraries(${name}_pyd PRIVATE ${name} ${imports})
  add_dependencies(${name}_pyd ${name}_imports)
  set_target_properties(${name}_pyd PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".pyd")
  target_link_options(${name}_pyd PRIVATE $<$<NOT:$<CONFIG:Debug>>:-s>)  # stripped, as pybind11_add_module does
  brevanto_compile_options(${name}_pyd)
endfunction()

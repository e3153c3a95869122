# The lists of operations, written at configure time from the one list
# src/engine/operations.toml by scripts/gen_operations.py (cmake reruns when
# either changes). Everything lands in the build tree:
#   FW_GEN_DIR/engine/operations.inc   the X-macro lists the C++ code expands
#   FW_EXPORTS_MAP                     the shared library's version script
#   FW_MODULE_DEFINITION               the Windows module definition (.def)
#   FW_MODULE_DEFINITION_X86           the same with the x86 "Name@bytes" names
#   FW_TYPELIB_IDL                     the type library's IDL
#   FW_GEN_DIR/web/fwcapi.js           the page object (committed as web/fwcapi.js)
#   FW_GEN_DIR/docs/methods.md         the method reference (committed as docs/methods.md)
#   FW_GEN_DIR/tools/method_help.inc   what "fwcapi help METHOD" prints
#   FW_PUBLIC_HEADER                   the installed C header of the exports
# The target "update-generated" copies the committed ones over their sources;
# the tests fail while they differ.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)

set(FW_OPERATION_LIST ${CMAKE_SOURCE_DIR}/src/engine/operations.toml)
set(FW_OPERATION_GENERATOR ${CMAKE_SOURCE_DIR}/scripts/gen_operations.py)
set(FW_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
set(FW_EXPORTS_MAP ${FW_GEN_DIR}/exports.map)
set(FW_MODULE_DEFINITION ${CMAKE_BINARY_DIR}/lib/FenwickATLv2.def)
set(FW_MODULE_DEFINITION_X86 ${CMAKE_BINARY_DIR}/lib/FenwickATLv2.x86.def)
set(FW_TYPELIB_IDL ${FW_GEN_DIR}/FenwickATLv2.idl)
set(FW_PUBLIC_HEADER ${FW_GEN_DIR}/include/fenwickatlv2/fwcapi.h)

# fw_generate_operation_files([DEF path] [IDL path]): writes the module
# definition and the IDL (for example for a Windows build that wants them
# elsewhere). Without arguments it writes every list to its place above.
function(fw_generate_operation_files)
  cmake_parse_arguments(G "" "DEF;IDL" "" ${ARGN})
  set(_args)
  if(G_DEF)
    list(APPEND _args --def ${G_DEF})
  endif()
  if(G_IDL)
    list(APPEND _args --idl ${G_IDL})
  endif()
  if(NOT _args)
    set(_args --cxx ${FW_GEN_DIR}/engine/operations.inc --map ${FW_EXPORTS_MAP}
      --def ${FW_MODULE_DEFINITION} --def-x86 ${FW_MODULE_DEFINITION_X86} --idl ${FW_TYPELIB_IDL}
      --js ${CMAKE_SOURCE_DIR}/web/fwcapi.js.in ${FW_GEN_DIR}/web/fwcapi.js
      --md ${FW_GEN_DIR}/docs/methods.md --help-inc ${FW_GEN_DIR}/tools/method_help.inc
      --header ${FW_PUBLIC_HEADER})
  endif()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${FW_OPERATION_GENERATOR} ${FW_OPERATION_LIST} ${_args}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "scripts/gen_operations.py failed (${_rc})")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${FW_OPERATION_LIST} ${FW_OPERATION_GENERATOR} ${CMAKE_SOURCE_DIR}/web/fwcapi.js.in
    ${CMAKE_SOURCE_DIR}/src/base/error_list.h)
endfunction()

fw_generate_operation_files()

add_custom_target(update-generated
  COMMAND ${CMAKE_COMMAND} -E copy ${FW_GEN_DIR}/web/fwcapi.js ${CMAKE_SOURCE_DIR}/web/fwcapi.js
  COMMAND ${CMAKE_COMMAND} -E copy ${FW_GEN_DIR}/docs/methods.md ${CMAKE_SOURCE_DIR}/docs/methods.md)
# The older name of the same step.
add_custom_target(update-web DEPENDS update-generated)

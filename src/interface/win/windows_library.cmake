# FenwickATLv2.dll: the two doors and the server entry points, exporting the
# names and ordinals of the module definition written from the operation list
# (FW_MODULE_DEFINITION), with the type library, the toolbox picture and the
# version as resources.
set(_win ${CMAKE_CURRENT_SOURCE_DIR}/win)
set(_out ${CMAKE_CURRENT_BINARY_DIR})

# The type library, compiled by widl from the IDL written from the operation
# list. The IDL files widl imports come from Wine's development package, read
# where it installs them.
find_program(FW_WIDL widl REQUIRED)
find_path(FW_WINE_IDL_DIR oaidl.idl
  PATHS /usr/include/wine/wine/windows /usr/include/wine/windows
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# The standard type library it imports (stdole2.tlb) is Wine's build for the
# target's architecture (libwine, amd64 or i386).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_widl_arch --win64)
  set(_stdole_dirs /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
else()
  set(_widl_arch --win32)
  set(_stdole_dirs /usr/lib/i386-linux-gnu/wine/i386-windows)
endif()
find_path(FW_STDOLE_DIR stdole2.tlb PATHS ${_stdole_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT FW_STDOLE_DIR)
  message(WARNING "stdole2.tlb for this architecture is missing (${_stdole_dirs}; libwine for it): "
    "FenwickATLv2.dll is not built")
  return()
endif()
set(FW_TYPELIB_FILE ${_out}/FenwickATLv2.tlb)
add_custom_command(OUTPUT ${FW_TYPELIB_FILE}
  COMMAND ${FW_WIDL} ${_widl_arch} -t -I${FW_WINE_IDL_DIR} -L${FW_STDOLE_DIR} -o ${FW_TYPELIB_FILE} ${FW_TYPELIB_IDL}
  DEPENDS ${FW_TYPELIB_IDL}
  COMMENT "Compiling the type library")

set(FW_TOOLBOX_BITMAP ${_out}/toolbox.bmp)
add_custom_command(OUTPUT ${FW_TOOLBOX_BITMAP}
  COMMAND ${Python3_EXECUTABLE} ${_win}/toolbox_bitmap.py ${FW_TOOLBOX_BITMAP}
  DEPENDS ${_win}/toolbox_bitmap.py)

configure_file(${_win}/FenwickATLv2.rc.in ${_out}/FenwickATLv2.rc @ONLY)
set_source_files_properties(${_out}/FenwickATLv2.rc PROPERTIES
  OBJECT_DEPENDS "${FW_TYPELIB_FILE};${FW_TOOLBOX_BITMAP}")
# The resource script's texts are UTF-8.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

# 32-bit: the exports are __stdcall, decorated "Name@bytes". Their module
# definition names them so, and --kill-at exports them by the plain names,
# while the import library keeps the decorated ones that a 32-bit caller of
# the public header asks for. The entry points, found by name at run time,
# are named plainly, and the linker maps them to their decorated symbols.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_def ${FW_MODULE_DEFINITION_X86})
else()
  set(_def ${FW_MODULE_DEFINITION})
endif()
add_library(FenwickATLv2 SHARED exports.cpp dll_entry.cpp ${_def}
  ${_out}/FenwickATLv2.rc ${FW_DIALOGS_RC})
target_link_libraries(FenwickATLv2 PRIVATE fw_interface)
set_target_properties(FenwickATLv2 PROPERTIES OUTPUT_NAME FenwickATLv2 PREFIX ""
  LINK_DEPENDS ${_def})
target_link_options(FenwickATLv2 PRIVATE -Wl,--no-undefined)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(FenwickATLv2 PRIVATE -Wl,--enable-stdcall-fixup -Wl,--kill-at)
  # The linker's import library would carry the plain names too; dlltool
  # writes it from the definition with the decorated ones.
  add_custom_command(TARGET FenwickATLv2 POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --def ${_def} --dllname FenwickATLv2.dll
      --output-lib $<TARGET_LINKER_FILE:FenwickATLv2>
    VERBATIM)
endif()

# Installing the component (cmake --install) and its Debian package (cpack).
#
#   <prefix>/lib/libFenwickATLv2.so              the library
#   <prefix>/include/fenwickatlv2/fwcapi.h       the C exports (C and C++)
#   <prefix>/lib/pkgconfig/fenwickatlv2.pc       pkg-config fenwickatlv2
#   <prefix>/lib/cmake/FenwickATLv2/             find_package(FenwickATLv2)
#   <prefix>/bin/fwcapi, fwcapi-dialogs, fwcapi-nmhost
#   <prefix>/share/fenwickatlv2/extension/{chromium,firefox}/  the browser extension
#   <prefix>/share/fenwickatlv2/web/fwcapi.js    the page object
#
# The library stays in lib/ (not a multiarch folder): the programs find it,
# and it finds the dialog helper, by their places relative to each other.
include(CMakePackageConfigHelpers)

set(FW_PKG_NAME fenwickatlv2)
set(FW_SHARE share/${FW_PKG_NAME})

target_include_directories(FenwickATLv2 INTERFACE $<INSTALL_INTERFACE:include>)
install(TARGETS FenwickATLv2 EXPORT FenwickATLv2Targets LIBRARY DESTINATION lib)
install(FILES ${FW_PUBLIC_HEADER} DESTINATION include/fenwickatlv2)
install(TARGETS fwcapi fwcapi-dialogs fwcapi-nmhost RUNTIME DESTINATION bin)

set(_ext ${CMAKE_SOURCE_DIR}/web/extension)
install(FILES ${_ext}/manifest.json ${_ext}/background.js ${_ext}/content.js
  DESTINATION ${FW_SHARE}/extension/chromium)
install(FILES ${_ext}/firefox/manifest.json ${_ext}/background.js ${_ext}/content.js
  DESTINATION ${FW_SHARE}/extension/firefox)
install(FILES ${CMAKE_SOURCE_DIR}/web/fwcapi.js DESTINATION ${FW_SHARE}/web)

# pkg-config and the CMake package.
configure_file(${CMAKE_SOURCE_DIR}/cmake/fenwickatlv2.pc.in ${CMAKE_BINARY_DIR}/fenwickatlv2.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/fenwickatlv2.pc DESTINATION lib/pkgconfig)
install(EXPORT FenwickATLv2Targets NAMESPACE FenwickATLv2:: DESTINATION lib/cmake/FenwickATLv2)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/FenwickATLv2Config.cmake.in
  ${CMAKE_BINARY_DIR}/FenwickATLv2Config.cmake INSTALL_DESTINATION lib/cmake/FenwickATLv2)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/FenwickATLv2ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/FenwickATLv2Config.cmake
  ${CMAKE_BINARY_DIR}/FenwickATLv2ConfigVersion.cmake DESTINATION lib/cmake/FenwickATLv2)

# The Debian package: cpack -G DEB in the build folder, or the "deb" target.
# Its maintainer scripts register the control and the browser host for every
# user on installation and take all of it away on removal.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${FW_PKG_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "certificate and signing component for a trading site's customers")
set(CPACK_PACKAGE_CONTACT "FenwickATLv2 maintainers <maintainers@fenwickatlv2.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/cmake/deb/postinst ${CMAKE_SOURCE_DIR}/cmake/deb/prerm
  ${CMAKE_SOURCE_DIR}/cmake/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
add_custom_target(deb COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -C $<CONFIG>
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS FenwickATLv2 fwcapi fwcapi-dialogs fwcapi-nmhost)

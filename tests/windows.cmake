# The tests of the Windows build, run under the emulator (Wine here): the
# units that need no platform service beyond what every Windows has. Each
# line names the same sources as the Linux build's test of that name.
set(_t ${CMAKE_SOURCE_DIR}/tests)

add_library(fw_testsupport STATIC ${_t}/support/test_env.cpp)
target_include_directories(fw_testsupport PUBLIC ${_t} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(fw_testsupport PUBLIC GTest::gtest)
# Wine sees the build machine's root as drive Z:.
target_compile_definitions(fw_testsupport PRIVATE
  FW_TEST_BIN_DIR="Z:${CMAKE_BINARY_DIR}/bin"
  FW_TEST_LIB_DIR="Z:${CMAKE_BINARY_DIR}/bin"
  FW_TEST_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}")

fw_test(base_tests SOURCES ${_t}/base/byte_buffer_test.cpp DEPS fw_base)

fw_test(crypto_tests
  SOURCES ${_t}/crypto/crypto_test_util.cpp ${_t}/crypto/digest_test.cpp
          ${_t}/crypto/cpu_features_test.cpp
  DEPS fw_crypto advapi32)
target_compile_definitions(crypto_tests PRIVATE FW_CRYPTO_TEST_DATA="Z:${_t}/crypto/data")
add_test(NAME crypto_tests_portable_path COMMAND crypto_tests)
set_tests_properties(crypto_tests_portable_path PROPERTIES ENVIRONMENT FW_CRYPTO_PORTABLE=1)

# The crypt and cert rooms over the system's CryptoAPI and stores, against
# an independent implementation's answers; parts Wine lacks are skipped
# there (docs/windows.md). One at a time: they share the prefix's personal
# store, and Wine puts every imported key into the user's default container.
fw_test(platform_crypt_cert_tests
  SOURCES ${_t}/platform/win_crypt_cert_test.cpp ${_t}/platform/bignum_test.cpp
  DEPS fw_platform
  PROPERTIES RESOURCE_LOCK wine_crypt_store)

# The platform over the system's own services: the same tests as on Linux
# where the behaviour is the same.
fw_test(codepage_test SOURCES ${_t}/platform/codepage_test.cpp DEPS fw_platform)
fw_test(filetime_test SOURCES ${_t}/platform/filetime_test.cpp DEPS fw_platform)
fw_test(file_io_test SOURCES ${_t}/platform/file_io_test.cpp DEPS fw_platform)
fw_test(system_platform_test SOURCES ${_t}/platform/win/system_platform_test.cpp DEPS fw_platform)

# The dialogs as the system's windows. They need a display: the whole program
# runs under Xvfb, in one test, with a prefix of its own (the prefix's desktop
# keeps the display of the Wine process that started it, and the other tests
# start theirs without one).
add_executable(window_dialog_test ${_t}/ui/win/window_dialog_test.cpp ${FW_DIALOGS_RC})
target_link_libraries(window_dialog_test PRIVATE fw_ui fw_testsupport GTest::gtest
  GTest::gtest_main comctl32)
set_target_properties(window_dialog_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
find_program(FW_XVFB_RUN xvfb-run)
if(FW_XVFB_RUN)
  add_test(NAME window_dialog_test
    COMMAND ${FW_XVFB_RUN} -a ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh
      ${CMAKE_BINARY_DIR}/wineprefix-display $<TARGET_FILE:window_dialog_test>)
endif()

# The standard channel in binary mode, through cmd /c as a browser starts the
# native-messaging host: frames whose lengths and bodies hold 0x0A, 0x0D and
# 0x1A come back byte for byte, also when each is waited for with a time
# limit; an idle wait ends at its limit.
add_executable(std_channel_echo ${_t}/platform/win/std_channel_echo.cpp)
target_link_libraries(std_channel_echo PRIVATE fw_platform)
set_target_properties(std_channel_echo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME std_channel_frames_test
  COMMAND ${Python3_EXECUTABLE} ${_t}/windows/std_channel_frames_test.py
    ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix $<TARGET_FILE:std_channel_echo>)

# The engine's catalogue of codes and texts, as on Linux.
fw_test(catalogue_test SOURCES ${_t}/engine/catalogue_test.cpp DEPS fw_engine_core)

# The C exports as a desktop program calls them: linked against the library
# through the public header (from C and C++), each call of the smoke's list
# made and answered; tests/windows/dll_smoke.py runs it under Wine beside the
# page script and compares the answers with the Linux build's exports door.
if(TARGET FenwickATLv2)
  add_executable(exports_smoke ${_t}/windows/exports_smoke.cpp ${_t}/windows/exports_smoke_c.c)
  target_include_directories(exports_smoke PRIVATE ${FW_GEN_DIR}/include ${FW_GEN_DIR}
    ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(exports_smoke PRIVATE FenwickATLv2 oleaut32)
endif()

# A signer with its key in the personal store, for the smoke's calls that
# need one (Wine's PFX import cannot put one there).
add_executable(store_fixture ${_t}/windows/store_fixture.cpp)
target_link_libraries(store_fixture PRIVATE fw_platform)

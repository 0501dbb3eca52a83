# The Windows build (cross-built with cmake/mingw-w64.cmake): NSPR from the cache that
# scripts/build-nspr-win32.sh fills, GoogleTest built from Debian's source package, the
# platform (xpcom.dll), the process layer over Win32 and the suites that run under Wine.
# Included from the top CMakeLists.txt, which stops after it.

# Windows 7 or later: the process layer needs PROC_THREAD_ATTRIBUTE_HANDLE_LIST.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX _FILE_OFFSET_BITS=64)

set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

set(QUILMIME_NSPR_PREFIX ${CMAKE_BINARY_DIR}/nspr/prefix CACHE PATH "NSPR built for Windows")
if(NOT EXISTS ${QUILMIME_NSPR_PREFIX}/lib/libnspr4.a)
  message(FATAL_ERROR "no NSPR for Windows in ${QUILMIME_NSPR_PREFIX}: run scripts/build-nspr-win32.sh "
                      "${CMAKE_BINARY_DIR}/nspr first")
endif()
add_library(PkgConfig::NSPR INTERFACE IMPORTED)
target_include_directories(PkgConfig::NSPR INTERFACE ${QUILMIME_NSPR_PREFIX}/include/nspr)
# What NSPR's own build defines for this target, and its headers look for.
target_compile_definitions(PkgConfig::NSPR INTERFACE XP_PC WIN32 WIN95 _AMD64_)
target_link_libraries(PkgConfig::NSPR INTERFACE ${QUILMIME_NSPR_PREFIX}/lib/libplds4.a
  ${QUILMIME_NSPR_PREFIX}/lib/libplc4.a ${QUILMIME_NSPR_PREFIX}/lib/libnspr4.a)
find_package(Threads REQUIRED)

# The platform stand-in. A DLL without dllexport marks exports all its symbols, as the
# Linux shared object does with default visibility.
file(GLOB PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.cpp)
add_library(xpcom SHARED ${PLATFORM_SOURCES})
target_include_directories(xpcom PUBLIC ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(xpcom PUBLIC PkgConfig::NSPR Threads::Threads bcrypt)
set_target_properties(xpcom PROPERTIES PREFIX "")

# The host's compatibility file classes.
file(GLOB COMPAT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/compat/*.cpp)
add_library(xpcom_compat SHARED ${COMPAT_SOURCES})
target_include_directories(xpcom_compat PUBLIC ${CMAKE_SOURCE_DIR}/compat)
target_link_libraries(xpcom_compat PUBLIC xpcom bcrypt)
set_target_properties(xpcom_compat PROPERTIES PREFIX "")

# The process layer over Win32, on its own for the suites that test it.
add_library(quilmime_process STATIC ${CMAKE_SOURCE_DIR}/ipc/process_win32.cpp ${CMAKE_SOURCE_DIR}/ipc/process_common.cpp)
target_include_directories(quilmime_process PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quilmime_process PUBLIC xpcom)

set(QUILMIME_WIN32_TESTS ${QUILMIME_TESTS})

# The library: libquilmime.dll, whose one export is NSGetModule (the only dllexport in it).
file(GLOB_RECURSE QUILMIME_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/module/*.cpp ${CMAKE_SOURCE_DIR}/ipc/*.cpp
  ${CMAKE_SOURCE_DIR}/mime/*.cpp ${CMAKE_SOURCE_DIR}/pgpmime/*.cpp)
list(FILTER QUILMIME_SOURCES EXCLUDE REGEX "ipc/process\\.cpp$")
add_library(quilmime_objs OBJECT ${QUILMIME_SOURCES})
target_include_directories(quilmime_objs PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/host/include ${CMAKE_SOURCE_DIR}/compat)
target_link_libraries(quilmime_objs PUBLIC xpcom xpcom_compat)
add_library(quilmime SHARED $<TARGET_OBJECTS:quilmime_objs>)
target_link_libraries(quilmime PRIVATE xpcom xpcom_compat PkgConfig::NSPR Threads::Threads)

# The command, quilmime.exe, with the subcommands that need only the library: components,
# env and run. It loads libquilmime.dll from its own folder through the component manager.
add_executable(quilmime_tool ${CMAKE_SOURCE_DIR}/tools/quilmime.cpp ${CMAKE_SOURCE_DIR}/tools/qmComponents.cpp
  ${CMAKE_SOURCE_DIR}/tools/qmRun.cpp ${CMAKE_SOURCE_DIR}/tools/qmOptions.cpp
  ${CMAKE_SOURCE_DIR}/tools/qmEnding_win32.cpp)
set_target_properties(quilmime_tool PROPERTIES OUTPUT_NAME quilmime)
target_include_directories(quilmime_tool PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(quilmime_tool PRIVATE quilmime_process xpcom xpcom_compat PkgConfig::NSPR)
add_dependencies(quilmime_tool quilmime)

if(QUILMIME_WIN32_TESTS)
  enable_testing()
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own sources are not held to our warning flags.
  foreach(target gtest gmock)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/child ${CMAKE_BINARY_DIR}/tests/child)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/win32 ${CMAKE_BINARY_DIR}/tests/win32)

  # The shared test support in its Windows form, and the suites of the other systems that
  # build and run on it. Paths the suites are given are Wine's view of the build tree.
  set(support ${CMAKE_SOURCE_DIR}/tests/support)
  add_library(qmtest_support STATIC ${support}/qmleak_win32.cpp ${support}/qmscratch_win32.cpp
    ${support}/qmtest_main.cpp)
  target_include_directories(qmtest_support PUBLIC ${support})
  target_link_libraries(qmtest_support PUBLIC xpcom GTest::gtest)
  target_compile_definitions(qmtest_support PUBLIC
    QM_TEST_BIN_DIR="Z:${CMAKE_BINARY_DIR}/bin" QM_TEST_LIB_DIR="Z:${CMAKE_BINARY_DIR}/bin"
    QM_TEST_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}")
  foreach(suite mime/transfer_codec mime/mime_listener mime/mime_writer ipc/pipe_filter_listener
      ipc/pipe_console ipc/pipe_channel ipc/ipc_buffer)
    string(REPLACE "/" ";" parts ${suite})
    list(GET parts 0 folder)
    list(GET parts 1 base)
    set(name ${folder}_${base})
    add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/${suite}_test.cpp)
    target_link_libraries(${name} PRIVATE qmtest_support quilmime_objs quilmime_process GTest::gtest GTest::gmock)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "all;win32")
  endforeach()
endif()


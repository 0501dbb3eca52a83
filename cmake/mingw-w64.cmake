# Cross-builds for 64-bit Windows with Debian's mingw-w64 toolchain (posix thread model, for
# std::thread and std::mutex). Tests run under Wine: see scripts/test-win32.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILMIME_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUILMIME_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILMIME_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILMIME_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILMIME_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests are run with Wine; CTest starts them through cmake/wine-run.sh.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

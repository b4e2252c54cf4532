# The whole kit as 64-bit Windows programs (mingw-w64, posix threads) against the static Qt
# for Windows that scripts/build-qt-windows makes; QT418_WINDOWS_QT names its folder.
if(NOT QT418_WINDOWS_QT)
  set(QT418_WINDOWS_QT "$ENV{QT418_WINDOWS_QT}")
endif()
if(NOT EXISTS "${QT418_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "QT418_WINDOWS_QT ('${QT418_WINDOWS_QT}') names no Qt for Windows: "
                      "run scripts/build-qt-windows and set it to the folder it prints")
endif()
# Checks made in separate projects (try_compile) see the same Qt.
set(ENV{QT418_WINDOWS_QT} "${QT418_WINDOWS_QT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QT418_WINDOWS_QT)
# Qt's own toolchain loads the compiler settings the Qt was built with and finds the host
# tools (moc, rcc, uic) of the installed Linux Qt of the same version.
include("${QT418_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
# ctest runs the Windows tests through Wine (set up by scripts/test-wine).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine-run)

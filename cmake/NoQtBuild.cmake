# The rooms that need no Qt, and their tests. This is what the Windows builds made on Linux
# with mingw-w64 contain; the tests run under Wine (scripts/test-wine).
if(WIN32)
  # No libstdc++, libgcc or winpthread DLL to ship or to find.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

add_subdirectory(plv724/firmware)
add_subdirectory(tools/sfltool)
add_subdirectory(linkpush)

if(NOT QT418_BUILD_TESTS)
  return()
endif()

# Google Test from the packaged sources, built with this compiler and linked statically,
# so that a test executable needs no DLL beside it.
set(QT418_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Google Test sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${QT418_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)
enable_testing()

add_subdirectory(tests/windows)

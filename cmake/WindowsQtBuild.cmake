# Included right after the kit's project() in the Windows build against the static Qt
# (the "windows" preset): the three programs and sfltool as self-contained executables, and
# the window test suites built for Windows.

# No libgcc_s, libstdc++ or winpthread DLL to ship: Windows (and Wine) refuses to start a
# program whose DLL is missing.
add_link_options(-static -static-libgcc -static-libstdc++)

function(qt418_windows_finish)
  # The simulators serve pseudo-terminals: they stay Linux programs.
  foreach(dir tools/simcore tools/radiosim tools/tarnsim)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY EXCLUDE_FROM_ALL ON)
  endforeach()

  # Icons and version blocks of the programs that carry none of their own.
  math(EXPR minor "${PROJECT_VERSION_MINOR}")
  set(QT418_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${minor},0,0")
  set(windows_dir ${CMAKE_SOURCE_DIR}/packaging/windows)
  set(qt418_description "QT-418 firmware update from the command line")
  set(sfltool_description "SFL firmware file tool")
  foreach(program qt418 sfltool)
    set(QT418_RC_NAME ${program})
    set(QT418_RC_DESCRIPTION ${${program}_description})
    configure_file(${windows_dir}/program.rc.in ${CMAKE_BINARY_DIR}/windows/${program}.rc @ONLY)
    target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/windows/${program}.rc)
    target_include_directories(${program} PRIVATE ${windows_dir})
  endforeach()
  target_sources(PLV724 PRIVATE ${windows_dir}/PLV724-icon.rc)
  target_include_directories(PLV724 PRIVATE ${windows_dir})
  set_property(SOURCE ${windows_dir}/PLV724-icon.rc ${CMAKE_BINARY_DIR}/windows/qt418.rc
    ${CMAKE_BINARY_DIR}/windows/sfltool.rc APPEND PROPERTY OBJECT_DEPENDS ${windows_dir}/PLV724.ico)
  # Every program's manifest; Qt adds none of its own to a program built with MinGW.
  foreach(program PLV724 Linkpush qt418 sfltool)
    target_sources(${program} PRIVATE ${windows_dir}/manifest.rc)
  endforeach()
  target_include_directories(Linkpush PRIVATE ${windows_dir})
  set_property(SOURCE ${windows_dir}/manifest.rc APPEND PROPERTY OBJECT_DEPENDS
    ${windows_dir}/qt418.manifest)

  if(QT418_WINDOWS_TESTS)
    include(${CMAKE_SOURCE_DIR}/tests/windows/WindowsQtTests.cmake)
    include(${CMAKE_SOURCE_DIR}/tests/windows/WindowsLinkpushTests.cmake)
  endif()
endfunction()

if(QT418_WINDOWS_TESTS)
  # Google Test from the packaged sources, built with this compiler (here: subdirectories
  # cannot be added later).
  set(QT418_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Google Test sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QT418_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  enable_testing()
endif()
# After the last line of the top-level CMakeLists, when every target exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qt418_windows_finish)

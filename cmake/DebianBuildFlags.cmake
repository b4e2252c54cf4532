# Optimised builds on Debian get the hardening flags that Debian packages are built with
# (fortified functions, stack protector, read-only relocations bound at load), so that the
# tested build is the packaged one. The build type keeps its own optimisation and debug level.
option(QT418_DEBIAN_BUILDFLAGS "Optimised builds use dpkg-buildflags' hardening flags" ON)
if(NOT QT418_DEBIAN_BUILDFLAGS OR WIN32 OR CMAKE_CROSSCOMPILING
   OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  return()
endif()
find_program(QT418_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QT418_DPKG_BUILDFLAGS)
  return()
endif()

function(qt418_dpkg_buildflags name out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${QT418_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(flags "")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # Optimisation, debug information and path mapping stay the build type's.
  list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-ffile-prefix-map=|^-fdebug-prefix-map=")
  set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

qt418_dpkg_buildflags(CPPFLAGS qt418_cppflags)
qt418_dpkg_buildflags(CXXFLAGS qt418_cxxflags)
qt418_dpkg_buildflags(LDFLAGS qt418_ldflags)
add_compile_options(${qt418_cppflags} ${qt418_cxxflags})
add_link_options(${qt418_ldflags})
message(STATUS "Debian hardening flags: ${qt418_cppflags} ${qt418_cxxflags} ${qt418_ldflags}")

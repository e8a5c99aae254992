# GoogleTest for the test programs, as GTest::gtest_main. An installed package is taken where
# there is one (Debian's googletest natively). The mingw cross build has none: Debian packages
# no Windows build of it, so there the sources Debian ships (GTEST_SOURCE_DIR) are built in this
# tree with the cross compiler, the only way to a library of the same compiler and runtime.
find_package(GTest QUIET)
if(NOT TARGET GTest::gtest_main)
  set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built here where no GTest package is found")
  if(NOT EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GTest package and no GoogleTest sources in GTEST_SOURCE_DIR (${GTEST_SOURCE_DIR})")
  endif()
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Its own code, its own warnings: the project's warnings-as-errors stop at our sources.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
endif()
include(GoogleTest)

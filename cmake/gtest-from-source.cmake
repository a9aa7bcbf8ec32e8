# GoogleTest compiled from source for a cross build, with the target's
# compiler and flags, into the build folder. Provides GTest::gtest and
# GTest::gtest_main as the installed package would.
set(DKM_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH
  "GoogleTest sources (Debian: libgtest-dev) for builds without GoogleTest for the target")
if(NOT EXISTS ${DKM_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest for the target and no sources in ${DKM_GTEST_SOURCE_DIR}: "
                      "install libgtest-dev or set DKM_GTEST_SOURCE_DIR")
endif()
# Its own warnings are not ours to fix, and it installs nothing with the profiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
get_directory_property(dkm_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "-D_FILE_OFFSET_BITS=64")
add_subdirectory(${DKM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${dkm_saved_options}")

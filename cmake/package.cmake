# The Debian package: `cpack -G DEB` in a build folder writes
# zelvo-profiler_<version>_<arch>.deb from the install layout
# (cmake/install.cmake): amd64 from an x86-64 build, i386 from the i386 build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo-profiler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvo")
set(DKM_PACKAGE_MAINTAINER "Zelvo Profiler Developers <dev@zelvo.example>" CACHE STRING
  "Maintainer field of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT ${DKM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DKM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "block-I/O workload profiler")
# The extended description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Describes the block I/O that a set of devices saw, as one profile file
for a separate sizing and analysis tool: read and write size and
alignment histograms per device, one line per completed I/O, and a table
of latency buckets.

It converts a trace captured elsewhere (blkparse -t text with a copy of
/proc/partitions, or the text output of the Windows xperf tool), or, run
as root, captures a live trace itself with blktrace.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Automatic mode runs blktrace and blkparse; manual conversion needs neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS blktrace)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # dpkg-shlibdeps would look the libraries up among the host's (x86-64)
  # packages; the i386 executable needs the i386 ones, named here with the
  # versions dpkg-shlibdeps gives the x86-64 build: both use the same symbol
  # versions (GLIBC_2.34, GLIBCXX_3.4.21, GCC_3.0).
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5.2)")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

# Install layout. The program reads its edition file from the folder of its
# own resolved path (readlink of /proc/self/exe), so the executable and
# profiler.dat stay together in a private folder and the search path gets a
# symbolic link to the executable:
#   bin/ZelvoProfiler_<32|64>                    -> ../lib/zelvo-profiler/ZelvoProfiler_<32|64>
#   lib/zelvo-profiler/ZelvoProfiler_<32|64>, lib/zelvo-profiler/profiler.dat
#   share/man/man1/ZelvoProfiler.1.gz            (and ZelvoProfiler_<32|64>.1.gz linking to it)
#   bin/zelvo-inspect, share/man/man1/zelvo-inspect.1.gz
#   share/doc/zelvo-profiler/                    README.md, copyright, changelog.gz
#   share/bash-completion/completions/ZelvoProfiler_<32|64>
include(GNUInstallDirs)
set(DKM_INSTALL_PKGDIR lib/zelvo-profiler CACHE STRING
  "Private folder, below the prefix, that holds the executable and its edition file")
set(DKM_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelvo-profiler)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Compressed the way Debian's tools do it (-n: no name or time stamp inside,
# so that equal sources give equal packages).
set(DKM_GZ_DIR ${CMAKE_BINARY_DIR}/gz)
set(DKM_GZ_FILES "")
foreach(pair "doc/ZelvoProfiler.1|ZelvoProfiler.1.gz" "doc/viewer.1|zelvo-inspect.1.gz"
             "packaging/debian/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 src)
  list(GET pair 1 dst)
  add_custom_command(OUTPUT ${DKM_GZ_DIR}/${dst}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DKM_GZ_DIR}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/${src} ${DKM_GZ_DIR}/${dst}
    DEPENDS ${CMAKE_SOURCE_DIR}/${src}
    COMMENT "Compressing ${src}"
    VERBATIM)
  list(APPEND DKM_GZ_FILES ${DKM_GZ_DIR}/${dst})
endforeach()
add_custom_target(dkm_compressed_docs ALL DEPENDS ${DKM_GZ_FILES})

install(TARGETS ${DKM_EXE_NAME} RUNTIME DESTINATION ${DKM_INSTALL_PKGDIR})
install(FILES ${CMAKE_BINARY_DIR}/profiler.dat DESTINATION ${DKM_INSTALL_PKGDIR})
install(FILES ${DKM_GZ_DIR}/ZelvoProfiler.1.gz ${DKM_GZ_DIR}/zelvo-inspect.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/debian/copyright ${DKM_GZ_DIR}/changelog.gz
  DESTINATION ${DKM_INSTALL_DOCDIR})
install(FILES packaging/bash-completion/ZelvoProfiler
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${DKM_EXE_NAME})

# Relative links, so that the tree works wherever it is unpacked (DESTDIR,
# the package's staging folder, the final prefix).
file(RELATIVE_PATH dkm_bin_to_pkg /${CMAKE_INSTALL_BINDIR} /${DKM_INSTALL_PKGDIR}/${DKM_EXE_NAME})
set(dkm_links
  "${CMAKE_INSTALL_BINDIR}/${DKM_EXE_NAME}|${dkm_bin_to_pkg}"
  "${CMAKE_INSTALL_MANDIR}/man1/${DKM_EXE_NAME}.1.gz|ZelvoProfiler.1.gz")
foreach(pair ${dkm_links})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 link)
  list(GET pair 1 target)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(dir \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${link} -> ${target}\")
    file(CREATE_LINK \"${target}\" \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")
endforeach()

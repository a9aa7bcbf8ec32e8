# The edition encoder for a cross build: compiled with the build host's own
# C++ compiler, without the target's flags, because it runs during the build.
# Sets DKM_ENCODER to the encoder's path for the edition-file commands.
find_program(DKM_HOST_CXX NAMES c++ g++ REQUIRED
  DOC "C++ compiler for the programs that run on the build host")
set(DKM_ENCODER ${CMAKE_BINARY_DIR}/host/edition_encode)
set(dkm_host_flags -std=c++17 -O2 -Wall -Wextra)
if(DKM_WERROR)
  list(APPEND dkm_host_flags -Werror)
endif()
add_custom_command(OUTPUT ${DKM_ENCODER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${DKM_HOST_CXX} ${dkm_host_flags} -I${CMAKE_SOURCE_DIR}/cli_profiler
          ${CMAKE_SOURCE_DIR}/tools/edition_encode.cc -o ${DKM_ENCODER}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/edition_encode.cc ${CMAKE_SOURCE_DIR}/cli_profiler/CtEdition.h
  COMMENT "Building the edition encoder for the build host"
  VERBATIM)

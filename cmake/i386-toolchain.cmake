# Builds the profiler for 32-bit x86 Linux (i386) on an x86-64 Debian host
# with g++-multilib. Host tools (the edition encoder) are built separately
# with the plain host compiler, see the top-level CMakeLists.txt.
#
#   cmake --preset i386      (or -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

# SSE2 arithmetic instead of the x87 unit: the x87 registers keep 80 bits, so
# a product such as "time stamp x 1000.0" could truncate to another whole
# number than on x86-64. With SSE2 every double is rounded to 64 bits as there.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")

# Debian's multiarch folder for i386 libraries and CMake packages, so that no
# x86-64 library or package configuration is picked up by mistake.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# The host cannot run i386 programs itself: test programs that CMake runs
# (test discovery, ctest) go through the user-mode emulator when it is there.
find_program(DKM_QEMU_I386 qemu-i386)
if(DKM_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DKM_QEMU_I386})
endif()

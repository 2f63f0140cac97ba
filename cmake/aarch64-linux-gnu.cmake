# Cross build for 64-bit Arm Linux with Debian's cross compiler, against
# Debian's arm64 packages installed beside the host's (multiarch, under /usr).
# Programs built here run through qemu-user: the build's own tools, and ctest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and packages only of the target's architecture; the build's tools of the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

find_program(CAPBOKEH_QEMU_AARCH64 qemu-aarch64)
if(NOT CAPBOKEH_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64 not found: run scripts/setup --aarch64")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CAPBOKEH_QEMU_AARCH64})

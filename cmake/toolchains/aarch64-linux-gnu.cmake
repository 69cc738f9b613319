# Cross-build for Linux arm64 (a Raspberry Pi on a 64-bit Debian-based system) with Debian's
# cross compiler and the target's libraries installed from Debian's arm64 multiarch packages:
#
#   cmake -S . -B build/arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
#
# Programs built here run on this machine through qemu-user (CTest starts every test through
# CMAKE_CROSSCOMPILING_EMULATOR; tests that start built programs themselves prefix them with
# the same emulator, see ORVDOME_EMULATOR in tests/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The emulator runs programs against the arm64 multiarch C library (libc6:arm64) and its
# loader in their usual places. Not with -L /usr/aarch64-linux-gnu: the cross C library there
# is a different build from the multiarch one the other arm64 libraries pull in, and a loader
# of one with the library of the other hangs programs at their first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Headers and libraries of the target only; build tools (moc, uic) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files (and PKG_CONFIG_PATH), never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

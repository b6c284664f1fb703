# Cross build for 64-bit ARM Linux with Debian's cross compiler and the arm64 -dev packages of
# multiarch (dpkg --add-architecture arm64), which sit beside the host's own in /usr. Test
# programs run under qemu-user-static, through binfmt_misc or the emulator named below.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# gtest_discover_tests lists each suite's tests through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# pkg-config reads the arm64 .pc files only; arch-independent ones (headers only) stay visible.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

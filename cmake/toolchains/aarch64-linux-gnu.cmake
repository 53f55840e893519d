# Debian's aarch64 cross compiler; tests run under qemu user mode. Qt and the
# other libraries of the whole program are Debian's arm64 packages, installed
# beside the native ones (multiarch); the host's Qt tools (moc) serve.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The tests load the system's arm64 C library, as the programs they start do
# (through binfmt_misc). With qemu's -L prefix on the cross compiler's copies
# the Qt tests spun forever under qemu 7.2.
# qemu-user-static's name, or qemu-user's own where that is static itself (Debian testing).
find_program(SKETCH_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SKETCH_QEMU_AARCH64})
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Debian's i686 cross compiler; tests run under qemu user mode.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# qemu-user-static's name, or qemu-user's own where that is static itself (Debian testing).
find_program(SKETCH_QEMU_I386 NAMES qemu-i386-static qemu-i386 NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SKETCH_QEMU_I386} -L /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Linked whole: under Debian 12's qemu-i386 (7.2) a dynamically linked
# program's pthread_create never returns, while a static one starts threads.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Cross-compiling with mingw-w64's posix thread-model compilers; MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything static: an executable imports nothing but the system's own DLLs (libssp, which the
# stack protector links, among the rest).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Hardened images, for the elevated installer first of all: a function that keeps an array or a
# local's address on its stack checks a canary before it returns (libssp); the image may be
# loaded at any address (so it keeps its base relocations, which `patchkit installer` moves
# behind the package), its data is never executed, and a terminal server runs it without the
# compatibility layer for old programs.
set(CMAKE_C_FLAGS_INIT "-fstack-protector-strong")
set(CMAKE_CXX_FLAGS_INIT "-fstack-protector-strong")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware")

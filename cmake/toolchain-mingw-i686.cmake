# The product's target: 32-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# Large-address-aware: on 64-bit Windows the process gets 4 GiB of address space, not 2, for a
# package held whole in memory (the executable's resource) beside the decoder's window.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
# The tests run the programs in the 32-bit Wine that scripts/setup prepares.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine32-run)

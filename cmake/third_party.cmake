# Libraries built from Debian's source packages, which scripts/setup fetches into
# PATCHER_DEPS_DIR: the LZMA SDK's C sources (from 7zip) and minizip. zlib is the system's
# (zlib1g-dev natively, libz-mingw-w64-dev for Windows), linked statically on Windows.

file(GLOB lzma_sdk_dirs LIST_DIRECTORIES true "${PATCHER_DEPS_DIR}/7zip-*/C")
file(GLOB minizip_dirs LIST_DIRECTORIES true "${PATCHER_DEPS_DIR}/minizip-*")
list(LENGTH lzma_sdk_dirs lzma_sdk_count)
list(LENGTH minizip_dirs minizip_count)
if(NOT lzma_sdk_count EQUAL 1 OR NOT minizip_count EQUAL 1)
  message(FATAL_ERROR "Expected one 7zip and one minizip source tree in ${PATCHER_DEPS_DIR}; "
                      "run scripts/setup as root first.")
endif()
set(LZMA_SDK_DIR "${lzma_sdk_dirs}")
set(MINIZIP_DIR "${minizip_dirs}")

find_package(Threads REQUIRED)

add_library(lzma_sdk STATIC
  ${LZMA_SDK_DIR}/Alloc.c
  ${LZMA_SDK_DIR}/Bra86.c
  ${LZMA_SDK_DIR}/CpuArch.c
  ${LZMA_SDK_DIR}/LzFind.c
  ${LZMA_SDK_DIR}/LzFindMt.c
  ${LZMA_SDK_DIR}/LzFindOpt.c
  ${LZMA_SDK_DIR}/LzmaDec.c
  ${LZMA_SDK_DIR}/LzmaEnc.c
  ${LZMA_SDK_DIR}/Sha1.c
  ${LZMA_SDK_DIR}/Sha1Opt.c
  ${LZMA_SDK_DIR}/Threads.c)
target_include_directories(lzma_sdk SYSTEM PUBLIC ${LZMA_SDK_DIR})
target_compile_options(lzma_sdk PRIVATE -w)
target_link_libraries(lzma_sdk PUBLIC Threads::Threads)
if(NOT WIN32)
  target_compile_definitions(lzma_sdk PRIVATE _GNU_SOURCE)
endif()

if(WIN32)
  find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
  add_library(zlib_static STATIC IMPORTED)
  set_target_properties(zlib_static PROPERTIES IMPORTED_LOCATION ${ZLIB_STATIC})
  set(patcher_zlib zlib_static)
else()
  find_package(ZLIB REQUIRED)
  set(patcher_zlib ZLIB::ZLIB)
endif()

# unzip.c takes a central header's zip64 fields only where unsigned long has 32 bits, so
# elsewhere an entry past 4 GiB cannot be opened. It is compiled from a copy in the build tree
# with minizip-zip64-fields.patch applied, made again when either of them changes.
find_program(PATCH_EXECUTABLE patch REQUIRED)
set(minizip_patch "${CMAKE_CURRENT_LIST_DIR}/minizip-zip64-fields.patch")
set(minizip_patched_dir "${CMAKE_BINARY_DIR}/minizip")
set(minizip_patching_dir "${CMAKE_BINARY_DIR}/minizip-patching")
file(REMOVE_RECURSE "${minizip_patching_dir}")
file(COPY "${MINIZIP_DIR}/unzip.c" DESTINATION "${minizip_patching_dir}")
# No fuzz: a patch that no longer fits the fetched source exactly stops the configuration.
execute_process(
  COMMAND ${PATCH_EXECUTABLE} --batch --fuzz=0 --no-backup-if-mismatch --reject-file=- -p1
          -i "${minizip_patch}"
  WORKING_DIRECTORY "${minizip_patching_dir}"
  RESULT_VARIABLE minizip_patch_result
  OUTPUT_VARIABLE minizip_patch_output
  ERROR_VARIABLE minizip_patch_output)
if(NOT minizip_patch_result EQUAL 0)
  message(FATAL_ERROR "${minizip_patch} does not apply to ${MINIZIP_DIR}/unzip.c:\n"
                      "${minizip_patch_output}")
endif()
file(MAKE_DIRECTORY "${minizip_patched_dir}")
# Only a changed result touches the copy that is compiled, so configuring again rebuilds nothing.
file(COPY_FILE "${minizip_patching_dir}/unzip.c" "${minizip_patched_dir}/unzip.c"
     ONLY_IF_DIFFERENT)
file(REMOVE_RECURSE "${minizip_patching_dir}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${minizip_patch}"
                                                               "${MINIZIP_DIR}/unzip.c")

add_library(minizip STATIC
  ${MINIZIP_DIR}/ioapi.c
  ${minizip_patched_dir}/unzip.c
  ${MINIZIP_DIR}/zip.c)
target_include_directories(minizip SYSTEM PUBLIC ${MINIZIP_DIR})
target_compile_options(minizip PRIVATE -w)
target_link_libraries(minizip PUBLIC ${patcher_zlib})
if(NOT WIN32)
  target_compile_definitions(minizip PRIVATE _FILE_OFFSET_BITS=64 _LARGEFILE64_SOURCE)
endif()

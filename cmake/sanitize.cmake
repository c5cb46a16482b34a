# PATCHER_SANITIZE: everything, third-party code included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; any finding ends the program with an error.
# PATCHER_FUZZ: the libFuzzer targets under fuzz/ (clang only). All code carries libFuzzer's
# coverage instrumentation; only the fuzz targets link its driver.
option(PATCHER_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PATCHER_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(PATCHER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer
                      -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/sanitize_ignorelist.txt)
  add_link_options(-fsanitize=address,undefined)
  # For the few tests that cannot run under the sanitizers.
  add_compile_definitions(PATCHER_SANITIZE)
endif()

if(PATCHER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PATCHER_FUZZ needs clang's libFuzzer: configure with "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++.")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# patcher_warnings(target): the project's own code builds with these; third-party code does not.
function(patcher_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast)
  if(PATCHER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

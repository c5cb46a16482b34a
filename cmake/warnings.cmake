# patcher_warnings(target): the project's own code builds with these warnings (and the
# optimisation chosen for it); third-party code does not.
function(patcher_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast)
  target_compile_options(${target} PRIVATE ${PATCHER_OWN_CODE_OPTIMISATION})
  if(PATCHER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

// The installer's handler for an exception that nothing catches (none should reach it: the run
// and the dialog catch everything). libstdc++'s own handler prints the exception's type to a
// console the installer does not have, and brings a demangler and printf with it (about 70 KiB
// of the executable); defining the handler here keeps them out.

#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

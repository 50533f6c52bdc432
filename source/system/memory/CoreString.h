#pragma once
// CoreString: the standard string of char over the allocator stack. The core
// library's own string; it keeps the standard library's layout (15 characters
// fit in the string itself before it allocates).

#include <string>

#include <Vestrane/Sys/Allocator_STL.h>

namespace Vestrane {

using CoreString = std::basic_string<char, std::char_traits<char>, Memory::AllocSTL<char>>;

} // namespace Vestrane

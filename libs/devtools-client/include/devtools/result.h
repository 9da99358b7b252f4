#pragma once
// The client answers with the shared result template, under the library's own namespace.

#include <result/result.h>

namespace devtools {

using result::Result;

}  // namespace devtools

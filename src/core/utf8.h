#pragma once
// UTF-8 validity: overlong forms, surrogates and values past U+10FFFF are refused.

#include <string_view>

namespace ondrask {

bool valid_utf8(std::string_view text);

}  // namespace ondrask

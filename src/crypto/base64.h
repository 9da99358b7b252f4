#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks: the one codec of the project
// (the bridge document, protected secrets, proxy credentials).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ondrask::crypto {

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view text);

// Only the canonical form is read: a length that is a multiple of four, the standard alphabet,
// "=" at most twice and only at the end; no white space.
Result<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace ondrask::crypto

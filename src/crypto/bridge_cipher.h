#pragma once
// Encryption of the bridge configuration for its command line: "<md5 hex>.<base64>". The 32 hex
// digits of the passphrase's MD5 are the AES-256 key, their first 16 the CBC initialisation
// vector; the receiver reads the key material from the text itself.

#include <string>
#include <string_view>

#include "core/result.h"

namespace ondrask::crypto {

Result<std::string> encrypt(std::string_view passphrase, std::string_view data);

// The inverse, as the bridge program performs it: the plain text, or why it cannot be had.
Result<std::string> decrypt(std::string_view encrypted);

}  // namespace ondrask::crypto

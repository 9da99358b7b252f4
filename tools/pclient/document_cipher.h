#pragma once
// Decryption of the "<32 hex digits>.<base64>" document on the command line: the 32 characters are
// the AES-256 key, their first 16 the CBC initialisation vector, the rest PKCS#7-padded ciphertext.

#include <string>
#include <string_view>

#include "core/result.h"

namespace ondrask::pclient {

// Same result as crypto::decrypt, without starting OpenSSL's provider machinery: that alone
// would double the bridge's resident memory for a single block decryption at start-up.
Result<std::string> decrypt_document(std::string_view encrypted);

}  // namespace ondrask::pclient

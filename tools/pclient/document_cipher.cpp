// The low-level AES interface is deprecated in favour of EVP, but it is complete and needs no
// library context; see the header for why the bridge avoids EVP here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "pclient/document_cipher.h"

#include <vector>

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace ondrask::pclient {

Result<std::string> decrypt_document(std::string_view encrypted) {
  auto dot = encrypted.find('.');
  if (dot != 32) return Failure{"the key material before \".\" must be 32 characters"};
  auto key_text = encrypted.substr(0, 32);
  auto text = encrypted.substr(dot + 1);
  if (text.empty() || text.size() % 4 != 0) return Failure{"invalid Base64 text"};

  std::vector<unsigned char> cipher(3 * text.size() / 4);
  int decoded = EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (decoded < 0) return Failure{"invalid Base64 text"};
  std::size_t padding = (text.back() == '=') + (text[text.size() - 2] == '=');
  cipher.resize(static_cast<std::size_t>(decoded) - padding);
  if (cipher.empty() || cipher.size() % AES_BLOCK_SIZE != 0) return Failure{"the ciphertext is not whole AES blocks"};

  AES_KEY key;
  if (AES_set_decrypt_key(reinterpret_cast<const unsigned char*>(key_text.data()), 256, &key) != 0)
    return Failure{"invalid AES key"};
  unsigned char iv[AES_BLOCK_SIZE];
  std::copy(key_text.begin(), key_text.begin() + AES_BLOCK_SIZE, iv);
  std::string plain(cipher.size(), '\0');
  AES_cbc_encrypt(cipher.data(), reinterpret_cast<unsigned char*>(plain.data()), cipher.size(), &key, iv, AES_DECRYPT);
  OPENSSL_cleanse(&key, sizeof key);

  auto pad = static_cast<unsigned char>(plain.back());
  if (pad == 0 || pad > AES_BLOCK_SIZE) return Failure{"invalid padding"};
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
    if (static_cast<unsigned char>(plain[i]) != pad) return Failure{"invalid padding"};
  plain.erase(plain.end() - pad, plain.end());
  return plain;
}

}  // namespace ondrask::pclient

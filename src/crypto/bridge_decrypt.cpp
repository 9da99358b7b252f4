// The low-level AES interface is deprecated in favour of EVP, but it needs no library context:
// the bridge program decrypts one document at start-up, and EVP would load OpenSSL's provider
// machinery for it, doubling the bridge's resident memory.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <algorithm>

#include <openssl/aes.h>
#include <openssl/crypto.h>

#include "crypto/base64.h"
#include "crypto/bridge_cipher.h"

namespace ondrask::crypto {

Result<std::string> decrypt(std::string_view encrypted) {
  auto dot = encrypted.find('.');
  if (dot != 32) return Failure{"the key material before \".\" must be 32 characters"};
  auto key_text = encrypted.substr(0, 32);
  auto cipher = base64_decode(encrypted.substr(dot + 1));
  if (!cipher) return Failure{cipher.error()};
  if (cipher->empty() || cipher->size() % AES_BLOCK_SIZE != 0) return Failure{"the ciphertext is not whole AES blocks"};

  AES_KEY key;
  if (AES_set_decrypt_key(reinterpret_cast<const unsigned char*>(key_text.data()), 256, &key) != 0)
    return Failure{"invalid AES key"};
  unsigned char iv[AES_BLOCK_SIZE];
  std::copy(key_text.begin(), key_text.begin() + AES_BLOCK_SIZE, iv);
  std::string plain(cipher->size(), '\0');
  AES_cbc_encrypt(cipher->data(), reinterpret_cast<unsigned char*>(plain.data()), cipher->size(), &key, iv,
                  AES_DECRYPT);
  OPENSSL_cleanse(&key, sizeof key);

  auto pad = static_cast<unsigned char>(plain.back());
  if (pad == 0 || pad > AES_BLOCK_SIZE) return Failure{"AES-256-CBC decryption failed"};
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
    if (static_cast<unsigned char>(plain[i]) != pad) return Failure{"AES-256-CBC decryption failed"};
  plain.erase(plain.end() - pad, plain.end());
  return plain;
}

}  // namespace ondrask::crypto

#include "crypto/bridge_cipher.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "crypto/base64.h"

namespace ondrask::crypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string md5_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) ||
      !EVP_DigestUpdate(ctx.get(), text.data(), text.size()) ||
      !EVP_DigestFinal_ex(ctx.get(), digest.data(), &length))
    return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

Result<std::string> encrypt(std::string_view passphrase, std::string_view data) {
  if (data.empty()) return Failure{"长度为空，无法加密"};
  std::string key_hex = md5_hex(passphrase);
  if (key_hex.size() < 32) return Failure{"错误的加密Key"};

  const auto* key = reinterpret_cast<const unsigned char*>(key_hex.data());
  const auto* iv = key;  // the first 16 of the same 32 characters

  // Work buffer of max(3n, 4096) bytes; only the padded ciphertext of the data is emitted.
  std::vector<unsigned char> work(std::max<std::size_t>(3 * data.size(), 4096), 0);
  std::copy(data.begin(), data.end(), work.begin());
  std::vector<unsigned char> cipher(data.size() + 16);

  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int update = 0;
  int final = 0;
  if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) ||
      !EVP_EncryptUpdate(ctx.get(), cipher.data(), &update, work.data(), static_cast<int>(data.size())) ||
      !EVP_EncryptFinal_ex(ctx.get(), cipher.data() + update, &final))
    return Failure{"AES-256-CBC encryption failed"};

  return key_hex.substr(0, 32) + "." + base64_encode(std::span<const unsigned char>(cipher.data(), static_cast<std::size_t>(update + final)));
}

}  // namespace ondrask::crypto

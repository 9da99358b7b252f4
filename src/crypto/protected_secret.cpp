#include "crypto/protected_secret.h"

#include <memory>
#include <optional>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/utf8.h"
#include "crypto/base64.h"

namespace ondrask::crypto {
namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string openssl_error() {
  auto code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Result<std::string> protect_secret(std::string_view text, const UserKey& key) {
  if (text.empty()) return std::string();
  std::vector<unsigned char> out(kNonceSize + text.size() + kTagSize);
  if (RAND_bytes(out.data(), kNonceSize) != 1) return Failure{"加密密码失败: " + openssl_error()};
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(context.get(), out.data() + kNonceSize, &length,
                              reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), out.data() + kNonceSize + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + text.size()) == 1;
  if (!ok) return Failure{"加密密码失败: " + openssl_error()};
  return std::string(kProtectedMarker) + base64_encode(out);
}

Result<std::string> unprotect_secret(std::string_view text, const UserKey& key) {
  if (!text.starts_with(kProtectedMarker)) return std::string(text);
  auto bytes = base64_decode(text.substr(kProtectedMarker.size()));
  if (!bytes) return Failure{"解密密码失败: " + bytes.error()};
  if (bytes->size() < static_cast<std::size_t>(kNonceSize + kTagSize))
    return Failure{"解密密码失败: 数据过短"};
  const std::size_t body = bytes->size() - kNonceSize - kTagSize;
  std::string plain(body, '\0');
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes->data()) == 1 &&
            EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                              bytes->data() + kNonceSize, static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes->data() + kNonceSize + body) == 1;
  // The tag check: another user's key, another machine's key or a changed byte all fail here.
  if (!ok || EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) != 1)
    return Failure{"解密密码失败: 数据已损坏，或不是当前用户在本机上加密的"};
  if (!valid_utf8(plain)) return Failure{"解密密码失败: 内容不是有效的 UTF-8 文本"};
  return plain;
}

Result<std::string> unprotect_secret(std::string_view text, std::span<const UserKey> keys) {
  std::optional<Result<std::string>> first;
  for (const auto& key : keys) {
    auto plain = unprotect_secret(text, key);
    if (plain) return plain;
    if (!first) first = std::move(plain);
  }
  return first ? std::move(*first) : Result<std::string>(Failure{"解密密码失败: 没有密钥"});
}

}  // namespace ondrask::crypto

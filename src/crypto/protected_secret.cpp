#include "crypto/protected_secret.h"

#include <optional>
#include <vector>

#include "core/utf8.h"
#include "crypto/base64.h"
#include "crypto/gcrypt.h"

namespace ondrask::crypto {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Opening a handle has libgcrypt stir its random pool with the process's resource usage, a sum over
// every thread that costs many times the decryption itself: each thread opens the passwords of a
// whole list with the one handle it keeps (the user's keys are held in memory anyway).
GcryptCipher* decryption_cipher() {
  thread_local std::optional<GcryptCipher> cipher;
  if (!cipher || !*cipher) cipher.emplace(GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM);
  return *cipher ? &*cipher : nullptr;
}

}  // namespace

Result<std::string> protect_secret(std::string_view text, const UserKey& key) {
  if (text.empty()) return std::string();
  std::vector<unsigned char> out(kNonceSize + text.size() + kTagSize);
  const std::span<unsigned char> nonce(out.data(), kNonceSize);
  if (auto made = random_bytes(nonce); !made) return Failure{"加密密码失败: " + made.error()};
  GcryptCipher cipher(GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM);
  if (!cipher) return Failure{"加密密码失败: " + gcrypt_error_text(cipher.open_error())};
  gcry_error_t error = gcry_cipher_setkey(cipher.get(), key.data(), key.size());
  if (!error) error = gcry_cipher_setiv(cipher.get(), nonce.data(), nonce.size());
  if (!error) error = gcry_cipher_encrypt(cipher.get(), out.data() + kNonceSize, text.size(), text.data(), text.size());
  if (!error) error = gcry_cipher_gettag(cipher.get(), out.data() + kNonceSize + text.size(), kTagSize);
  if (error) return Failure{"加密密码失败: " + gcrypt_error_text(error)};
  return std::string(kProtectedMarker) + base64_encode(out);
}

Result<std::string> unprotect_secret(std::string_view text, const UserKey& key) {
  if (!text.starts_with(kProtectedMarker)) return std::string(text);
  auto bytes = base64_decode(text.substr(kProtectedMarker.size()));
  if (!bytes) return Failure{"解密密码失败: " + bytes.error()};
  if (bytes->size() < kNonceSize + kTagSize) return Failure{"解密密码失败: 数据过短"};
  const std::size_t body = bytes->size() - kNonceSize - kTagSize;
  std::string plain(body, '\0');
  GcryptCipher* cipher = decryption_cipher();
  bool ok = cipher && gcry_cipher_reset(cipher->get()) == 0 &&
            gcry_cipher_setkey(cipher->get(), key.data(), key.size()) == 0 &&
            gcry_cipher_setiv(cipher->get(), bytes->data(), kNonceSize) == 0 &&
            gcry_cipher_decrypt(cipher->get(), plain.data(), body, bytes->data() + kNonceSize, body) == 0 &&
            // The tag check: another user's key, another machine's key or a changed byte all fail here.
            gcry_cipher_checktag(cipher->get(), bytes->data() + kNonceSize + body, kTagSize) == 0;
  if (!ok) return Failure{std::string(kNotOursText)};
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
  return first ? std::move(*first) : Result<std::string>(Failure{std::string(kNotOursText)});
}

Result<std::string> protect_secret(std::string_view text, const UserKeys& keys) {
  if (keys.keys.empty())
    return Failure{"加密密码失败: " + (keys.unreachable.empty() ? std::string("没有密钥") : keys.unreachable)};
  return protect_secret(text, keys.keys.front());
}

Result<std::string> unprotect_secret(std::string_view text, const UserKeys& keys) {
  auto plain = unprotect_secret(text, std::span<const UserKey>(keys.keys));
  // Only a text that no key at hand opens may belong to the key out of reach.
  if (!plain && !keys.unreachable.empty() && plain.error() == kNotOursText)
    return Failure{"解密密码失败: " + keys.unreachable};
  return plain;
}

}  // namespace ondrask::crypto

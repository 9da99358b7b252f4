/*
 * Encrypts non-empty text with AES-256-CBC through libgcrypt. Key and initialisation vector come
 * from the lower-case hex MD5 of the passphrase, and that hex is prefixed to the base64
 * ciphertext.
 */
#include "crypto/bridge_cipher.h"

#include <array>
#include <vector>

#include "crypto/base64.h"
#include "crypto/gcrypt.h"

namespace ondrask::crypto {
namespace {

constexpr std::size_t kBlock = 16;

std::string md5_hex(std::string_view text) {
  ready_gcrypt();
  if (gcry_md_test_algo(GCRY_MD_MD5) != 0) return {};  // refused where only approved digests may run
  std::array<unsigned char, 16> digest{};
  gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), text.data(), text.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (auto byte : digest) {
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
  return out;
}

}  // namespace

Result<std::string> encrypt(std::string_view passphrase, std::string_view data) {
  if (data.empty()) return Failure{"长度为空，无法加密"};
  // md5_hex gives an empty string when MD5 cannot run, and the size check turns that into a
  // Failure.
  std::string key_hex = md5_hex(passphrase);
  if (key_hex.size() < 32) return Failure{"错误的加密Key"};
  const auto* key = key_hex.data();
  const auto* iv = key;  // the first 16 of the same 32 characters

  // PKCS#7: one to sixteen bytes, each holding their count, fill the last block.
  std::vector<unsigned char> padded(data.begin(), data.end());
  // For example, 20 bytes become 32, filled with twelve bytes of value 12. An exact 16 bytes also
  // become 32, filled with sixteen 16s.
  padded.resize((data.size() / kBlock + 1) * kBlock, static_cast<unsigned char>(kBlock - data.size() % kBlock));

  GcryptCipher cipher(GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC);
  if (!cipher || gcry_cipher_setkey(cipher.get(), key, 32) != 0 || gcry_cipher_setiv(cipher.get(), iv, kBlock) != 0 ||
      gcry_cipher_encrypt(cipher.get(), padded.data(), padded.size(), nullptr, 0) != 0)
    return Failure{"AES-256-CBC encryption failed"};
  return key_hex + "." + base64_encode(padded);
}

}  // namespace ondrask::crypto

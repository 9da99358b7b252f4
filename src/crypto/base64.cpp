#include "crypto/base64.h"

#include <openssl/evp.h>

namespace ondrask::crypto {

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base64_encode(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Result<std::vector<unsigned char>> base64_decode(std::string_view text) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return Failure{"Base64 的长度无效"};
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) return Failure{"Base64 的填充无效"};
      ++padding;
      continue;
    }
    if (padding || alphabet.find(c) == std::string_view::npos) return Failure{"Base64 含有无效字符"};
  }
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (written < 0) return Failure{"Base64 无效"};
  // EVP_DecodeBlock counts the zero bytes that "=" padding stands for.
  bytes.resize(static_cast<std::size_t>(written) - padding);
  return bytes;
}

}  // namespace ondrask::crypto

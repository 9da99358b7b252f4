/*
 * Encodes bytes three at a time into four alphabet characters, padding a short tail with "=".
 * Decodes only the canonical text, giving a Failure for anything else.
 */
#include "crypto/base64.h"

namespace ondrask::crypto {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  // Each full group packs 24 bits. For example, 0x4D 0x61 0x6E gives 0x4D616E, whose 6-bit slices
  // 19, 22, 5 and 46 are "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[group >> shift & 0x3F];
  }
  // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
  // and "=".
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const unsigned group = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    out += left == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Result<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return Failure{"Base64 的长度无效"};
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      // "=" may sit only in the last two positions, and any alphabet character after one is
      // refused through `padding`.
      if (i + 2 < text.size()) return Failure{"Base64 的填充无效"};
      ++padding;
      continue;
    }
    if (padding || kAlphabet.find(c) == std::string_view::npos) return Failure{"Base64 含有无效字符"};
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 4 * 3);
  unsigned group = 0;
  int bits = 0;
  for (char c : text.substr(0, text.size() - padding)) {
    // The mask keeps the accumulator to 24 bits. A byte is emitted once eight bits are pending, so
    // one or two "=" leave 2 or 4 bits behind.
    group = (group << 6 | static_cast<unsigned>(kAlphabet.find(c))) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>(group >> bits & 0xFF));
    }
  }
  // The encoder writes zeros into the bits of the last group that carry no byte; anything else
  // would give one byte string many texts.
  if (group & ((1u << bits) - 1)) return Failure{"Base64 的末尾含有多余的数据位"};
  return bytes;
}

}  // namespace ondrask::crypto

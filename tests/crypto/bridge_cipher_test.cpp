/*
 * Tests the bridge cipher's text layout: 32 hex digits of key material, a dot, then base64 of
 * AES-256-CBC ciphertext. The openssl command line decrypts the output as an independent check. It
 * uses the 32 hex characters themselves as the key bytes and their first 16 as the IV.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "browser/proxy/proxy_config.h"
#include "crypto/bridge_cipher.h"
#include "../support/temp_dir.h"

namespace ondrask::crypto {
namespace {

// Writes lower-case hex, high nibble first, as openssl's -K and -iv options take it; for example,
// byte 0x1f gives "1f".
std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Decrypts with the openssl command line, an implementation independent of ours.
std::string openssl_decrypt(const std::string& encrypted) {
  auto key = encrypted.substr(0, 32);
  testing::TempDir dir;
  std::ofstream(dir / "in.b64") << encrypted.substr(33);
  std::string command = "openssl enc -d -aes-256-cbc -base64 -A -K " + hex_of(key) + " -iv " +
                        hex_of(key.substr(0, 16)) + " -in " + (dir / "in.b64").string() + " -out " +
                        (dir / "out.bin").string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(dir / "out.bin", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(BridgeCipher, CiphertextIsPaddedToWholeBlocks) {
  struct Case {
    std::size_t data;
    std::size_t base64;
  };
  // Padding always adds bytes. 1 or 15 bytes fill one 16-byte block, 24 base64 characters. 16 or
  // 17 bytes need 32, giving 44 characters. 5000 bytes need 313 blocks, 5008 bytes, and
  // ceil(5008/3)*4 = 6680 characters. The extra 33 is the hex prefix plus the dot.
  for (auto [data, base64] : {Case{1, 24}, Case{15, 24}, Case{16, 44}, Case{17, 44}, Case{5000, 6680}}) {
    auto text = encrypt("vexil", std::string(data, 'x'));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->size(), 33 + base64) << data;
  }
}

TEST(BridgeCipher, KeyMaterialIsTheMd5OfThePassphrase) {
  auto a = encrypt("vexil", "one document");
  auto b = encrypt("vexil", "another, longer document");
  ASSERT_TRUE(a.ok() && b.ok());
  // The prefix depends only on the passphrase, not on the data.
  EXPECT_EQ(a->substr(0, 33), b->substr(0, 33));
  EXPECT_TRUE(std::regex_match(a->substr(0, 32), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(a->substr(0, 32), "1c1e272ebf60c5fab20387a87da4ebdd");  // md5("vexil")
}

TEST(BridgeCipher, EmptyDataIsRefused) {
  auto result = encrypt("vexil", "");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "长度为空，无法加密");
}

TEST(BridgeCipher, OpensslDecryptsTheDocumentByteForByte) {
  // The quotes, backslash, control byte and non-ASCII text in the document check that decryption
  // returns every byte unchanged.
  auto document = proxy::to_json_text(proxy::build_proxy_config(
      40001, "HTTPS", "代理.example\"\\\x01", 3128, std::string("用户"), std::string("p@ss/word")));
  auto encrypted = encrypt("vexil", document);
  ASSERT_TRUE(encrypted.ok());
  EXPECT_EQ(openssl_decrypt(*encrypted), document);
  auto ours = decrypt(*encrypted);
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(*ours, document);
}

TEST(BridgeCipher, DecryptRefusesDamagedText) {
  for (std::size_t length : {1, 15, 16, 17, 300}) {
    std::string text(length, 'd');
    auto encrypted = encrypt("vexil", text);
    ASSERT_TRUE(encrypted.ok());
    auto plain = decrypt(*encrypted);
    ASSERT_TRUE(plain.ok()) << length << ": " << plain.error();
    EXPECT_EQ(*plain, text);
  }
  auto encrypted = *encrypt("vexil", "{\"a\":1}");
  auto wrong_key = encrypted;
  wrong_key[0] = wrong_key[0] == 'a' ? 'b' : 'a';
  // Every variant must be refused: a changed key digit, a shifted layout, no ciphertext, a
  // ciphertext shorter than a block, a trailing extra character, and no separator.
  for (const std::string& bad : {wrong_key, encrypted.substr(1), encrypted.substr(0, 33),
                                 encrypted.substr(0, 32) + ".AAAA", encrypted + "A", std::string("no dot")}) {
    auto plain = decrypt(bad);
    EXPECT_FALSE(plain.ok()) << bad << " decrypted to " << (plain.ok() ? *plain : std::string());
  }
}

}  // namespace
}  // namespace ondrask::crypto

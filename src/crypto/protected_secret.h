#pragma once
// Protected secrets: "enc1:" followed by the Base64 of what the per-user protection makes of the
// UTF-8 text (AES-256-GCM under the user's own key: nonce, cipher text, tag). Only the same user
// on the same machine holds the key, and a changed byte is detected. Nothing here logs.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ondrask::crypto {

inline constexpr std::string_view kProtectedMarker = "enc1:";

using UserKey = std::array<unsigned char, 32>;

// The user's keys: the first protects from now on; every one of them is tried when unprotecting.
// There are two when the Secret Service holds a key and a key file exists too (made at a start when
// the service did not answer): texts protected in either session stay readable.
struct UserKeys {
  std::vector<UserKey> keys;
  // Why a key of the user may be missing from `keys`: the Secret Service that may hold it could not
  // be reached. Empty when `keys` is all there is.
  std::string unreachable;
};

// What is said of a protected text that none of the user's keys opens.
inline constexpr std::string_view kNotOursText = "解密密码失败: 数据已损坏，或不是当前用户在本机上加密的";

// The empty text stays empty; anything else becomes the protected form.
Result<std::string> protect_secret(std::string_view text, const UserKey& key);
// A text without the marker is answered unchanged (a password saved before protection existed).
Result<std::string> unprotect_secret(std::string_view text, const UserKey& key);
// The same with each of the user's keys in turn; a failure is the first key's.
Result<std::string> unprotect_secret(std::string_view text, std::span<const UserKey> keys);

// With the keys as found: a key store out of reach is named as the cause rather than the text.
Result<std::string> protect_secret(std::string_view text, const UserKeys& keys);
Result<std::string> unprotect_secret(std::string_view text, const UserKeys& keys);

}  // namespace ondrask::crypto

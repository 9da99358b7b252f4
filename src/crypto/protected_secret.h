#pragma once
// Protected secrets: "enc1:" followed by the Base64 of what the per-user protection makes of the
// UTF-8 text (AES-256-GCM under the user's own key: nonce, cipher text, tag). Only the same user
// on the same machine holds the key, and a changed byte is detected. Nothing here logs.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ondrask::crypto {

inline constexpr std::string_view kProtectedMarker = "enc1:";

using UserKey = std::array<unsigned char, 32>;

// The empty text stays empty; anything else becomes the protected form.
Result<std::string> protect_secret(std::string_view text, const UserKey& key);
// A text without the marker is answered unchanged (a password saved before protection existed).
Result<std::string> unprotect_secret(std::string_view text, const UserKey& key);
// The same with each of the user's keys in turn; a failure is the first key's.
Result<std::string> unprotect_secret(std::string_view text, std::span<const UserKey> keys);

}  // namespace ondrask::crypto

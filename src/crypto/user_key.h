#pragma once
// The user's own 256-bit key for protected secrets: kept in the Secret Service when one answers,
// else in a file readable by the user alone (0600) in the configuration folder. A record beside
// that file says that the key went to the Secret Service, so that a start while the service is
// away waits for it instead of making a second key. The key is made on the first protection.

#include <chrono>
#include <filesystem>

#include "core/result.h"
#include "crypto/protected_secret.h"

namespace ondrask::crypto {

struct UserKeyPlaces {
  std::filesystem::path key_file;
  // Zero: the Secret Service is not asked.
  std::chrono::milliseconds secret_service_timeout{1500};
};

enum class KeyUse { unprotect, protect };

// One lookup; it blocks for up to the Secret Service's deadline (twice when it stores a new key).
// For `protect` a user without a key gets one, unless the key may be in a Secret Service that did
// not answer: then `unreachable` says so and no key is made.
Result<UserKeys> find_user_keys(const UserKeyPlaces& places, KeyUse use);

// The key in a file: read when present (it must be 32 bytes, owned by the user, mode 0600),
// else made and written with mode 0600.
Result<UserKey> file_user_key(const std::filesystem::path& file);

}  // namespace ondrask::crypto

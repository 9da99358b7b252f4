#pragma once
// The user's own 256-bit key for protected secrets: kept in the Secret Service when one answers
// quickly, else in a file readable by the user alone (0600) in the configuration folder. Made on
// first use and read once per process.

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/result.h"
#include "crypto/protected_secret.h"

namespace ondrask::crypto {

struct UserKeyPlaces {
  std::filesystem::path key_file;
  // Zero: the Secret Service is not asked (tests, or no session bus).
  std::chrono::milliseconds secret_service_timeout{1500};
};

// The user's keys: the first protects from now on; every one of them is tried when unprotecting.
// There are two when the Secret Service holds a key and a key file exists too (made at a start when
// the service did not answer in time): texts protected in either session stay readable.
struct UserKeys {
  std::vector<UserKey> keys;  // never empty
  const UserKey& current() const { return keys.front(); }
};

// The keys of this process; the first call finds or makes them.
Result<UserKeys> user_keys(const UserKeyPlaces& places);

// The key in a file: read when present (it must be 32 bytes, owned by the user, mode 0600),
// else made and written with mode 0600.
Result<UserKey> file_user_key(const std::filesystem::path& file);

}  // namespace ondrask::crypto

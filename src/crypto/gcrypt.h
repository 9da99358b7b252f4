#pragma once
// The application's ciphers and digests come from libgcrypt, which the web engine already maps into
// this process; OpenSSL's library would add its own relocated megabytes at start for a few calls
// (the bridge program keeps OpenSSL, which its TLS needs anyway).

#include <gcrypt.h>

#include <span>
#include <string>

#include "core/result.h"

namespace ondrask::crypto {

// Sets the library up once per process (its version check), as it asks before any other call.
void ready_gcrypt();

// The library's description of an error. gcry_strerror is not thread-safe; this is.
std::string gcrypt_error_text(gcry_error_t error);

// One cipher handle, closed with its scope.
class GcryptCipher {
 public:
  GcryptCipher(int algorithm, int mode);
  ~GcryptCipher();
  GcryptCipher(const GcryptCipher&) = delete;
  GcryptCipher& operator=(const GcryptCipher&) = delete;

  gcry_cipher_hd_t get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Why the handle could not be opened.
  gcry_error_t open_error() const { return open_error_; }

 private:
  gcry_cipher_hd_t handle_ = nullptr;
  gcry_error_t open_error_ = 0;
};

// Bytes from the kernel's random source.
Result<void> random_bytes(std::span<unsigned char> out);

}  // namespace ondrask::crypto

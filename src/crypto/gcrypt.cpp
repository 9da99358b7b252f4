#include "crypto/gcrypt.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ondrask::crypto {

// Only the version check, which sets the library up: finishing its initialization is left to
// whoever owns it. libsecret finishes it itself, with its own secure memory, when it finds it
// unfinished, and needs that memory for its session with the Secret Service.
void ready_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] { gcry_check_version(nullptr); });
}

GcryptCipher::GcryptCipher(int algorithm, int mode) {
  ready_gcrypt();
  open_error_ = gcry_cipher_open(&handle_, algorithm, mode, 0);
  if (open_error_ != 0) handle_ = nullptr;
}

GcryptCipher::~GcryptCipher() {
  if (handle_) gcry_cipher_close(handle_);
}

std::string gcrypt_error_text(gcry_error_t error) {
  char text[256] = {};
  gpg_strerror_r(error, text, sizeof text);  // truncated, still terminated, when longer
  return text;
}

Result<void> random_bytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Failure{std::string("getrandom: ") + std::strerror(errno)};
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace ondrask::crypto

#include "crypto/gcrypt.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ondrask::crypto {

// Libraries of the process (libsecret among them) start libgcrypt the same way when nobody has:
// whoever comes first does it, and the others find it done.
void ready_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

GcryptCipher::GcryptCipher(int algorithm, int mode) {
  ready_gcrypt();
  if (gcry_cipher_open(&handle_, algorithm, mode, 0) != 0) handle_ = nullptr;
}

GcryptCipher::~GcryptCipher() {
  if (handle_) gcry_cipher_close(handle_);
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

#include "crypto/user_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <libsecret/secret.h>

#include "crypto/gcrypt.h"

namespace ondrask::crypto {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.ondrask.app.UserKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* kPurpose = "protected-secrets";
constexpr const char* kHex = "0123456789abcdef";

std::string to_hex(const UserKey& key) {
  std::string out;
  for (auto byte : key) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

std::optional<UserKey> from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  UserKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto hi = std::string_view(kHex).find(text[2 * i]), lo = std::string_view(kHex).find(text[2 * i + 1]);
    if (hi == std::string_view::npos || lo == std::string_view::npos) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return key;
}

// Calls the Secret Service with a deadline: a service that does not answer in time counts as none.
template <class Call>
auto with_deadline(std::chrono::milliseconds timeout, Call call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_signal.wait_for(lock, timeout, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_signal.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

std::optional<UserKey> secret_service_key(std::chrono::milliseconds timeout, bool& service_answered) {
  service_answered = false;
  return with_deadline(timeout, [&](GCancellable* cancellable) -> std::optional<UserKey> {
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(key_schema(), cancellable, &error, "purpose", kPurpose, nullptr);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    service_answered = true;
    if (!stored) return std::nullopt;
    auto key = from_hex(stored);
    secret_password_free(stored);
    return key;
  });
}

bool store_in_secret_service(const UserKey& key, std::chrono::milliseconds timeout) {
  auto hex = to_hex(key);
  return with_deadline(timeout, [&](GCancellable* cancellable) {
    GError* error = nullptr;
    bool stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "浏览器Vantorel 密码保护密钥",
                                             hex.c_str(), cancellable, &error, "purpose", kPurpose, nullptr);
    if (error) g_error_free(error);
    return stored;
  });
}

Result<UserKey> new_key() {
  UserKey key{};
  if (!random_bytes(key)) return Failure{"无法生成密钥"};
  return key;
}

}  // namespace

Result<UserKey> file_user_key(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat info {};
    UserKey key{};
    ssize_t got = -1;
    bool private_file = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    if (private_file) got = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (!private_file) return Failure{"密钥文件 " + file.string() + " 不是当前用户私有的文件"};
    if (got != static_cast<ssize_t>(key.size())) return Failure{"密钥文件 " + file.string() + " 已损坏"};
    return key;
  }
  if (errno != ENOENT) return Failure{"无法读取密钥文件 " + file.string() + ": " + std::strerror(errno)};

  auto key = new_key();
  if (!key) return key;
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  // Written under a temporary name and linked into place, so two processes never both win with
  // different keys and a crash never leaves a short key file.
  auto temporary = file;
  temporary += ".new" + std::to_string(::getpid());
  fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{"无法写入密钥文件 " + file.string() + ": " + std::strerror(errno)};
  bool written = ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size()) && ::fsync(fd) == 0;
  ::close(fd);
  int linked = written ? ::link(temporary.c_str(), file.c_str()) : -1;
  int link_error = errno;
  ::unlink(temporary.c_str());
  if (!written) return Failure{"无法写入密钥文件 " + file.string()};
  if (linked != 0) {
    if (link_error == EEXIST) return file_user_key(file);  // another process made it first
    return Failure{"无法写入密钥文件 " + file.string() + ": " + std::strerror(link_error)};
  }
  return key;
}

Result<UserKeys> user_keys(const UserKeyPlaces& places) {
  static std::mutex mutex;
  static std::optional<UserKeys> cached;
  std::lock_guard lock(mutex);
  if (cached) return *cached;

  bool service_answered = false;
  std::optional<UserKey> found;
  if (places.secret_service_timeout.count() > 0) found = secret_service_key(places.secret_service_timeout, service_answered);
  std::error_code error;
  const bool file_exists = std::filesystem::exists(places.key_file, error);
  UserKeys keys;
  if (found) {
    keys.keys.push_back(*found);
    if (file_exists) {
      if (auto from_file = file_user_key(places.key_file); from_file && *from_file != *found)
        keys.keys.push_back(*from_file);
    }
  } else if (file_exists || !service_answered) {
    // Without an answering service the key file is the key, made on first use.
    auto from_file = file_user_key(places.key_file);
    if (!from_file) return Failure{from_file.error()};
    keys.keys.push_back(*from_file);
  } else {
    auto made = new_key();
    if (!made) return Failure{made.error()};
    if (store_in_secret_service(*made, places.secret_service_timeout)) {
      keys.keys.push_back(*made);
    } else {
      auto from_file = file_user_key(places.key_file);
      if (!from_file) return Failure{from_file.error()};
      keys.keys.push_back(*from_file);
    }
  }
  cached = keys;
  return keys;
}

}  // namespace ondrask::crypto

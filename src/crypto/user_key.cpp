#include "crypto/user_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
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
constexpr std::string_view kUnreachableCause = "无法连接保存密钥的密钥环服务";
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

// Calls the Secret Service with a deadline: a service that does not answer in time counts as away.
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

// What the Secret Service said: its key, no key, or (`failure` set) nothing in time.
struct ServiceAnswer {
  std::optional<UserKey> key;
  std::string failure;
};

std::string seconds_text(std::chrono::milliseconds timeout) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(timeout.count()) / 1000);
  return text;
}

std::string unreachable_text(GError* error, GCancellable* cancellable, std::chrono::milliseconds timeout) {
  const std::string cause =
      g_cancellable_is_cancelled(cancellable) ? seconds_text(timeout) + " 秒内没有应答" : std::string(error->message);
  return std::string(kUnreachableCause) + ": " + cause;
}

ServiceAnswer secret_service_key(std::chrono::milliseconds timeout) {
  return with_deadline(timeout, [&](GCancellable* cancellable) {
    ServiceAnswer answer;
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(key_schema(), cancellable, &error, "purpose", kPurpose, nullptr);
    if (error) {
      answer.failure = unreachable_text(error, cancellable, timeout);
      g_error_free(error);
      return answer;
    }
    if (!stored) return answer;
    answer.key = from_hex(stored);
    secret_password_free(stored);
    return answer;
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

// The record that the key went to the Secret Service, beside the key file's place.
std::filesystem::path service_record(const std::filesystem::path& key_file) {
  auto record = key_file;
  record += ".in-secret-service";
  return record;
}

// Best effort: without the record a later outage is handled as before it existed.
void record_key_in_service(const std::filesystem::path& key_file) {
  const auto record = service_record(key_file);
  std::error_code error;
  if (std::filesystem::exists(record, error)) return;
  std::filesystem::create_directories(record.parent_path(), error);
  int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  constexpr std::string_view note = "The key of protected passwords is kept in the Secret Service.\n";
  [[maybe_unused]] auto written = ::write(fd, note.data(), note.size());
  ::close(fd);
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

Result<UserKeys> find_user_keys(const UserKeyPlaces& places, KeyUse use) {
  const bool ask_service = places.secret_service_timeout.count() > 0;
  const auto service = ask_service ? secret_service_key(places.secret_service_timeout) : ServiceAnswer{};
  std::error_code error;
  const bool file_exists = std::filesystem::exists(places.key_file, error);
  const bool recorded_in_service = std::filesystem::exists(service_record(places.key_file), error);

  UserKeys keys;
  if (service.key) {
    record_key_in_service(places.key_file);
    keys.keys.push_back(*service.key);
  } else if (!service.failure.empty() && (recorded_in_service || !file_exists)) {
    // The key may be in the service that did not answer. Earlier builds kept no record, so a user
    // without a key file may have one there too.
    keys.unreachable = service.failure;
  }
  if (file_exists) {
    auto from_file = file_user_key(places.key_file);
    if (from_file && (keys.keys.empty() || *from_file != keys.keys.front())) keys.keys.push_back(*from_file);
    // A damaged key file does not hide the service's key; alone it is an error.
    if (!from_file && !service.key) return Failure{from_file.error()};
  }
  if (!keys.keys.empty() || use == KeyUse::unprotect) return keys;

  // A first protection: the key is made. Never while the service that holds it is away.
  if (recorded_in_service && !keys.unreachable.empty()) return keys;
  if (ask_service && service.failure.empty()) {
    auto made = new_key();
    if (!made) return Failure{made.error()};
    if (store_in_secret_service(*made, places.secret_service_timeout)) {
      record_key_in_service(places.key_file);
      return UserKeys{{*made}, {}};
    }
  }
  auto from_file = file_user_key(places.key_file);
  if (!from_file) return Failure{from_file.error()};
  return UserKeys{{*from_file}, {}};
}

}  // namespace ondrask::crypto

#pragma once
// A private session bus and a fake Secret Service on it (fake_secret_service.py), so that tests
// see the Secret Service answer, hang or vanish without touching the user's own keyring. The bus
// activates nothing: once the fake is stopped, the service is simply absent.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/process.h"
#include "../support/temp_dir.h"

namespace ondrask::testing {

// Polls `ready` every 20 ms for at most 20 s: a bound for a busy machine, not a timing check.
template <class Ready>
bool eventually(Ready ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir_ / "bus").string() << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    auto daemon = platform::Process::spawn("/usr/bin/dbus-daemon", {"--nofork", "--config-file=" + config.string()});
    if (!daemon) throw std::runtime_error("dbus-daemon: " + daemon.error());
    daemon_ = *daemon;
    if (!eventually([&] { return accepts(dir_ / "bus"); })) throw std::runtime_error("the private bus did not start");
  }

  std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }

 private:
  static bool accepts(const std::filesystem::path& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  TempDir dir_;
  std::shared_ptr<platform::Process> daemon_;
};

class FakeSecretService {
 public:
  enum class Mode { answers, hangs };

  // `state` keeps the stored items across restarts of the service.
  FakeSecretService(const PrivateSessionBus& bus, std::filesystem::path state) : bus_(bus), state_(std::move(state)) {}

  // The service holds `key` as the application stores it: 64 hex digits under its schema.
  template <class Key>
  void hold_key(const Key& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex_of_hex;  // the state file keeps the secret's bytes, here the hex text, in hex
    for (auto byte : key)
      for (char digit : {digits[byte >> 4], digits[byte & 0xF]}) hex_of_hex += {digits[digit >> 4], digits[digit & 0xF]};
    std::ofstream(state_) << R"({"i1": {"label": "key", "content_type": "text/plain", "secret": ")" << hex_of_hex
                          << R"(", "attributes": {"xdg:schema": "com.ondrask.app.UserKey", "purpose": "protected-secrets"}}})";
  }

  void start(Mode mode = Mode::answers) {
    stop();
    const auto ready = state_.string() + ".ready";
    std::filesystem::remove(ready);
    std::vector<std::string> args{FAKE_SECRET_SERVICE, state_.string(), ready};
    if (mode == Mode::hangs) args.push_back("--hang");
    auto process = platform::Process::spawn("/usr/bin/python3", args, {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
    if (!process) throw std::runtime_error("fake Secret Service: " + process.error());
    process_ = *process;
    if (!eventually([&] { return std::filesystem::exists(ready) || !process_->running(); }) || !process_->running())
      throw std::runtime_error("the fake Secret Service did not start");
  }

  // Gone from the bus: calls waiting on it fail, later ones find no service.
  void stop() {
    if (!process_) return;
    process_->kill();
    process_->wait();
    process_.reset();
    // The bus drops the name when it sees the connection close; a call sent before that would
    // still find an owner.
    const std::string ask = "DBUS_SESSION_BUS_ADDRESS='" + bus_.address() +
                            "' gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                            "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>&1";
    eventually([&] {
      std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(ask.c_str(), "r"), ::pclose);
      char line[64] = {};
      return pipe && std::fgets(line, sizeof line, pipe.get()) && std::string(line).starts_with("(false,)");
    });
  }

 private:
  const PrivateSessionBus& bus_;
  std::filesystem::path state_;
  std::shared_ptr<platform::Process> process_;
};

}  // namespace ondrask::testing

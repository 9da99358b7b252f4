// One start of the program as far as protected secrets go: the user's keys are looked up as the
// application looks them up, then one text is protected or unprotected. Prints the answer, or the
// error text and ends with 1. Usage: secret_key_probe KEY_FILE TIMEOUT_MS protect|unprotect TEXT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/protected_secret.h"
#include "crypto/user_key.h"

using namespace ondrask::crypto;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const UserKeyPlaces places{argv[1], std::chrono::milliseconds(std::atoi(argv[2]))};
  const std::string operation = argv[3], text = argv[4];
  auto keys = find_user_keys(places, operation == "protect" ? KeyUse::protect : KeyUse::unprotect);
  ondrask::Result<std::string> answer = !keys                   ? ondrask::Result<std::string>(ondrask::Failure{keys.error()})
                                        : operation == "protect" ? protect_secret(text, *keys)
                                                                 : unprotect_secret(text, *keys);
  std::printf("%s", answer ? answer->c_str() : answer.error().c_str());
  return answer ? 0 : 1;
}

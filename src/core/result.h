#pragma once
// The result of a fallible operation: its value or the message string that the command surface
// hands to the interface unchanged.
//
//   Result<int> parse(...) { if (bad) return Failure{"错误的..."}; return 42; }

#include <string>

#include <result/result.h>

namespace ondrask {

struct Failure {
  std::string message;
};

// The shared template with a Failure as its error, read as the message text.
template <class T = void>
class [[nodiscard]] Result : public result::Result<T, Failure> {
  using Base = result::Result<T, Failure>;

 public:
  using Base::Base;

  bool ok() const { return this->has_value(); }
  const std::string& error() const { return Base::error().message; }
};

}  // namespace ondrask

#pragma once
// A push parser over expat for the package's XML parts: elements by their local name (any
// namespace prefix dropped), fed chunk by chunk. Document type declarations are refused, so no
// entity can expand.

#include <memory>
#include <string_view>

#include "core/result.h"

namespace ondrask::excel {

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // attributes: expat's null-terminated name/value array.
  virtual Result<void> start(std::string_view name, const char** attributes) = 0;
  virtual Result<void> end(std::string_view name) = 0;
  virtual void text(std::string_view characters) = 0;
};

// A name without its namespace prefix.
std::string_view local_name(const char* name);

// The value of an attribute by local name, or nullptr.
const char* attribute(const char** attributes, std::string_view name);

class XmlStream {
 public:
  XmlStream(std::string part_name, XmlHandler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  Result<void> feed(std::string_view chunk);
  // Ends the document; fails when it is incomplete.
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ondrask::excel

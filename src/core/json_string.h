#pragma once
// JSON string text written straight into an output buffer, for writers that stream a document
// rather than build a tree: the same escapes as nlohmann-json's writer (quote, backslash and
// control characters; UTF-8 as it stands, or escaped with `ensure_ascii`), so the text is what
// dumping the parsed value would give.

#include <string>
#include <string_view>

namespace ondrask::json {

// Appends `text`, quoted and escaped. The caller sees to it that `text` is valid UTF-8. With
// `ensure_ascii`, every character beyond ASCII is written as a \u escape (a pair of them beyond the
// Basic Multilingual Plane), as nlohmann-json's writer does with the same flag.
void append_string(std::string& out, std::string_view text, bool ensure_ascii = false);

// The same for text that may not be valid UTF-8: its bad bytes are replaced, as nlohmann-json's
// writer replaces them, so the reader on the other side always receives JSON it can parse.
void append_any_string(std::string& out, std::string_view text, bool ensure_ascii = false);

}  // namespace ondrask::json

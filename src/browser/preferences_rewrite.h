#pragma once
// The rewrite of a profile's preferences text that the launch does before every start.

#include <optional>
#include <string>
#include <string_view>

namespace ondrask::browser {

// The text without the members exit_type, sessions and alternate_error_pages of its root object
// and exit_type of the root's object profile, written compact with every object's members in
// ascending byte order of their keys (of a key given twice, the later stands); nullopt when the
// text is not JSON or nests deeper than a profile ever does. The same as parsing, editing and
// writing back the document, but done on the text as it streams by, so that the peak memory stays
// a small multiple of the text's size (a parsed document costs many times that).
std::optional<std::string> rewrite_preferences(std::string_view text);

}  // namespace ondrask::browser

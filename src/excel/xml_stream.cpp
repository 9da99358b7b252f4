/*
 * Streams one XML part through expat into an XmlHandler. The constructor ties expat's callbacks to
 * a heap State that holds the parser, the handler and the first failure; feed passes chunks and
 * finish ends the document. A handler error, a document type declaration or malformed XML stops
 * the parser for good, and from then on every feed and finish answers the recorded failure. Call
 * feed any number of times, then finish once.
 */
#include "excel/xml_stream.h"

#include <climits>
#include <cstring>
#include <string>

#include <expat.h>

namespace ondrask::excel {

// The name after its namespace prefix, found in one pass: this runs for every element and
// attribute of a worksheet.
std::string_view local_name(const char* name) {
  // "x:row" gives "row" and "row" stays "row". Only the text after the last colon is kept, so
  // "a:b:c" gives "c".
  const char* local = name;
  const char* p = name;
  for (; *p; ++p)
    if (*p == ':') local = p + 1;
  return std::string_view(local, static_cast<std::size_t>(p - local));
}

const char* attribute(const char** attributes, std::string_view name) {
  // Walks the name/value pairs two at a time until it reaches the null name. A null array matches
  // nothing.
  for (; attributes && attributes[0]; attributes += 2)
    if (local_name(attributes[0]) == name) return attributes[1];
  return nullptr;
}

struct XmlStream::State {
  std::string part_name;
  XmlHandler& handler;
  XML_Parser parser;
  Failure failure;
  bool failed = false;

  State(std::string name, XmlHandler& h) : part_name(std::move(name)), handler(h), parser(XML_ParserCreate("UTF-8")) {}
  ~State() { XML_ParserFree(parser); }

  // Only the first message is kept; a second stop leaves it in place.
  void stop(std::string message) {
    if (!failed) failure = Failure{std::move(message)};
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }

  Result<void> outcome(XML_Status status) {
    // Checked before the status because a stopped parser reports its own abort error, which would
    // hide the handler's message.
    if (failed) return failure;
    if (status != XML_STATUS_OK)
      return Failure{"invalid XML in " + part_name + ": " + XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                     std::to_string(XML_GetCurrentLineNumber(parser))};
    return {};
  }
};

XmlStream::XmlStream(std::string part_name, XmlHandler& handler)
    : state_(std::make_unique<State>(std::move(part_name), handler)) {
  if (!state_->parser) throw std::bad_alloc();
  // The pointer stays valid for the stream's whole life because state_ owns the State on the heap.
  XML_SetUserData(state_->parser, state_.get());
  XML_SetElementHandler(
      state_->parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        // Once a failure is recorded, no further event reaches the handler.
        if (s->failed) return;
        if (auto r = s->handler.start(local_name(name), attributes); !r) s->stop(r.error());
      },
      [](void* data, const XML_Char* name) {
        auto* s = static_cast<State*>(data);
        if (s->failed) return;
        if (auto r = s->handler.end(local_name(name)); !r) s->stop(r.error());
      });
  XML_SetCharacterDataHandler(state_->parser, [](void* data, const XML_Char* chars, int length) {
    auto* s = static_cast<State*>(data);
    if (!s->failed) s->handler.text(std::string_view(chars, static_cast<std::size_t>(length)));
  });
  // Any DOCTYPE stops the parse at once, so no entity declared in it can be expanded.
  XML_SetStartDoctypeDeclHandler(state_->parser, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<State*>(data);
    s->stop("invalid XML in " + s->part_name + ": document type declarations are not allowed");
  });
}

XmlStream::~XmlStream() = default;

Result<void> XmlStream::feed(std::string_view chunk) {
  if (state_->failed) return state_->failure;
  while (!chunk.empty()) {
    // Chunks come from a 64 KiB buffer; split anyway so a length always fits expat's int.
    auto piece = chunk.substr(0, INT_MAX / 2);
    chunk.remove_prefix(piece.size());
    // XML_FALSE means more input may follow, so an unfinished element is not an error yet.
    auto status = XML_Parse(state_->parser, piece.data(), static_cast<int>(piece.size()), XML_FALSE);
    if (auto r = state_->outcome(status); !r) return r;
  }
  return {};
}

Result<void> XmlStream::finish() {
  if (state_->failed) return state_->failure;
  // The empty final chunk tells expat the input has ended, so an unclosed element or a missing
  // root element fails here.
  return state_->outcome(XML_Parse(state_->parser, "", 0, XML_TRUE));
}

}  // namespace ondrask::excel

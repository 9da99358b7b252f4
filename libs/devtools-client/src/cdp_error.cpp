/*
 * Builds the error values and their text forms. Each factory sets only the member its kind carries
 * and leaves the other empty.
 */
#include "devtools/cdp_client.h"

namespace devtools {

std::string to_string(CdpConnectError) { return "CannotConnect"; }

CdpError CdpError::network_error(std::string failure) {
  CdpError error(Kind::NetworkError);
  error.network_failure_ = std::move(failure);
  return error;
}

CdpError CdpError::invalid_request(nlohmann::json value) {
  CdpError error(Kind::InvalidRequest);
  error.error_value_ = std::move(value);
  return error;
}

CdpError CdpError::invalid_response() { return CdpError(Kind::InvalidResponse); }

CdpError CdpError::no_message() { return CdpError(Kind::NoMessage); }

std::string CdpError::to_string() const {
  switch (kind_) {
    case Kind::NetworkError:
      return "NetworkError(" + network_failure_ + ")";
    case Kind::InvalidRequest:
      // The error value is dumped compactly. Invalid UTF-8 bytes are replaced instead of throwing,
      // so rendering a bad error value cannot fail.
      return "InvalidRequest(" +
             error_value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    case Kind::InvalidResponse:
      return "InvalidResponse";
    case Kind::NoMessage:
      return "NoMessage";
  }
  // Reached only when kind_ holds a value outside the enumerators.
  return "NoMessage";
}

std::string to_string(const CdpError& error) { return error.to_string(); }

}  // namespace devtools

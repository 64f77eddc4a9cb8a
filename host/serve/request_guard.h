#pragma once
// Which requests the server answers. The page has no login, so the server answers only requests
// that a page it served could have sent: the Host header must name this server by an address
// (an IP literal) or as localhost, with its port, so that a foreign name that a rebinding DNS
// server points at 127.0.0.1 is refused; an Origin header, where one is sent, must be this
// server's own.
#include <string>
#include <string_view>

namespace evtkit::host::serve {

// Whether a Host header names this server listening on `port`: "127.0.0.1:8080",
// "localhost:8080", "[::1]:8080", or another IP literal (the address of a --bind).
bool IsOwnHost(std::string_view host, int port);
// Whether an Origin header (absent: empty) is this server's own: http:// and an own host.
bool IsOwnOrigin(std::string_view origin, int port);

// The headers every response carries: a content-security policy that allows the page's own
// script and style files and nothing inline, no framing, no sniffing, no referrer.
struct SecurityHeader {
  const char* name;
  const char* value;
};
extern const SecurityHeader kSecurityHeaders[5];

}  // namespace evtkit::host::serve

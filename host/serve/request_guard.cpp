#include "host/serve/request_guard.h"

#include <arpa/inet.h>

#include <charconv>

namespace evtkit::host::serve {
namespace {

bool IsIpLiteral(const std::string& name) {
  unsigned char address[16];
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), address) == 1;
  return inet_pton(AF_INET, name.c_str(), address) == 1;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool IsOwnHost(std::string_view host, int port) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == host.size()) return false;
  const std::string_view portText = host.substr(colon + 1);
  int given = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), given);
  if (error != std::errc() || end != portText.data() + portText.size() || given != port) return false;
  const std::string name(host.substr(0, colon));
  return EqualsNoCase(name, "localhost") || IsIpLiteral(name);
}

bool IsOwnOrigin(std::string_view origin, int port) {
  if (origin.empty()) return true;
  constexpr std::string_view kScheme = "http://";
  if (origin.substr(0, kScheme.size()) != kScheme) return false;
  return IsOwnHost(origin.substr(kScheme.size()), port);
}

const SecurityHeader kSecurityHeaders[5] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

}  // namespace evtkit::host::serve

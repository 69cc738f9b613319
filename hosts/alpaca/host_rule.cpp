/*
 * Decides from the method, Host and Origin of a request whether it may go on, and words the
 * refusal when not. refusal() checks Host first, for any method, and Origin only for methods that
 * can change something. Names are compared in lower case, and the port is dropped for a loopback
 * server's Host.
 */
#include "host_rule.h"

#include <algorithm>
#include <cctype>

#include "setup_pages.h"

namespace orv::alpaca {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "name:port" or "[v6]:port" without the port.
std::string withoutPort(const std::string& host) {
  // An IPv6 literal has colons of its own, so the bracket decides: "[::1]:80" gives "[::1]".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  const std::size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

bool HostRule::allowsHost(const std::string& host) const {
  if (!loopback_) return isOwnHost(host, computerName_);
  const std::string name = lower(withoutPort(host));
  if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") return true;
  const std::string own = lower(computerName_);
  // An empty computer name must match nothing, or an empty Host would pass.
  return !own.empty() && (name == own || name == own + ".local");
}

std::string HostRule::refusal(const std::string& method, const std::string* host,
                              const std::string* origin) const {
  // A browser always sends Host; a tool speaking HTTP/1.0 may not, and is no web page.
  if (host && !allowsHost(*host))
    return std::string(loopback_ ? "this server answers only under localhost, 127.0.0.1, [::1] "
                                   "or this computer's own name"
                                 : "this server answers only under this computer's own name "
                                   "or address") +
           ", not under '" + *host + "'";
  if (method == "GET" || method == "HEAD" || !origin) return {};
  // The port takes part: a page from another port of the same computer counts as foreign.
  if (!host || lower(*origin) != "http://" + lower(*host))
    return "changes are taken only from this server's own pages, not from '" + *origin + "'";
  return {};
}

}  // namespace orv::alpaca

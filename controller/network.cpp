// The controller's own network configuration: MAC address, DHCP, fixed address, mask and
// gateway, and the command that applies them. The getters live with the other queries.
#include "orv_dome.h"
#include "result_codes.h"

namespace {

// A text goes on the wire verbatim, so it must not end the request early ('#') or carry
// control or non-ASCII bytes; an empty one would turn the setter into the query.
bool safeOnWire(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '#') return false;
  }
  return true;
}
}  // namespace

int COrvDome::getMACAddress(std::string& mac) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  const int result = query("f#", payload);
  // Replaced in every case; the caller looks at the result before trusting the text.
  mac = payload;
  return result;
}

int COrvDome::setUseDHCP(bool useDhcp) {
  if (!connected) return orv::kNotConnected;
  return command(useDhcp ? "w1#" : "w0#");
}

int COrvDome::sendNetworkText(char letter, const std::string& text) {
  if (!connected) return orv::kNotConnected;
  if (!safeOnWire(text)) return orv::kCommandFailed;
  return command(letter + text + "#");
}

int COrvDome::setIpAddress(std::string address) { return sendNetworkText('j', address); }

int COrvDome::setSubnetMask(std::string mask) { return sendNetworkText('p', mask); }

int COrvDome::setIPGateway(std::string gateway) { return sendNetworkText('u', gateway); }

int COrvDome::reconfigureNetwork() {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  // Over a network link no reply is read: applying the settings may cut the link that would
  // carry it.
  return domeCommand("b#", payload, networkLink ? 0 : 'b', kReplyTimeoutMs);
}

/*
 * Makes and keeps the UUIDs by which Alpaca clients recognise a device: a stored value of the
 * right length is returned as it stands, and anything else is replaced by a fresh one that counts
 * only once the settings file has taken it.
 */
#include "server_identity.h"

#include <cstdio>
#include <random>

#include "ini_settings.h"

namespace orv::alpaca {

std::string randomUuid() {
  std::random_device random;
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random() & 0xFFu);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0Fu) | 0x40u);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3Fu) | 0x80u);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

host::Made<std::string> serverUniqueId(DomeDevice& dome, const char* key) {
  host::Made<std::string> id;
  dome.withPlugin([&](host::DomeSession& session) {
    host::IniSettings* settings = session.loaded().settings();
    if (!settings) {
      id.result = host::failure("no settings file to keep a UniqueID in");
      return;
    }
    char stored[64] = {};
    settings->readString(kAlpacaSection, key, "", stored, sizeof stored);
    id.value = stored;
    // A UUID's text is 32 hexadecimal digits and 4 hyphens. Only this length is checked; a missing
    // entry reads as empty and gets a new id.
    if (id.value.size() == 36) return;
    id.value = randomUuid();
    if (settings->writeString(kAlpacaSection, key, id.value.c_str()) != 0) {
      // Drops the new id too, so no client learns one that would differ after a restart.
      id = {{},
            host::failure(std::string("cannot keep the ") + key + " in " + settings->path() + ": " +
                          settings->lastError())};
    }
  });
  return id;
}

}  // namespace orv::alpaca

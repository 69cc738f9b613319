// The controller's side of the wire: requests are a letter, an optional argument and '#';
// replies are the same letter, a payload and '#'. A request that the controller does not
// understand gets no reply at all, as a real controller ignores it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world.h"

namespace orv::sim {

// Cuts the received byte stream into requests at '#'. A request that grows beyond
// kMaxRequest bytes is thrown away up to and including its '#'.
class RequestFramer {
 public:
  static constexpr std::size_t kMaxRequest = 64;

  // The complete requests found, each without its '#'.
  std::vector<std::string> push(std::string_view bytes);
  void reset();

 private:
  std::string buffer_;
  bool discarding_ = false;
};

class Protocol {
 public:
  explicit Protocol(World& world) : world_(world) {}

  // The whole reply to one request given without its '#', or nothing when the controller
  // stays silent: "H#", an unknown letter, a malformed argument, or a shutter command while
  // the shutter unit is absent or out of radio reach.
  std::optional<std::string> handle(std::string_view request);

 private:
  World& world_;
};

}  // namespace orv::sim

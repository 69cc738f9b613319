// Fault injection on the controller's replies, for testing how a host copes with a bad line
// or a misbehaving controller. Every random choice comes from one generator seeded at start,
// so a run is repeatable given its seed and its sequence of requests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orv::sim {

// Bytes to write after waiting delayMs (real milliseconds) from the previous chunk.
struct Chunk {
  int delayMs = 0;
  std::string bytes;
};

struct ReplyPlan {
  std::vector<Chunk> chunks;  // empty: the controller stays silent
  bool reboot = false;        // the controller restarted while answering
};

class FaultInjector {
 public:
  static constexpr std::size_t kOverlongBytes = 300;

  explicit FaultInjector(std::uint64_t seed = 1);

  // Sets one fault: a chance ("0.25") or a count of replies ("3x") for silence, wrong, split,
  // garbage, overlong and reboot; milliseconds for delay and gap. False with a message for an
  // unknown name or a bad value.
  bool set(std::string_view name, std::string_view value, std::string& error);
  void clear();
  bool active() const;
  // The settings as "name=value" pairs, those in effect only.
  std::string describe() const;

  // How one reply (with its '#') goes out on the wire.
  ReplyPlan shape(const std::string& reply);

  static const std::vector<std::string>& names();

 private:
  // Either a chance per reply or a number of replies still to hit.
  struct Trigger {
    double chance = 0;
    int count = 0;
  };

  bool fires(Trigger& trigger);
  double uniform();
  std::size_t below(std::size_t n);
  char randomByte(bool printableOnly);

  std::mt19937_64 rng_;
  Trigger silence_, wrong_, split_, garbage_, overlong_, reboot_;
  int delayMs_ = 0;
  int gapMs_ = 30;
};

}  // namespace orv::sim

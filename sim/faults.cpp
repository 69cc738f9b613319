/*
 * Decides how a reply is spoilt and paced before it goes out. Settings come in as text through
 * set; shape then takes each reply through the faults in a fixed order and returns the chunks to
 * write with their delays. Counted triggers are used up as they fire, and random choices draw from
 * one generator, so the order of the checks in shape is part of what makes a seeded run
 * repeatable.
 */
#include "faults.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <locale>
#include <sstream>

#include "text.h"

namespace orv::sim {

namespace {

// "3x" gives count 3 and chance 0, "0.25" gives chance 0.25 and count 0: each form replaces the
// other. On failure both outputs keep their old values, so a bad value leaves the fault as it was.
bool parseTrigger(std::string_view value, double& chance, int& count) {
  if (!value.empty() && value.back() == 'x') {
    value.remove_suffix(1);
    int parsed = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || parsed < 0) {
      return false;
    }
    chance = 0;
    count = parsed;
    return true;
  }
  double parsed = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // from_chars also reads "nan", which only the negated range test catches. Comparing ptr with the
  // end refuses trailing characters such as "0.5s".
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() ||
      !(parsed >= 0 && parsed <= 1)) {
    return false;
  }
  chance = parsed;
  count = 0;
  return true;
}

bool parseMs(std::string_view value, int& ms) {
  int parsed = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || parsed < 0 ||
      parsed > 60000) {
    return false;
  }
  ms = parsed;
  return true;
}

}  // namespace

FaultInjector::FaultInjector(std::uint64_t seed) : rng_(seed) {}

const std::vector<std::string>& FaultInjector::names() {
  static const std::vector<std::string> kNames = {"silence", "wrong",    "split",  "gap",  "delay",
                                                  "garbage", "overlong", "reboot", "radio"};
  return kNames;
}

bool FaultInjector::set(std::string_view name, std::string_view value, std::string& error) {
  Trigger* trigger = nullptr;
  if (name == "silence") trigger = &silence_;
  if (name == "wrong") trigger = &wrong_;
  if (name == "split") trigger = &split_;
  if (name == "garbage") trigger = &garbage_;
  if (name == "overlong") trigger = &overlong_;
  if (name == "reboot") trigger = &reboot_;
  if (trigger != nullptr) {
    if (parseTrigger(value, trigger->chance, trigger->count)) return true;
    error = "fault " + std::string(name) + " takes a chance from 0 to 1 or a count such as 3x";
    return false;
  }
  if (name == "delay" || name == "gap") {
    if (parseMs(value, name == "delay" ? delayMs_ : gapMs_)) return true;
    error = "fault " + std::string(name) + " takes milliseconds from 0 to 60000";
    return false;
  }
  error = "unknown fault '" + printable(name.substr(0, 40)) + "'";
  return false;
}

void FaultInjector::clear() {
  silence_ = wrong_ = split_ = garbage_ = overlong_ = reboot_ = Trigger{};
  delayMs_ = 0;
  // The gap goes back to its starting value of 30 ms, not to zero.
  gapMs_ = 30;
}

bool FaultInjector::active() const {
  for (const Trigger* t : {&silence_, &wrong_, &split_, &garbage_, &overlong_, &reboot_}) {
    if (t->chance > 0 || t->count > 0) return true;
  }
  // The gap is left out because it has no effect unless a reply is split.
  return delayMs_ > 0;
}

std::string FaultInjector::describe() const {
  std::ostringstream out;
  // The classic locale keeps the decimal point a '.', as parseTrigger needs it to read the value
  // back.
  out.imbue(std::locale::classic());
  const std::pair<const char*, const Trigger*> triggers[] = {
      {"silence", &silence_}, {"wrong", &wrong_},       {"split", &split_},
      {"garbage", &garbage_}, {"overlong", &overlong_}, {"reboot", &reboot_}};
  const char* separator = "";
  for (const auto& [name, t] : triggers) {
    if (t->count > 0) {
      out << separator << name << '=' << t->count << 'x';
    } else if (t->chance > 0) {
      out << separator << name << '=' << t->chance;
    } else {
      continue;
    }
    separator = ",";
  }
  if (delayMs_ > 0) {
    out << separator << "delay=" << delayMs_;
    separator = ",";
  }
  if (split_.chance > 0 || split_.count > 0) out << separator << "gap=" << gapMs_;
  return out.str();
}

// Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly, so the result is at
// least 0 and below 1.
double FaultInjector::uniform() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

std::size_t FaultInjector::below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

char FaultInjector::randomByte(bool printableOnly) {
  for (;;) {
    auto c = static_cast<unsigned char>(printableOnly ? ' ' + below(95) : below(256));
    // A '#' would end the reply early; the faults keep one reply to one frame.
    if (c != '#') return static_cast<char>(c);
  }
}

// A count hits the very next replies and draws no random number, and neither does a trigger that
// is off. Switching a chance on therefore shifts the random numbers that all later choices get.
bool FaultInjector::fires(Trigger& trigger) {
  if (trigger.count > 0) {
    --trigger.count;
    return true;
  }
  return trigger.chance > 0 && uniform() < trigger.chance;
}

ReplyPlan FaultInjector::shape(const std::string& reply) {
  ReplyPlan plan;
  // A silenced reply returns an empty plan at once, so the other triggers neither draw nor count
  // down for it.
  if (reply.empty() || fires(silence_)) return plan;
  std::string bytes = reply;
  // A reply of 10 bytes keeps 1 to 9 of them; a reply of one byte stays whole, since below(0) is
  // 0.
  if (fires(reboot_)) {
    // Cut off before the '#', partway into the payload.
    bytes.resize(1 + below(bytes.size() - 1));
    plan.reboot = true;
  }
  if (fires(overlong_)) {
    // The first byte stays and the filler never contains '#', so the host gets 300 bytes without a
    // terminator.
    bytes.resize(1);
    while (bytes.size() < kOverlongBytes) bytes += randomByte(true);
  }
  if (fires(wrong_)) {
    unsigned char code = static_cast<unsigned char>(bytes[0]);
    // Flipping bit 0x20 swaps the case of an ASCII letter: 'g' (0x67) becomes 'G' (0x47).
    bytes[0] = std::isalpha(code) ? static_cast<char>(code ^ 0x20) : '?';
  }
  if (fires(garbage_)) {
    std::size_t count = 1 + below(3);
    for (std::size_t i = 0; i < count; ++i) {
      // Anywhere before the terminator, the very start included.
      std::size_t last = bytes.back() == '#' ? bytes.size() - 1 : bytes.size();
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(last + 1)), randomByte(false));
    }
  }
  std::vector<std::size_t> cuts;
  if (bytes.size() >= 2 && fires(split_)) {
    // Two to four pieces, but no more than there are bytes. That limit also lets the loop end, as
    // it needs distinct cuts.
    std::size_t pieces = std::min<std::size_t>(2 + below(3), bytes.size());
    while (cuts.size() + 1 < pieces) {
      // A cut lies between 1 and size - 1, so no piece is empty.
      std::size_t cut = 1 + below(bytes.size() - 1);
      if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
    }
    std::sort(cuts.begin(), cuts.end());
  }
  std::size_t start = 0;
  // The end counts as the last cut, so an unsplit reply becomes one chunk. "v12#" cut at 2 gives
  // "v1" and "2#".
  cuts.push_back(bytes.size());
  for (std::size_t cut : cuts) {
    Chunk chunk;
    // Only the first chunk waits for the reply delay; the later ones wait for the gap.
    chunk.delayMs = start == 0 ? delayMs_ : gapMs_;
    chunk.bytes = bytes.substr(start, cut - start);
    plan.chunks.push_back(std::move(chunk));
    start = cut;
  }
  return plan;
}

}  // namespace orv::sim

// Pieces the fuzz targets share: a reader over the fuzzer's bytes, the invariants every
// target checks (abort on violation, so the fuzzer records the input), and the set of result
// codes the host may see.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "result_codes.h"

namespace orv::fuzz {

// Ends the run when an invariant does not hold; the fuzzer keeps the input as a crash.
inline void require(bool holds, const char* invariant, const std::string& detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "invariant violated: %s %s\n", invariant, detail.c_str());
  std::abort();
}

// Consumes the fuzzer's bytes from the front. Past the end every read gives 0 or nothing.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  // The next byte without consuming it; -1 at the end.
  int peek() const { return empty() ? -1 : static_cast<unsigned char>(data_[pos_]); }
  std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(data_[pos_++]); }
  // Bytes up to the next `end` (consumed, not returned) or the end of the input, at most max.
  std::string until(char end, std::size_t max = 512) {
    std::string out;
    while (!empty() && out.size() < max) {
      const char c = data_[pos_++];
      if (c == end) break;
      out.push_back(c);
    }
    return out;
  }
  // The same, with the terminator kept when it was found.
  std::string through(char end, std::size_t max = 512) {
    std::string out;
    while (!empty() && out.size() < max) {
      const char c = data_[pos_++];
      out.push_back(c);
      if (c == end) break;
    }
    return out;
  }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A number written as text up to ';' ("123.4;"); "n;" is NaN, "i;" and "-i;" infinities.
// Anything unreadable gives 0.
double numberArgument(Input& in);

// Codes the fuzzed serial services fail with: a closed port, a read or write failure, a
// lost link. Distinct from the plug-in's own codes.
inline constexpr int kSerialCodes[] = {4001, 4014, 4015, 4017};
inline int serialCode(std::uint8_t pick) {
  return kSerialCodes[pick % (sizeof kSerialCodes / sizeof kSerialCodes[0])];
}

// A result the controller may give: 0, a documented code, or a serial code passed through.
bool isControllerResult(int code);
// A result a dome operation may give the host: 0, 215, or a controller result in host form.
bool isHostResult(int code);

// Every request is printable ASCII with exactly one '#', at its end.
void requireWellFormedRequest(const std::string& request);

// HOME for the run: a fresh folder under the system's temporary folder, so a rain status file
// the fuzzer switches on lands there. Made once per process.
void useScratchHome();

}  // namespace orv::fuzz

// A serial service that records every request and answers from a script.
//
// Each written request takes the next entry of the script: a whole reply, a reply in bursts,
// or silence. Once the script is used up, the responder (when set) answers; otherwise the
// controller is silent. bytesWaitingRx reports the next burst, readFile hands it out.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host_services.h"

namespace orv::test {

class ScriptedSerial : public SerXInterface {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(ScriptedSerial)
  using Bursts = std::vector<std::string>;

  // One entry per request, in order.
  ScriptedSerial& reply(const std::string& whole) { script.push_back(Bursts{whole}); return *this; }
  ScriptedSerial& bursts(Bursts parts) { script.push_back(std::move(parts)); return *this; }
  ScriptedSerial& silence() { script.push_back(Bursts{}); return *this; }
  // Answers requests once the script is used up: the bursts for one request.
  std::function<Bursts(const std::string& request)> responder;

  int open(const char* name, const std::uint64_t& baud, const Parity& parity,
           const char* options) override {
    ++openCalls;
    openedName = name ? name : "";
    openedBaud = baud;
    openedParity = parity;
    openedOptions = options ? options : "";
    if (openResult == 0) isOpen = true;
    return openResult;
  }
  int close() override {
    ++closeCalls;
    isOpen = false;
    return 0;
  }
  int flushTx() override {
    ++flushCalls;
    return 0;
  }
  int purgeTxRx() override {
    ++purgeCalls;
    pending.clear();
    return 0;
  }
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override {
    lastReadTimeout = timeoutMs;
    bytesRead = 0;
    if (readResult != 0) return readResult;
    auto* out = static_cast<char*>(buffer);
    while (count > 0 && !pending.empty()) {
      std::string& burst = pending.front();
      const std::size_t n = std::min<std::size_t>(count, burst.size());
      std::memcpy(out, burst.data(), n);
      out += n;
      bytesRead += n;
      count -= n;
      burst.erase(0, n);
      if (burst.empty()) pending.pop_front();
      break;  // one burst at a time, as a real port delivers what has arrived
    }
    return 0;
  }
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override {
    ++writeCalls;
    const std::string request(static_cast<const char*>(buffer), count);
    requests.push_back(request);
    if (writeResult != 0) {
      bytesWritten = 0;
      return writeResult;
    }
    bytesWritten = count;
    Bursts answer;
    if (!script.empty()) {
      answer = std::move(script.front());
      script.pop_front();
    } else if (responder) {
      answer = responder(request);
    }
    for (auto& b : answer)
      if (!b.empty()) pending.push_back(b);
    return 0;
  }
  int bytesWaitingRx(int& count) override {
    ++waitingCalls;
    count = pending.empty() ? 0 : static_cast<int>(pending.front().size());
    return 0;
  }

  std::deque<Bursts> script;
  std::deque<std::string> pending;
  std::vector<std::string> requests;
  int openResult = 0, writeResult = 0, readResult = 0;
  int openCalls = 0, closeCalls = 0, flushCalls = 0, purgeCalls = 0, writeCalls = 0,
      waitingCalls = 0;
  bool isOpen = false;
  std::string openedName, openedOptions;
  std::uint64_t openedBaud = 0, lastReadTimeout = 0;
  Parity openedParity = NoParity;
};

}  // namespace orv::test

// The serial service as a dome session hands it to the plug-in: it passes every call
// through to the real port, counts the requests and bytes, remembers the last failure, and
// may open a port other than the one the plug-in asks for (a port for one run only, which
// leaves the stored port name alone). Not locked itself: the plug-in calls it under the
// host mutex, and a reader on another thread takes that mutex too.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host_services.h"

namespace orv::host {

struct SerialCounts {
  std::uint64_t requests = 0;  // writes: one per exchange with the controller
  std::uint64_t bytesWritten = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t answered = 0;  // requests followed by a byte before the next request
  // Answers that did not begin with their request's letter or held a byte no reply holds.
  std::uint64_t garbled = 0;
  std::uint64_t failures = 0;  // calls that returned non-zero
  int lastFailure = 0;         // the code of the latest of them

  SerialCounts since(const SerialCounts& earlier) const;
  // Requests that got not one byte back (of a difference taken with since()).
  std::uint64_t unanswered() const { return requests > answered ? requests - answered : 0; }
};

// One request as it was written, and whether a byte came back before the next one.
struct SentRequest {
  std::string text;  // cut to kSentRequestTextLimit bytes
  bool answered = false;
};
inline constexpr std::size_t kSentRequestTextLimit = 32;
inline constexpr std::size_t kSentRequestsKept = 64;

class ObservedSerial : public SerXInterface {
 public:
  explicit ObservedSerial(std::unique_ptr<SerXInterface> inner, std::string portOverride = {});

  int open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
           const char* options) override;
  int close() override;
  int flushTx() override;
  int purgeTxRx() override;
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override;
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override;
  int bytesWaitingRx(int& count) override;

  const SerialCounts& counts() const { return counts_; }
  // The requests written after the first `requestsBefore` (a counts().requests taken
  // earlier), of the latest kSentRequestsKept.
  std::vector<SentRequest> requestsSince(std::uint64_t requestsBefore) const;
  // The name last opened (after the override), empty before the first open.
  const std::string& openedName() const { return opened_; }
  // True when a call since the last successful open reported the link lost (the peer
  // closed it, the device went away): every later call will fail the same way.
  bool linkLost() const { return linkLost_; }

  // While on, a request that would follow kSilentInARow unanswered ones is not sent and
  // fails at once (kSerialNotOpen, counted nowhere): a long run of queries, such as a status
  // reading, then ends soon after the controller falls silent instead of waiting out every
  // query's time-out, and the link watch sees the silence within its bound. A stop is never
  // sent while it is on.
  static constexpr int kSilentInARow = 4;
  void holdBackOnSilence(bool on) { holdBackOnSilence_ = on; }

 private:
  int note(int code);

  std::unique_ptr<SerXInterface> inner_;
  const std::string override_;
  std::string opened_;
  SerialCounts counts_;
  bool awaiting_ = false;  // a request was written and no byte has come since
  char requestLetter_ = 0;     // of the latest request
  bool garbledNoted_ = false;  // its answer is counted as garbled already
  std::deque<SentRequest> recent_;
  bool linkLost_ = false;
  bool holdBackOnSilence_ = false;
  int unansweredInARow_ = 0;
};

}  // namespace orv::host

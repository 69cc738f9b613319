// A host's serial layer under a status reading that gives way to a command: indi_orvdome's
// status reading gives way to a client's command, orvdome-alpaca's rain reading during a
// motion to a stop. A reading runs the plug-in's settings dialog for up to a few seconds
// (each query to a silent shutter unit waits out its time-out); a goto or an abort must not
// wait for all of it. So while a command waits, every request that the reading's thread
// would send fails at once without touching the port: the dialog's fill runs through its
// remaining queries in no time, the plug-in lets go of its mutex and the command runs. The
// reading is then incomplete and is thrown away.
//
// Reads are never held back: a request already sent gets its reply (or its time-out) as
// usual, so no reply of the reading can arrive later and be taken for the command's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host_services.h"
#include "serial_errors.h"

namespace orv::host {

// How many commands are waiting for, or using, the plug-in right now.
class CommandGate {
 public:
  // Held by a command from before it first calls the plug-in until it is done with it.
  class Waiting {
   public:
    Waiting() = default;  // holds nothing: there is no plug-in to wait for
    explicit Waiting(CommandGate& gate);
    Waiting(Waiting&& other) noexcept;
    Waiting& operator=(Waiting&&) = delete;
    Waiting(const Waiting&) = delete;
    ~Waiting();

   private:
    CommandGate* gate_ = nullptr;
  };

  bool commandWaiting() const { return waiting_.load() > 0; }

 private:
  std::atomic<int> waiting_{0};
};

// Marks the calling thread's calls on a GivingWaySerial as those that give way, for as long
// as it lives. Other threads' calls (the commands') always go through.
class GivingWay {
 public:
  GivingWay();
  ~GivingWay();
  GivingWay(const GivingWay&) = delete;
  GivingWay& operator=(const GivingWay&) = delete;

  static bool onThisThread();
};

class GivingWaySerial : public SerXInterface {
 public:
  // What a held-back call returns: for the reading's thread the port is not there.
  static constexpr int kHeldBack = kSerialNotOpen;

  GivingWaySerial(std::unique_ptr<SerXInterface> inner, const CommandGate& gate);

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

  // Calls held back so far; a reading during which this grew is incomplete.
  std::uint64_t heldBack() const { return heldBack_.load(); }

 private:
  bool holdBack();

  std::unique_ptr<SerXInterface> inner_;
  const CommandGate& gate_;
  std::atomic<std::uint64_t> heldBack_{0};
};

}  // namespace orv::host

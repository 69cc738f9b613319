/*
 * Passes serial calls on to the wrapped port, but fails a flush, purge or write with kHeldBack
 * when the calling thread holds a GivingWay and the gate counts a waiting command. Both conditions
 * are looked at afresh on each such call, so a reading can be cut short between two of its
 * requests.
 */
#include "giving_way_serial.h"

namespace orv::host {
namespace {

// A depth, not a flag, so that marks can nest: after two constructions and one destruction it is 1
// and the thread still gives way.
thread_local int givingWayDepth = 0;

}  // namespace

CommandGate::Waiting::Waiting(CommandGate& gate) : gate_(&gate) { ++gate_->waiting_; }

CommandGate::Waiting::Waiting(Waiting&& other) noexcept : gate_(other.gate_) {
  // Without this both destructors would decrement, and one command would be taken off the count
  // twice.
  other.gate_ = nullptr;
}

CommandGate::Waiting::~Waiting() {
  if (gate_) --gate_->waiting_;
}

GivingWay::GivingWay() { ++givingWayDepth; }
GivingWay::~GivingWay() { --givingWayDepth; }
bool GivingWay::onThisThread() { return givingWayDepth > 0; }

GivingWaySerial::GivingWaySerial(std::unique_ptr<SerXInterface> inner, const CommandGate& gate)
    : inner_(std::move(inner)), gate_(gate) {}

bool GivingWaySerial::holdBack() {
  if (!GivingWay::onThisThread() || !gate_.commandWaiting()) return false;
  ++heldBack_;
  return true;
}

int GivingWaySerial::open(const char* portName, const std::uint64_t& baudRate,
                          const Parity& parity, const char* options) {
  return inner_->open(portName, baudRate, parity, options);
}

int GivingWaySerial::close() { return inner_->close(); }

int GivingWaySerial::flushTx() { return holdBack() ? kHeldBack : inner_->flushTx(); }

int GivingWaySerial::purgeTxRx() { return holdBack() ? kHeldBack : inner_->purgeTxRx(); }

int GivingWaySerial::readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                              const std::uint64_t& timeoutMs) {
  return inner_->readFile(buffer, count, bytesRead, timeoutMs);
}

int GivingWaySerial::writeFile(const void* buffer, const std::uint64_t& count,
                               std::uint64_t& bytesWritten) {
  if (holdBack()) {
    bytesWritten = 0;
    return kHeldBack;
  }
  return inner_->writeFile(buffer, count, bytesWritten);
}

int GivingWaySerial::bytesWaitingRx(int& count) { return inner_->bytesWaitingRx(count); }

}  // namespace orv::host

#include "status_worker.h"

namespace orv::indi {

StatusReading readStatusOn(PluginDome& dome) {
  StatusReading reading;
  reading.started = std::chrono::steady_clock::now();
  reading.code = dome.readStatus(reading.status);
  reading.cost = dome.lastStatusCost();
  return reading;
}

StatusWorker::~StatusWorker() { wait(); }

bool StatusWorker::start(PluginDome& dome) {
  if (running()) return false;
  done_ = false;
  thread_ = std::thread([this, &dome] {
    const GivingWay givingWay;
    reading_ = readStatusOn(dome);
    done_ = true;
  });
  return true;
}

std::optional<StatusReading> StatusWorker::take() {
  if (!running() || !done_) return std::nullopt;
  return wait();
}

std::optional<StatusReading> StatusWorker::wait() {
  if (!running()) return std::nullopt;
  thread_.join();
  return reading_;
}

}  // namespace orv::indi

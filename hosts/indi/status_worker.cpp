#include "status_worker.h"

namespace orv::indi {

StatusReading readStatusOn(PluginDome& dome) {
  StatusReading reading;
  reading.started = std::chrono::steady_clock::now();
  reading.code = dome.readStatus(reading.status, &reading.settings);
  reading.cost = dome.lastStatusCost();
  return reading;
}

bool StatusWorker::start(PluginDome& dome) {
  return run_.start([&dome] {
    const GivingWay givingWay;
    return readStatusOn(dome);
  });
}

}  // namespace orv::indi

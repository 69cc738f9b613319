/*
 * Ties the rotator, the shutter unit and the weather, power, radio and network values into one
 * simulated world. advance() moves both mechanisms by the same time step, and the setters pass on
 * what one part's change means for another, such as rain closing the shutter. state() copies
 * everything into a plain struct that stateLine() prints as text. Nothing here locks, so callers
 * sharing a world between threads must hold the core mutex.
 */
#include "world.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "text.h"

namespace orv::sim {

World::World(const WorldConfig& config)
    : rotator_(config.rotator),
      shutter_(config.shutter),
      domeBattery_(config.domeBattery),
      domeCutoff_(config.domeCutoff),
      raining_(config.raining),
      rainAction_(config.rainAction),
      reversed_(config.reversed),
      firmware_(config.firmware),
      panId_(config.panId),
      network_(config.network) {}

void World::advance(double seconds) {
  // Zero, negative and NaN steps are dropped here, so simulated time never runs backwards and NaN
  // cannot spread into time_.
  if (!(seconds > 0)) return;
  rotator_.advance(seconds);
  // The radio state at the time of the call counts for the whole step, so a long step is treated
  // as all reception or all silence.
  shutter_.advance(seconds, radioUp_);
  time_ += seconds;
}

void World::setRaining(bool raining) {
  // Only the change from dry to raining triggers the action. Repeating "raining" does nothing
  // more, so a shutter or dome moved afterwards is not sent back until the rain has stopped and
  // started again.
  bool started = raining && !raining_;
  raining_ = raining;
  if (!started || rainAction_ == 0) return;
  if (shutterReachable()) shutter_.close();
  // Action 2 parks the dome as well as closing the shutter, and other nonzero actions only close.
  // The dome is sent to park even if the shutter was unreachable or refused to close on a low
  // battery.
  if (rainAction_ == 2) rotator_.gotoAzimuth(rotator_.parkAz());
}

void World::setPanId(std::uint32_t panId) {
  panId_ = panId;
  // The unit keeps its old PAN ID until its countdown ends, so the two IDs differ for a while. An
  // absent unit is not told at all and keeps the old ID when it comes back.
  if (shutter_.present()) shutter_.followPanId(panId);
}

// Only motion is affected: settings, PAN IDs, batteries and the simulated clock keep their values.
void World::reboot() {
  rotator_.halt();
  shutter_.halt();
}

WorldState World::state() const {
  WorldState s;
  s.time = time_;
  s.az = rotator_.azimuth();
  s.targetAz = rotator_.targetAzimuth();
  s.moving = rotator_.moving();
  s.mode = modeName(rotator_.mode());
  s.atHome = rotator_.atHome();
  s.stepsPerRev = rotator_.stepsPerRev();
  s.speed = rotator_.speed();
  s.accel = rotator_.accel();
  s.homeAz = rotator_.homeAz();
  s.parkAz = rotator_.parkAz();
  s.reversed = reversed_;
  s.shutterPresent = shutter_.present();
  s.shutter = static_cast<int>(shutter_.state());
  // Rounded to the nearest percent, so a fraction of 0.996 reads as 100 although the shutter is
  // not yet fully open; the shutter field tells the two apart.
  s.shutterOpenPercent = static_cast<int>(std::lround(shutter_.openFraction() * 100.0));
  s.shutterSpeed = shutter_.speed();
  s.shutterAccel = shutter_.accel();
  s.watchdogMs = shutter_.watchdogMs();
  s.domeBattery = domeBattery_;
  s.domeCutoff = domeCutoff_;
  s.shutterBattery = shutter_.battery();
  s.shutterCutoff = shutter_.cutoff();
  s.raining = raining_;
  s.rainAction = rainAction_;
  s.radioUp = radioUp_;
  s.panId = panId_;
  s.shutterPanId = shutter_.panId();
  s.dhcp = network_.dhcp;
  s.ip = network_.ip;
  s.mask = network_.mask;
  s.gateway = network_.gateway;
  return s;
}

std::string stateLine(const WorldState& s) {
  std::ostringstream out;
  // Without the classic locale, a global locale with digit grouping could print 10000 as "10,000"
  // and break the key=value fields for a reader.
  out.imbue(std::locale::classic());
  out << "time=" << fixed2(s.time) << " az=" << azimuthText(s.az)
      << " target=" << azimuthText(s.targetAz) << " moving=" << s.moving << " mode=" << s.mode
      << " at_home=" << s.atHome << " steps_per_rev=" << s.stepsPerRev << " speed=" << s.speed
      << " accel=" << s.accel << " home_az=" << azimuthText(s.homeAz)
      << " park_az=" << azimuthText(s.parkAz) << " reversed=" << s.reversed
      << " shutter_present=" << s.shutterPresent << " shutter=" << s.shutter
      << " shutter_open=" << s.shutterOpenPercent << " shutter_speed=" << s.shutterSpeed
      << " shutter_accel=" << s.shutterAccel << " watchdog_ms=" << s.watchdogMs
      << " dome_battery=" << fixed2(s.domeBattery) << " dome_cutoff=" << fixed2(s.domeCutoff)
      << " shutter_battery=" << fixed2(s.shutterBattery)
      << " shutter_cutoff=" << fixed2(s.shutterCutoff) << " rain=" << s.raining
      << " rain_action=" << s.rainAction << " radio=" << (s.radioUp ? "up" : "dropped")
      << " pan_id=" << hex4(s.panId) << " shutter_pan_id=" << hex4(s.shutterPanId)
      << " dhcp=" << s.dhcp << " ip=" << s.ip << " mask=" << s.mask << " gateway=" << s.gateway;
  return out.str();
}

}  // namespace orv::sim

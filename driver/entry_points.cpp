// The plug-in's two exported functions: its name, and the factory of the driver object.
#include "x2dome.h"

#define ORVDOME_EXPORT extern "C" __attribute__((visibility("default")))

ORVDOME_EXPORT int sbPlugInName2(BasicStringInterface& name) {
  name.setText("X2Dome Orv-Dome");
  return 0;
}

ORVDOME_EXPORT int sbPlugInFactory2(const char* selection, const int& instanceIndex,
                                    SerXInterface* serial,
                                    TheSkyXFacadeForDriversInterface* facade,
                                    SleeperInterface* sleeper, BasicIniUtilInterface* ini,
                                    LoggerInterface* logger, MutexInterface* mutex,
                                    TickCountInterface* tickCount, void** objectOut) {
  *objectOut = nullptr;
  X2Dome* dome = new X2Dome(selection, instanceIndex, serial, facade, sleeper, ini, logger,
                            mutex, tickCount);
  *objectOut = static_cast<DomeDriverInterface*>(dome);
  return 0;
}

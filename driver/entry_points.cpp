// The plug-in's two exported functions: its name, and the factory of the driver object.
#include <new>

#include "boundary.h"
#include "host_texts.h"
#include "x2dome.h"

#if defined(_WIN32)
#define ORVDOME_EXPORT extern "C" __declspec(dllexport)
#else
#define ORVDOME_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ORVDOME_EXPORT int sbPlugInName2(BasicStringInterface& name) {
  name.setText(orv::texts::kPlugInName);
  return 0;
}

// Returns 0 with the driver in *objectOut. Without somewhere to put the driver nothing is
// created; when it cannot be allocated *objectOut stays null and the result is non-zero.
ORVDOME_EXPORT int sbPlugInFactory2(const char* selection, const int& instanceIndex,
                                    SerXInterface* serial, TheSkyXFacadeForDriversInterface* facade,
                                    SleeperInterface* sleeper, BasicIniUtilInterface* ini,
                                    LoggerInterface* logger, MutexInterface* mutex,
                                    TickCountInterface* tickCount, void** objectOut) {
  if (!objectOut) return 1;
  *objectOut = nullptr;
  X2Dome* dome = orv::guarded<X2Dome*>(nullptr, [&] {
    return new (std::nothrow)
        X2Dome(selection, instanceIndex, serial, facade, sleeper, ini, logger, mutex, tickCount);
  });
  if (!dome) return 1;
  *objectOut = static_cast<DomeDriverInterface*>(dome);
  return 0;
}

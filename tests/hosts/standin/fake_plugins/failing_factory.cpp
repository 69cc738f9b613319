// A plug-in whose factory refuses to make a driver.
#include "gui_interfaces.h"
#include "host_services.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int sbPlugInName2(BasicStringInterface& name) {
  name.setText("Failing Factory");
  return 0;
}

// The services passed in are neither kept nor deleted here, so they remain the caller's to free.
FAKE_EXPORT int sbPlugInFactory2(const char*, const int&, SerXInterface*,
                                 TheSkyXFacadeForDriversInterface*, SleeperInterface*,
                                 BasicIniUtilInterface*, LoggerInterface*, MutexInterface*,
                                 TickCountInterface*, void** objectOut) {
  *objectOut = nullptr;
  // Any non-zero code would refuse; the loader test looks for this one as "result 7" in the error
  // text.
  return 7;
}

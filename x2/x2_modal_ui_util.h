// X2ModalUIUtil: the dialog loader of one settings dialog, obtained from the host's facade
// on first use and released through the facade when the utility ends.
#pragma once

#include "gui_interfaces.h"
#include "loader_requests.h"

class X2ModalUIUtil {
 public:
  X2ModalUIUtil(TheSkyXFacadeForDriversInterface* hostFacade, X2GUIEventInterface* eventSink)
      : facade(hostFacade), events(eventSink) {
    X2UI();
  }
  ~X2ModalUIUtil() {
    if (facade && loader) {
      const int code = orv::x2::kReleaseLoader;
      facade->request(code, nullptr, &loader);
    }
  }
  X2ModalUIUtil(const X2ModalUIUtil&) = delete;
  X2ModalUIUtil& operator=(const X2ModalUIUtil&) = delete;

  // The cached loader; asks the facade when there is none yet. Null when it cannot be had.
  X2GUIInterface* X2UI() {
    if (loader) return loader;
    if (!facade) return nullptr;
    const int code = orv::x2::kCreateLoader;
    if (facade->request(code, events, &loader) != 0) {
      loader = nullptr;
      return nullptr;
    }
    return loader;
  }

 private:
  TheSkyXFacadeForDriversInterface* facade;
  X2GUIEventInterface* events;
  X2GUIInterface* loader = nullptr;
};

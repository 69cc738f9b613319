// The settings dialog's events: buttons, check boxes and the periodic refresh.
#include "x2dome.h"

void X2Dome::uiEvent(X2GUIExchangeInterface*, const char*) {}

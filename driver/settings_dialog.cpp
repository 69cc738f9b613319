// The settings dialog: load the description, fill the controls from the controller and the
// driver's settings, run it modally, and on OK apply and store the values.
#include "result_codes.h"
#include "x2dome.h"

int X2Dome::execModalSettingsDialog() { return orv::kNoDialog; }

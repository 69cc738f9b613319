// The shutter: opening, closing, elevation.
#include "orv_dome.h"
#include "result_codes.h"

int COrvDome::openShutter() { return orv::kCommandFailed; }
int COrvDome::closeShutter() { return orv::kCommandFailed; }
int COrvDome::isOpenComplete(bool& complete) {
  complete = false;
  return orv::kCommandFailed;
}
int COrvDome::isCloseComplete(bool& complete) {
  complete = false;
  return orv::kCommandFailed;
}
double COrvDome::getCurrentEl() { return 0.0; }
int COrvDome::getDomeEl(double&) { return orv::kCommandFailed; }

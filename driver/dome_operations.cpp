// The host's dome operations: each maps onto one controller operation under the host mutex,
// with the controller's result put into the host's form.
//
// A null output pointer from the host is refused with the host form of a failed command,
// after the not-linked test and before anything is sent.
#include "boundary.h"
#include "result_codes.h"
#include "x2dome.h"

template <typename Operation>
int X2Dome::domeOperation(Operation&& operation) {
  if (!linked) return orv::kNotLinked;
  return orv::guarded(orv::kUnforeseenFailure, [&] {
    MutexGuard guard(hostMutex);
    return orv::toHostResult(operation());
  });
}

namespace {

constexpr int kNullOutput = orv::toHostResult(orv::kCommandFailed);

// A completion check into the host's flag; a null flag is refused before any exchange.
int poll(COrvDome& dome, bool* complete, int (COrvDome::*check)(bool&)) {
  if (!complete) return kNullOutput;
  return (dome.*check)(*complete);
}

// The shutter polls without a shutter unit: complete at once, without the lock or an exchange.
int shutterlessPoll(bool* complete) {
  if (!complete) return kNullOutput;
  *complete = true;
  return orv::kOk;
}

}  // namespace

// Always 0 when linked: a silent controller leaves the last known azimuth.
int X2Dome::dapiGetAzEl(double* az, double* el) {
  return domeOperation([&] {
    if (!az || !el) return kNullOutput;
    *az = dome.getCurrentAz();
    *el = dome.getCurrentEl();
    return orv::kOk;
  });
}

int X2Dome::dapiGotoAzEl(double az, double /*el*/) {
  return domeOperation([&] { return dome.gotoAzimuth(az); });
}

int X2Dome::dapiSync(double az, double el) {
  return domeOperation([&] { return dome.syncDome(az, el); });
}

// The host gets 0 whether or not the controller acknowledged the abort.
int X2Dome::dapiAbort() {
  return domeOperation([&] {
    dome.abortCurrentCommand();
    return orv::kOk;
  });
}

// Without a shutter unit opening and closing succeed at once, without a shutter command.
int X2Dome::dapiOpen() {
  return domeOperation([&] {
    refreshHasShutter();
    return hasShutter ? dome.openShutter() : orv::kOk;
  });
}

int X2Dome::dapiClose() {
  return domeOperation([&] {
    refreshHasShutter();
    return hasShutter ? dome.closeShutter() : orv::kOk;
  });
}

int X2Dome::dapiPark() {
  return domeOperation([&] { return dome.parkDome(); });
}

int X2Dome::dapiUnpark() {
  return domeOperation([&] { return dome.unparkDome(); });
}

int X2Dome::dapiFindHome() {
  return domeOperation([&] { return dome.goHome(); });
}

int X2Dome::dapiIsGotoComplete(bool* complete) {
  return domeOperation([&] { return poll(dome, complete, &COrvDome::isGoToComplete); });
}

int X2Dome::dapiIsOpenComplete(bool* complete) {
  if (linked && !hasShutter) return shutterlessPoll(complete);
  return domeOperation([&] { return poll(dome, complete, &COrvDome::isOpenComplete); });
}

int X2Dome::dapiIsCloseComplete(bool* complete) {
  if (linked && !hasShutter) return shutterlessPoll(complete);
  return domeOperation([&] { return poll(dome, complete, &COrvDome::isCloseComplete); });
}

int X2Dome::dapiIsParkComplete(bool* complete) {
  return domeOperation([&] { return poll(dome, complete, &COrvDome::isParkComplete); });
}

int X2Dome::dapiIsUnparkComplete(bool* complete) {
  return domeOperation([&] { return poll(dome, complete, &COrvDome::isUnparkComplete); });
}

int X2Dome::dapiIsFindHomeComplete(bool* complete) {
  return domeOperation([&] { return poll(dome, complete, &COrvDome::isFindHomeComplete); });
}

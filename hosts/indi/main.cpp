// indi_orvdome: INDI's driver main loop (from libindidriver) serves this one device.
#include <memory>

#include "dome_driver.h"

namespace {
const std::unique_ptr<orv::indi::OrvDomeDriver> driver =
    std::make_unique<orv::indi::OrvDomeDriver>();
}  // namespace

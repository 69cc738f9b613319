#include "orv_dome.h"
#include "result_codes.h"

int COrvDome::getRainSensorStatus(int&) { return orv::kNotConnected; }
int COrvDome::getRainAction(int&) { return orv::kNotConnected; }
int COrvDome::setRainAction(const int&) { return orv::kNotConnected; }
void COrvDome::enableRainStatusFile(bool enable) { rainStatusFileEnabled = enable; }
void COrvDome::getRainStatusFileName(std::string& path) { path = rainStatusFileName; }
void COrvDome::writeRainStatus() {}
void COrvDome::rainCheck() {}

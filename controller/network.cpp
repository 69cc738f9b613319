#include "orv_dome.h"
#include "result_codes.h"

int COrvDome::getMACAddress(std::string&) { return orv::kNotConnected; }
int COrvDome::setUseDHCP(bool) { return orv::kNotConnected; }
int COrvDome::setIpAddress(std::string) { return orv::kNotConnected; }
int COrvDome::setSubnetMask(std::string) { return orv::kNotConnected; }
int COrvDome::setIPGateway(std::string) { return orv::kNotConnected; }
int COrvDome::reconfigureNetwork() { return orv::kNotConnected; }
int COrvDome::sendNetworkText(char, const std::string&) { return orv::kNotConnected; }

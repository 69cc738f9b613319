// Out-of-line members of the host interfaces: the destructors and the default behaviour
// of the few operations that are not pure.
#include "driver_interfaces.h"
#include "gui_interfaces.h"
#include "host_services.h"

// Each destructor is defaulted outside its class, so its definition is compiled here and anything
// that destroys an implementation has to link with it.
SerXInterface::~SerXInterface() = default;
BasicIniUtilInterface::~BasicIniUtilInterface() = default;
MutexInterface::~MutexInterface() = default;
BasicStringInterface::~BasicStringInterface() = default;
LoggerInterface::~LoggerInterface() = default;
SleeperInterface::~SleeperInterface() = default;
TickCountInterface::~TickCountInterface() = default;

X2GUIExchangeInterface::~X2GUIExchangeInterface() = default;
X2GUIInterface::~X2GUIInterface() = default;
TheSkyXFacadeForDriversInterface::~TheSkyXFacadeForDriversInterface() = default;

DriverRootInterface::~DriverRootInterface() = default;
LinkInterface::~LinkInterface() = default;
// An implementation that does not override this reports that linking cannot be interrupted.
bool LinkInterface::isEstablishLinkAbortable() const { return false; }
HardwareInfoInterface::~HardwareInfoInterface() = default;
DriverInfoInterface::~DriverInfoInterface() = default;
DomeDriverInterface::~DomeDriverInterface() = default;

SerialPortParams2Interface::~SerialPortParams2Interface() = default;
// Without overrides the port settings are constant: 8 data bits, 1 stop bit and flow control 0,
// each reported as fixed. After setDataBits(7), dataBits() still returns 8, so an implementation
// that lets one of them change has to override its getter, setter and fixed flag together.
int SerialPortParams2Interface::dataBits() const { return 8; }
void SerialPortParams2Interface::setDataBits(const int&) {}
bool SerialPortParams2Interface::isDataBitsFixed() { return true; }
int SerialPortParams2Interface::stopBits() const { return 1; }
void SerialPortParams2Interface::setStopBits(const int&) {}
bool SerialPortParams2Interface::isStopBitsFixed() { return true; }
int SerialPortParams2Interface::flowControl() const { return 0; }
void SerialPortParams2Interface::setFlowControl(const int&) {}
bool SerialPortParams2Interface::isFlowControlFixed() { return true; }

ModalSettingsDialogInterface::~ModalSettingsDialogInterface() = default;

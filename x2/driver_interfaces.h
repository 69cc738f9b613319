// Interfaces the plug-in implements and the host calls. Binary contract: the order of the
// bases and of the virtual operations fixes the virtual tables the host calls through.
#pragma once

#include "host_services.h"

class DriverRootInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(DriverRootInterface)
  virtual int deviceType() = 0;  // 5 for a dome
  virtual int queryAbstraction(const char* name, void** out) = 0;
};

class LinkInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(LinkInterface)
  virtual int establishLink() = 0;
  virtual int terminateLink() = 0;
  virtual bool isLinked() const = 0;
  virtual bool isEstablishLinkAbortable() const { return false; }
};

class HardwareInfoInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(HardwareInfoInterface)
  virtual void deviceInfoNameShort(BasicStringInterface& s) const = 0;
  virtual void deviceInfoNameLong(BasicStringInterface& s) const = 0;
  virtual void deviceInfoDetailedDescription(BasicStringInterface& s) const = 0;
  virtual void deviceInfoFirmwareVersion(BasicStringInterface& s) = 0;
  virtual void deviceInfoModel(BasicStringInterface& s) = 0;
};

class DriverInfoInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(DriverInfoInterface)
  virtual double driverInfoVersion() const = 0;
  virtual void driverInfoDetailedInfo(BasicStringInterface& s) const = 0;
};

// With Itanium tables it re-declares the inherited operations (but isEstablishLinkAbortable)
// so that they sit in its own primary table, in this order, before the dome operations. MSVC
// gives such a re-declaration no slot of its own, so a MinGW build leaves them out: its table
// is then the destructor slot, deviceType, queryAbstraction and the dome operations.
class DomeDriverInterface : public DriverRootInterface,
                            public LinkInterface,
                            public HardwareInfoInterface,
                            public DriverInfoInterface {
#if defined(ORVDOME_X2_MSVC_TABLES)
 public:
  // One name for the destructor slot of all four bases (it overrides the first's slot).
  void* scalarDeletingDestructor(unsigned flags) override = 0;

 protected:
  ~DomeDriverInterface() = default;

 public:
#else
 public:
  ~DomeDriverInterface() override = default;
  int establishLink() override = 0;
  int terminateLink() override = 0;
  bool isLinked() const override = 0;
  void deviceInfoNameShort(BasicStringInterface& s) const override = 0;
  void deviceInfoNameLong(BasicStringInterface& s) const override = 0;
  void deviceInfoDetailedDescription(BasicStringInterface& s) const override = 0;
  void deviceInfoFirmwareVersion(BasicStringInterface& s) override = 0;
  void deviceInfoModel(BasicStringInterface& s) override = 0;
  void driverInfoDetailedInfo(BasicStringInterface& s) const override = 0;
  double driverInfoVersion() const override = 0;
#endif
  virtual int dapiGetAzEl(double* az, double* el) = 0;
  virtual int dapiGotoAzEl(double az, double el) = 0;
  virtual int dapiAbort() = 0;
  virtual int dapiOpen() = 0;
  virtual int dapiClose() = 0;
  virtual int dapiPark() = 0;
  virtual int dapiUnpark() = 0;
  virtual int dapiFindHome() = 0;
  virtual int dapiIsGotoComplete(bool* complete) = 0;
  virtual int dapiIsOpenComplete(bool* complete) = 0;
  virtual int dapiIsCloseComplete(bool* complete) = 0;
  virtual int dapiIsParkComplete(bool* complete) = 0;
  virtual int dapiIsUnparkComplete(bool* complete) = 0;
  virtual int dapiIsFindHomeComplete(bool* complete) = 0;
  virtual int dapiSync(double az, double el) = 0;
};

class SerialPortParams2Interface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(SerialPortParams2Interface)
  virtual void portName(BasicStringInterface& s) const = 0;
  virtual void setPortName(const char* name) = 0;
  virtual unsigned int baudRate() const = 0;
  virtual void setBaudRate(unsigned int rate) = 0;
  virtual bool isBaudRateFixed() const = 0;
  virtual SerXInterface::Parity parity() const = 0;
  virtual void setParity(const SerXInterface::Parity& parity) = 0;
  virtual bool isParityFixed() const = 0;
  // The line is always 8N1 without flow control: these answer so and ignore changes.
  virtual int dataBits() const { return 8; }
  virtual void setDataBits(const int&) {}
  virtual bool isDataBitsFixed() { return true; }
  virtual int stopBits() const { return 1; }
  virtual void setStopBits(const int&) {}
  virtual bool isStopBitsFixed() { return true; }
  virtual int flowControl() const { return 0; }
  virtual void setFlowControl(const int&) {}
  virtual bool isFlowControlFixed() { return true; }
};

class ModalSettingsDialogInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(ModalSettingsDialogInterface)
  virtual int initModalSettingsDialog() = 0;
  virtual int execModalSettingsDialog() = 0;
};

// The binary contract of the host interfaces as far as a test can see it: the slot of every
// operation in its class's virtual table, which classes have a destructor slot, where the
// dome driver's bases sit, and the behaviour of the few operations that are not pure.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "driver_interfaces.h"
#include "gui_interfaces.h"
#include "host_services.h"

namespace {

// Where a pointer to a virtual member points: the slot in the virtual table and the offset of
// the base subobject whose table it is. The Itanium C++ ABI stores 1 + the slot's byte offset
// in the first word; its ARM variant stores the byte offset and marks virtual in the second.
struct Slot {
  long index;
  std::ptrdiff_t baseOffset;
  bool operator==(const Slot& o) const { return index == o.index && baseOffset == o.baseOffset; }
};

template <class Member>
Slot slotOf(Member member) {
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(Member) == sizeof rep, "member pointers of the Itanium C++ ABI");
  std::memcpy(&rep, &member, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
  if ((rep.adj & 1) == 0) return {-1, 0};
  return {static_cast<long>(rep.ptr / sizeof(void*)), rep.adj >> 1};
#else
  if ((rep.ptr & 1) == 0) return {-1, 0};
  return {static_cast<long>((rep.ptr - 1) / sizeof(void*)), rep.adj};
#endif
}

std::ostream& operator<<(std::ostream& os, const Slot& s) {
  return os << "slot " << s.index << " of the table at offset " << s.baseOffset;
}

// A class with a virtual destructor has its two destructor entries first, so its first
// operation sits at slot 2.
#define EXPECT_SLOT(member, slot) EXPECT_EQ(slotOf(member), (Slot{slot, 0})) << #member

TEST(HostLayout, HostServicesKeepTheirOrder) {
  EXPECT_SLOT(&SerXInterface::open, 2);
  EXPECT_SLOT(&SerXInterface::close, 3);
  EXPECT_SLOT(&SerXInterface::flushTx, 4);
  EXPECT_SLOT(&SerXInterface::purgeTxRx, 5);
  EXPECT_SLOT(&SerXInterface::readFile, 6);
  EXPECT_SLOT(&SerXInterface::writeFile, 7);
  EXPECT_SLOT(&SerXInterface::bytesWaitingRx, 8);

  EXPECT_SLOT(&BasicIniUtilInterface::readInt, 2);
  EXPECT_SLOT(&BasicIniUtilInterface::writeInt, 3);
  EXPECT_SLOT(&BasicIniUtilInterface::readString, 4);
  EXPECT_SLOT(&BasicIniUtilInterface::writeString, 5);

  EXPECT_SLOT(&MutexInterface::lock, 2);
  EXPECT_SLOT(&MutexInterface::unlock, 3);
  EXPECT_SLOT(&BasicStringInterface::setText, 2);
  EXPECT_SLOT(&LoggerInterface::out, 2);
  EXPECT_SLOT(&SleeperInterface::sleep, 2);
  EXPECT_SLOT(&TickCountInterface::elapsed, 2);
  EXPECT_SLOT(&TheSkyXFacadeForDriversInterface::request, 2);
}

TEST(HostLayout, DialogInterfacesKeepTheirOrder) {
  EXPECT_SLOT(&X2GUIExchangeInterface::setText, 2);
  EXPECT_SLOT(&X2GUIExchangeInterface::setEnabled, 3);
  EXPECT_SLOT(&X2GUIExchangeInterface::setCurrentIndex, 4);
  EXPECT_SLOT(&X2GUIExchangeInterface::currentIndex, 5);
  EXPECT_SLOT(&X2GUIExchangeInterface::setChecked, 6);
  EXPECT_SLOT(&X2GUIExchangeInterface::isChecked, 7);
  EXPECT_SLOT(&X2GUIExchangeInterface::messageBox, 8);
  EXPECT_SLOT(&X2GUIExchangeInterface::setPropertyString, 9);
  EXPECT_SLOT(&X2GUIExchangeInterface::propertyString, 10);
  EXPECT_SLOT(&X2GUIExchangeInterface::setPropertyInt, 11);
  EXPECT_SLOT(&X2GUIExchangeInterface::propertyInt, 12);
  EXPECT_SLOT(&X2GUIExchangeInterface::setPropertyDouble, 13);
  EXPECT_SLOT(&X2GUIExchangeInterface::propertyDouble, 14);

  EXPECT_SLOT(&X2GUIInterface::loadUserInterface, 2);
  EXPECT_SLOT(&X2GUIInterface::exchange, 3);
  EXPECT_SLOT(&X2GUIInterface::exec, 4);

  // The event interface has no destructor slot: its one operation is the whole table.
  EXPECT_SLOT(&X2GUIEventInterface::uiEvent, 0);
  EXPECT_FALSE(std::has_virtual_destructor_v<X2GUIEventInterface>);
  EXPECT_EQ(sizeof(X2GUIEventInterface), sizeof(void*));
}

TEST(HostLayout, DriverInterfacesKeepTheirOrder) {
  EXPECT_SLOT(&DriverRootInterface::deviceType, 2);
  EXPECT_SLOT(&DriverRootInterface::queryAbstraction, 3);
  EXPECT_SLOT(&LinkInterface::establishLink, 2);
  EXPECT_SLOT(&LinkInterface::terminateLink, 3);
  EXPECT_SLOT(&LinkInterface::isLinked, 4);
  EXPECT_SLOT(&LinkInterface::isEstablishLinkAbortable, 5);
  EXPECT_SLOT(&HardwareInfoInterface::deviceInfoNameShort, 2);
  EXPECT_SLOT(&HardwareInfoInterface::deviceInfoModel, 6);
  EXPECT_SLOT(&DriverInfoInterface::driverInfoVersion, 2);
  EXPECT_SLOT(&DriverInfoInterface::driverInfoDetailedInfo, 3);

  EXPECT_SLOT(&SerialPortParams2Interface::portName, 2);
  EXPECT_SLOT(&SerialPortParams2Interface::setPortName, 3);
  EXPECT_SLOT(&SerialPortParams2Interface::baudRate, 4);
  EXPECT_SLOT(&SerialPortParams2Interface::setBaudRate, 5);
  EXPECT_SLOT(&SerialPortParams2Interface::isBaudRateFixed, 6);
  EXPECT_SLOT(&SerialPortParams2Interface::parity, 7);
  EXPECT_SLOT(&SerialPortParams2Interface::setParity, 8);
  EXPECT_SLOT(&SerialPortParams2Interface::isParityFixed, 9);
  EXPECT_SLOT(&SerialPortParams2Interface::dataBits, 10);
  EXPECT_SLOT(&SerialPortParams2Interface::setDataBits, 11);
  EXPECT_SLOT(&SerialPortParams2Interface::isDataBitsFixed, 12);
  EXPECT_SLOT(&SerialPortParams2Interface::stopBits, 13);
  EXPECT_SLOT(&SerialPortParams2Interface::setStopBits, 14);
  EXPECT_SLOT(&SerialPortParams2Interface::isStopBitsFixed, 15);
  EXPECT_SLOT(&SerialPortParams2Interface::flowControl, 16);
  EXPECT_SLOT(&SerialPortParams2Interface::setFlowControl, 17);
  EXPECT_SLOT(&SerialPortParams2Interface::isFlowControlFixed, 18);

  EXPECT_SLOT(&ModalSettingsDialogInterface::initModalSettingsDialog, 2);
  EXPECT_SLOT(&ModalSettingsDialogInterface::execModalSettingsDialog, 3);
}

// The host calls every dome operation through the primary table of DomeDriverInterface: the
// inherited operations re-declared there come first, in their fixed order, then the dome's.
TEST(HostLayout, DomeDriverTableHoldsEveryOperationInOrder) {
  using D = DomeDriverInterface;
  EXPECT_SLOT(&D::deviceType, 2);
  EXPECT_SLOT(&D::queryAbstraction, 3);
  EXPECT_SLOT(&D::establishLink, 4);
  EXPECT_SLOT(&D::terminateLink, 5);
  EXPECT_SLOT(&D::isLinked, 6);
  EXPECT_SLOT(&D::deviceInfoNameShort, 7);
  EXPECT_SLOT(&D::deviceInfoNameLong, 8);
  EXPECT_SLOT(&D::deviceInfoDetailedDescription, 9);
  EXPECT_SLOT(&D::deviceInfoFirmwareVersion, 10);
  EXPECT_SLOT(&D::deviceInfoModel, 11);
  EXPECT_SLOT(&D::driverInfoDetailedInfo, 12);
  EXPECT_SLOT(&D::driverInfoVersion, 13);
  EXPECT_SLOT(&D::dapiGetAzEl, 14);
  EXPECT_SLOT(&D::dapiGotoAzEl, 15);
  EXPECT_SLOT(&D::dapiAbort, 16);
  EXPECT_SLOT(&D::dapiOpen, 17);
  EXPECT_SLOT(&D::dapiClose, 18);
  EXPECT_SLOT(&D::dapiPark, 19);
  EXPECT_SLOT(&D::dapiUnpark, 20);
  EXPECT_SLOT(&D::dapiFindHome, 21);
  EXPECT_SLOT(&D::dapiIsGotoComplete, 22);
  EXPECT_SLOT(&D::dapiIsOpenComplete, 23);
  EXPECT_SLOT(&D::dapiIsCloseComplete, 24);
  EXPECT_SLOT(&D::dapiIsParkComplete, 25);
  EXPECT_SLOT(&D::dapiIsUnparkComplete, 26);
  EXPECT_SLOT(&D::dapiIsFindHomeComplete, 27);
  EXPECT_SLOT(&D::dapiSync, 28);

  // Not re-declared: it stays in LinkInterface's table, the second base, one pointer in.
  const std::ptrdiff_t word = sizeof(void*);
  EXPECT_EQ(slotOf<bool (D::*)() const>(&D::isEstablishLinkAbortable), (Slot{5, word}));
  // The bases in their order, one table pointer each.
  EXPECT_EQ(
      slotOf<void (D::*)(BasicStringInterface&) const>(&HardwareInfoInterface::deviceInfoNameShort),
      (Slot{2, 2 * word}));
  EXPECT_EQ(slotOf<double (D::*)() const>(&DriverInfoInterface::driverInfoVersion),
            (Slot{2, 3 * word}));
  EXPECT_EQ(sizeof(D), 4 * sizeof(void*));
}

template <class... T>
constexpr bool allHaveVirtualDestructors = (std::has_virtual_destructor_v<T> && ...);

TEST(HostLayout, EveryOwnedInterfaceIsDestroyedThroughItsTable) {
  EXPECT_TRUE((allHaveVirtualDestructors<
               SerXInterface, BasicIniUtilInterface, MutexInterface, BasicStringInterface,
               LoggerInterface, SleeperInterface, TickCountInterface, X2GUIExchangeInterface,
               X2GUIInterface, TheSkyXFacadeForDriversInterface, DriverRootInterface, LinkInterface,
               HardwareInfoInterface, DriverInfoInterface, DomeDriverInterface,
               SerialPortParams2Interface, ModalSettingsDialogInterface>));
}

class MinimalLink : public LinkInterface {
 public:
  int establishLink() override { return 0; }
  int terminateLink() override { return 0; }
  bool isLinked() const override { return false; }
};

class MinimalPortParams : public SerialPortParams2Interface {
 public:
  void portName(BasicStringInterface&) const override {}
  void setPortName(const char*) override {}
  unsigned int baudRate() const override { return 9600; }
  void setBaudRate(unsigned int) override {}
  bool isBaudRateFixed() const override { return true; }
  SerXInterface::Parity parity() const override { return SerXInterface::NoParity; }
  void setParity(const SerXInterface::Parity&) override {}
  bool isParityFixed() const override { return true; }
};

TEST(HostLayout, OperationsWithBehaviourOfTheirOwn) {
  MinimalLink link;
  LinkInterface& asLink = link;
  EXPECT_FALSE(asLink.isEstablishLinkAbortable());

  MinimalPortParams params;
  SerialPortParams2Interface& p = params;
  p.setDataBits(7);
  p.setStopBits(2);
  p.setFlowControl(1);
  EXPECT_EQ(p.dataBits(), 8);
  EXPECT_EQ(p.stopBits(), 1);
  EXPECT_EQ(p.flowControl(), 0);
  EXPECT_TRUE(p.isDataBitsFixed());
  EXPECT_TRUE(p.isStopBitsFixed());
  EXPECT_TRUE(p.isFlowControlFixed());
}

}  // namespace

// Services the host application implements and hands to the plug-in.
// The layout of every class is part of the binary contract: the destructor slot first
// (destructor_slot.h), then the operations in this order. Do not reorder or insert operations.
#pragma once

#include <cstdint>

#include "destructor_slot.h"

class SerXInterface {
 public:
  enum Parity { NoParity = 0, OddParity = 1, EvenParity = 2, MarkParity = 3, SpaceParity = 4 };
  ORVDOME_X2_DESTRUCTOR_SLOT(SerXInterface)
  virtual int open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
                   const char* options) = 0;
  virtual int close() = 0;
  virtual int flushTx() = 0;
  virtual int purgeTxRx() = 0;
  virtual int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                       const std::uint64_t& timeoutMs) = 0;
  virtual int writeFile(const void* buffer, const std::uint64_t& count,
                        std::uint64_t& bytesWritten) = 0;
  virtual int bytesWaitingRx(int& count) = 0;
};

class BasicIniUtilInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(BasicIniUtilInterface)
  virtual int readInt(const char* section, const char* key, const int& defaultValue) = 0;
  virtual int writeInt(const char* section, const char* key, const int& value) = 0;
  virtual int readString(const char* section, const char* key, const char* defaultValue, char* out,
                         int outSize) = 0;
  virtual int writeString(const char* section, const char* key, const char* value) = 0;
};

class MutexInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(MutexInterface)
  virtual int lock() = 0;
  virtual int unlock() = 0;
};

class BasicStringInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(BasicStringInterface)
  virtual void setText(const char* text) = 0;
};

// The plug-in keeps and destroys these three but calls none of their operations.
class LoggerInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(LoggerInterface)
  virtual int out(const char* text) = 0;
};

class SleeperInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(SleeperInterface)
  virtual int sleep(const int& ms) = 0;
};

class TickCountInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(TickCountInterface)
  virtual int elapsed() = 0;
};

// The host's dialog services: the loader of a dialog description, the access to its
// controls, and the event interface the plug-in implements. Binary contract: keep the order.
#pragma once

#include "destructor_slot.h"

class X2GUIExchangeInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(X2GUIExchangeInterface)
  virtual void setText(const char* control, const char* text) = 0;
  virtual void setEnabled(const char* control, const bool& enabled) = 0;
  virtual void setCurrentIndex(const char* control, const int& index) = 0;
  virtual int currentIndex(const char* control) = 0;
  virtual void setChecked(const char* control, const int& checked) = 0;  // 0 or 1
  virtual int isChecked(const char* control) = 0;                        // non-zero: checked
  virtual void messageBox(const char* title, const char* text) = 0;
  virtual bool setPropertyString(const char* control, const char* property, const char* value) = 0;
  virtual bool propertyString(const char* control, const char* property, char* out,
                              int& outSize) = 0;
  virtual bool setPropertyInt(const char* control, const char* property, const int& value) = 0;
  virtual bool propertyInt(const char* control, const char* property, int& value) = 0;
  virtual bool setPropertyDouble(const char* control, const char* property,
                                 const double& value) = 0;
  virtual bool propertyDouble(const char* control, const char* property, double& value) = 0;
};

// Implemented by the plug-in. It has no destructor slot: the host never deletes it.
class X2GUIEventInterface {
 public:
  virtual void uiEvent(X2GUIExchangeInterface* ui, const char* event) = 0;

 protected:
  ~X2GUIEventInterface() = default;
};

class X2GUIInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(X2GUIInterface)
  virtual int loadUserInterface(const char* fileName, const int& deviceType,
                                const int& instanceIndex) = 0;
  virtual X2GUIExchangeInterface* exchange() = 0;  // null: no control access
  virtual int exec(bool& pressedOK) = 0;           // runs the dialog modally
};

class TheSkyXFacadeForDriversInterface {
 public:
  ORVDOME_X2_DESTRUCTOR_SLOT(TheSkyXFacadeForDriversInterface)
  // 101: create a dialog loader; out is an X2GUIInterface** that receives it.
  // 102: release the loader; events is null, out is the same X2GUIInterface**.
  virtual int request(const int& code, X2GUIEventInterface* events, void* out) = 0;
};

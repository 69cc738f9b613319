// The plug-in's access to the controls of a loaded dialog, carried out on the Qt widgets
// themselves. Controls are found by object name under the dialog's top widget. A call on a
// control that does not exist, or that the control cannot take (no such property, another
// type, a read-only property), does nothing, answers false (or 0) and is noted in
// problems(), so a mismatch between plug-in and description shows instead of crashing.
#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui_interfaces.h"

namespace orv::qthost {

// A message box the plug-in asked for.
struct MessageRecord {
  std::string title;
  std::string text;
};

class QtExchange : public X2GUIExchangeInterface {
 public:
  // How message boxes appear: shown beside the dialog without blocking the plug-in's call
  // (the dialog's timer keeps running), or made, recorded and closed at once (tests,
  // screenshots).
  enum class MessageBoxes { Show, Close };

  QtExchange() = default;

  // The top widget whose controls are addressed; null detaches (every call then fails).
  void attach(QWidget* top) { top_ = top; }
  void setMessageBoxes(MessageBoxes mode) { messageBoxes_ = mode; }
  // Called with every message box, after it is recorded.
  void onMessage(std::function<void(const MessageRecord&)> observer) {
    messageObserver_ = std::move(observer);
  }

  // Labels, buttons and line edits take the text directly; other widgets through a
  // writable "text" property.
  void setText(const char* control, const char* text) override;
  void setEnabled(const char* control, const bool& enabled) override;
  // List controls (QComboBox); currentIndex of anything else is -1, Qt's "no item".
  void setCurrentIndex(const char* control, const int& index) override;
  int currentIndex(const char* control) override;
  // Checkable buttons (check boxes, radio buttons, checkable push buttons).
  void setChecked(const char* control, const int& checked) override;
  int isChecked(const char* control) override;
  void messageBox(const char* title, const char* text) override;
  // Named properties through Qt's property system: the property must be declared by the
  // widget's class with exactly the type of the call (QString, int, double).
  bool setPropertyString(const char* control, const char* property, const char* value) override;
  // Copies at most outSize - 1 bytes of the UTF-8 text, never splitting a character, adds
  // the terminating zero and sets outSize to the number of bytes copied. False, with the
  // buffer untouched, for a null buffer or a size below 1.
  bool propertyString(const char* control, const char* property, char* out, int& outSize) override;
  bool setPropertyInt(const char* control, const char* property, const int& value) override;
  bool propertyInt(const char* control, const char* property, int& value) override;
  bool setPropertyDouble(const char* control, const char* property, const double& value) override;
  bool propertyDouble(const char* control, const char* property, double& value) override;

  // The widget of that object name, or null.
  QWidget* widget(const char* control) const;
  const std::vector<MessageRecord>& messages() const { return messages_; }
  // One line per call that could not be carried out, e.g. "setPropertyInt(filePath.value):
  // the property is QString, not int".
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  QWidget* find(const char* operation, const char* control);
  bool propertyOf(const char* operation, const char* control, const char* property, int type,
                  bool forWriting, QWidget*& widget);
  void problem(const char* operation, const char* control, const std::string& what);
  // Through a property declared with the value's type (writing) or `type` (reading).
  bool writeProperty(const char* operation, const char* control, const char* property,
                     const QVariant& value);
  bool readProperty(const char* operation, const char* control, const char* property, int type,
                    QVariant& value);

  QPointer<QWidget> top_;
  MessageBoxes messageBoxes_ = MessageBoxes::Show;
  std::function<void(const MessageRecord&)> messageObserver_;
  std::vector<MessageRecord> messages_;
  std::vector<std::string> problems_;
};

}  // namespace orv::qthost

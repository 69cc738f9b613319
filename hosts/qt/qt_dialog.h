// The dialog loader a Qt host hands to the plug-in: loads a Qt Designer description with
// QUiLoader, gives the plug-in its controls (QtExchange), runs the dialog modally and routes
// the widgets' signals to the plug-in's uiEvent as the application names them:
//
//   push button clicked          "on_<objectName>_clicked"
//   check box state changed      "on_<objectName>_stateChanged"
//   the dialog's timer           "on_timer", at the description's orvdomeTimerIntervalMs
//   Cancel (also Esc, closing)   "on_pushButtonCancel_clicked", then the dialog is rejected
//   OK                           the dialog is accepted (no event)
//
// Events reach the plug-in only while exec runs, on the GUI thread, one at a time: a signal
// raised by the plug-in's own control change inside uiEvent is not sent back to it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui_interfaces.h"
#include "qt_exchange.h"

class QPushButton;
class QTimer;

namespace orv::qthost {

// Results of the loader's operations other than 0.
inline constexpr int kLoadBadName = 1;     // empty, or with a path separator or ".."
inline constexpr int kLoadNoFile = 2;      // the file cannot be opened
inline constexpr int kLoadInvalid = 3;     // not a description QUiLoader can build
inline constexpr int kLoadNotADialog = 4;  // the top widget is not a QDialog
inline constexpr int kNotLoaded = 5;       // exec before a successful load
inline constexpr int kBusy = 6;            // load or exec while the dialog runs

// The "on_timer" interval when the description gives none or one out of range.
inline constexpr int kDefaultTimerIntervalMs = 1000;
inline constexpr int kMinTimerIntervalMs = 10;
inline constexpr int kMaxTimerIntervalMs = 60000;

class QtDialog;

struct DialogOptions {
  std::string folder;  // where descriptions are loaded from
  std::string file;    // when set, loaded instead of folder/name, whatever name is asked for
  QtExchange::MessageBoxes messageBoxes = QtExchange::MessageBoxes::Show;
  int timerIntervalMs = 0;  // when positive, replaces the description's interval
  // Called once the modal run has started (from its event loop): the place to script it.
  std::function<void(QtDialog&)> onExec;
  // Called after the plug-in has handled an event.
  std::function<void(QtDialog&, const std::string& event)> afterEvent;
};

// What the dialogs did, kept by their facade after they are released.
struct DialogLog {
  std::string loadedFile;           // the path of the last description loaded
  std::string loadError;            // why the last load or run failed; empty when none did
  int runs = 0;                     // modal runs finished
  bool accepted = false;            // how the last run ended
  std::vector<std::string> events;  // delivered to the plug-in, in order
  std::vector<MessageRecord> messages;
  std::vector<std::string> problems;  // control calls that could not be carried out
};

// The interval the top widget's orvdomeTimerIntervalMs property asks for, or the default.
int timerInterval(const QObject* top);

class QtDialog : public X2GUIInterface {
 public:
  // `events` may be null (nothing is delivered); `log` (may be null) must outlive this.
  QtDialog(X2GUIEventInterface* events, DialogOptions options, DialogLog* log = nullptr);
  ~QtDialog() override;
  QtDialog(const QtDialog&) = delete;
  QtDialog& operator=(const QtDialog&) = delete;

  // Loads options.folder/fileName (or options.file). The name must be a plain file name:
  // nothing is loaded from outside the folder.
  int loadUserInterface(const char* fileName, const int& deviceType,
                        const int& instanceIndex) override;
  // Null until a description is loaded.
  X2GUIExchangeInterface* exchange() override;
  // Shows the dialog and returns when it is closed; pressedOK tells whether by OK.
  int exec(bool& pressedOK) override;

  // What a user does: OK, and Cancel (which the plug-in hears first).
  void accept();
  void cancel();

  QDialog* dialog() const { return dialog_.get(); }
  QtExchange& controls() { return exchange_; }
  bool running() const { return running_; }
  int timerIntervalMs() const { return intervalMs_; }
  int timerTicks() const { return ticks_; }
  const std::string& errorText() const { return error_; }

 private:
  class CloseGuard;

  int fail(int code, const std::string& why);
  void connectSignals();
  void deliver(const std::string& event);
  // Esc or closing the window: Cancel, when the Cancel button could be pressed.
  void requestCancel();

  X2GUIEventInterface* events_;
  DialogOptions options_;
  DialogLog* log_;
  std::unique_ptr<QDialog> dialog_;
  QtExchange exchange_;
  QPointer<QPushButton> cancelButton_;
  QTimer* timer_ = nullptr;  // owned by the dialog
  int intervalMs_ = kDefaultTimerIntervalMs;
  int ticks_ = 0;
  bool running_ = false;
  bool inEvent_ = false;
  std::string error_;
};

}  // namespace orv::qthost

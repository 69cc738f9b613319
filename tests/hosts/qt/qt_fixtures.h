// Fixtures for the Qt host's tests: an event interface that records what the dialog delivers,
// a user's click, a bound on every modal run, and the hosts' temporary folder and variables.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "gui_interfaces.h"
#include "host_fixtures.h"
#include "qt_dialog.h"

namespace orv::qthost::test {

// The folder of the description under test (the source tree's ui/).
inline std::string descriptionFolder() { return ORVDOME_UI_FOLDER; }

using host::test::ScopedEnv;
using host::test::ScratchFolder;

// Writes a file into the folder and gives its path.
inline std::string writeInto(const ScratchFolder& folder, const std::string& name,
                             const std::string& text) {
  host::test::writeFileText(folder.file(name), text);
  return folder.file(name);
}

// Records every event with the control access it came with and whether it came on the GUI
// thread; `reaction` lets a test answer an event the way the plug-in would.
class EventRecorder final : public X2GUIEventInterface {
 public:
  struct Event {
    std::string name;
    X2GUIExchangeInterface* ui;
    bool onGuiThread;
  };

  void uiEvent(X2GUIExchangeInterface* ui, const char* event) override {
    events.push_back({event ? event : "", ui, QThread::currentThread() == qApp->thread()});
    if (reaction) reaction(ui, events.back().name);
  }

  // The names, without the timer's.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Event& e : events)
      if (e.name != "on_timer") out.push_back(e.name);
    return out;
  }
  int ticks() const {
    int n = 0;
    for (const Event& e : events) n += e.name == "on_timer";
    return n;
  }

  std::vector<Event> events;
  std::function<void(X2GUIExchangeInterface*, const std::string&)> reaction;
};

// A mouse click where a user clicks: a check box on its box, since its widget may be wider
// than its text; anything else in the middle.
inline void userClick(QWidget* w) {
  const bool box = qobject_cast<QCheckBox*>(w) != nullptr;
  QTest::mouseClick(w, Qt::LeftButton, {},
                    box ? QPoint(w->height() / 2, w->height() / 2) : w->rect().center());
}

// Rejects the dialog if it still runs after `ms`, so a broken script cannot hang the test.
inline void boundRun(QtDialog& d, bool& expired, int ms = 10000) {
  QTimer::singleShot(ms, d.dialog(), [&d, &expired] {
    expired = true;
    d.dialog()->reject();
  });
}

// A dialog description with the given top widget class and extra top-level XML.
inline std::string smallDescription(const std::string& topClass, const std::string& extra) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>Small</class>\n"
         " <widget class=\"" +
         topClass + "\" name=\"Small\">\n" + extra +
         "  <layout class=\"QVBoxLayout\" name=\"smallLayout\">\n"
         "   <item><widget class=\"QPushButton\" name=\"pushButtonOK\"/></item>\n"
         "   <item><widget class=\"QPushButton\" name=\"pushButtonCancel\"/></item>\n"
         "  </layout>\n </widget>\n</ui>\n";
}

}  // namespace orv::qthost::test

// The setup pages, /setup and /setup/v1/dome/0/setup: the plug-in's own settings dialog as an
// HTML form built from its description Orv-Dome.ui, filled and applied through the same
// control exchange as the other hosts (the text dialog): the plug-in fills the controls, one
// "on_timer" brings the live status, and OK applies what the user changed. The controller's
// port is chosen there too.
//
// The page changes the dome's settings, so it is guarded against other sites: the server's
// Host and Origin rule (host_rule.h) keeps rebound names and foreign pages out, and a
// submission must carry the one-time token of the form it was made from. A form stays valid
// while its page is open: the page's status requests renew it.
//
// Every page load and status request reads the dialog through one shared reading, read
// anew at most once every few seconds, so that pages cost the controller little however
// many are open.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialog_channel.h"
#include "dome_device.h"
#include "shared_reading.h"
#include "text_dialog.h"
#include "ui_description.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orv::alpaca {

class AlpacaServer;

// Text for HTML: & < > " ' as character references.
std::string htmlEscape(const std::string& text);

// True for a Host header naming this computer: an IP address, "localhost", or the
// computer's own name (also with ".local"), with or without a port.
bool isOwnHost(const std::string& hostHeader, const std::string& computerName);

struct SetupTiming {
  // The age up to which the dialog's reading is shared instead of read anew.
  std::chrono::milliseconds readingAge{3000};
  // A form whose page has not been heard of for this long is forgotten.
  std::chrono::milliseconds formIdle{std::chrono::minutes(30)};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class SetupPages {
 public:
  explicit SetupPages(DomeDevice& dome, SetupTiming timing = {});

  // Reads the dialog description beside the plug-in and adds the routes; a failure says why
  // the description cannot be read.
  host::Result mount(httplib::Server& http);

 private:
  struct Form {
    std::shared_ptr<const host::DialogReading> shown;
    std::chrono::steady_clock::time_point lastSeen;
  };
  // What a submission came to, shown by the page it redirects to (so that a reload shows it
  // again instead of sending the form again).
  struct Outcome {
    std::vector<std::string> notices;
    bool failed = false;
    std::chrono::steady_clock::time_point made;
  };

  void page(const httplib::Request& request, httplib::Response& response);
  void status(const httplib::Request& request, httplib::Response& response);
  void apply(const httplib::Request& request, httplib::Response& response);
  // One of the dialog's buttons, pressed in the background; and the page's Abort.
  void press(const httplib::Request& request, httplib::Response& response);
  void abort(const httplib::Request& request, httplib::Response& response);

  using Fields = std::multimap<std::string, std::string>;  // httplib's Params
  // The steps of a submission: its fields and the form it was made from (taken once; else
  // the answer is a 403), what the user changed, the port, and the dialog's OK under the
  // guard.
  std::optional<Form> submission(const httplib::Request& request, Fields& fields,
                                 httplib::Response& response);
  std::vector<host::DialogChange> changesOf(const Fields& fields, const host::DialogReading& shown,
                                            Outcome& outcome);
  // True when the field names another port than the stored one (stored unless it failed).
  bool storePort(const std::string* port, Outcome& outcome);
  void applyChanges(const host::DialogReading& shown,
                    const std::vector<host::DialogChange>& changes, Outcome& outcome);
  // The values of the controls that `button` applies, as the form sent them.
  std::vector<host::DialogChange> buttonChanges(const Fields& fields, const std::string& button,
                                                const host::DialogReading& shown, Outcome& outcome);
  // The page with the outcome, from a GET: a reload never sends the form again.
  void showOutcome(httplib::Response& response, Outcome outcome);
  // A press that ended since the last reading: read anew, so that pages show what it changed.
  void readAfterPress();

  // Empty when `unlessMoving` and the dome moves.
  std::optional<host::DialogReading> readDialog(bool unlessMoving);
  // The page and its parts.
  std::string render(const host::DialogReading& shown, const std::string& token,
                     const Outcome& outcome);
  std::string renderNotices(const host::DialogReading& shown, const Outcome& outcome);
  std::string renderPort();
  std::string renderControl(const host::UiControl& ui, const host::DialogReading& shown);
  std::string renderControls(const host::DialogReading& shown);
  std::string renderPress(const std::string& token);
  std::string newForm(std::shared_ptr<const host::DialogReading> shown);
  // True when the form is known (and then seen now); forgets the forms idle too long.
  bool renewForm(const std::string& token);
  // The stored port, its name empty when none is stored, and the words that say which for a
  // person.
  struct StoredPort {
    std::string name;
    std::string words;
  };
  StoredPort storedPort();

  DomeDevice& dome_;
  host::UiDescription description_;
  int timerMs_ = 1000;
  SetupTiming timing_;
  SharedReading<host::DialogReading> reading_;

  std::string keepOutcome(Outcome outcome);
  std::optional<Outcome> outcomeOf(const std::string& id);

  std::mutex mutex_;  // guards the forms and the outcomes
  std::map<std::string, Form> forms_;
  std::map<std::string, Outcome> outcomes_;
  int readAfterPress_ = 0;  // the last press read after
  // The stored port as last read: a press holds the plug-in, and pages do not wait for it.
  StoredPort portKept_;
};

}  // namespace orv::alpaca

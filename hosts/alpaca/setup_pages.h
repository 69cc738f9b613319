// The setup pages, /setup and /setup/v1/dome/0/setup: the plug-in's own settings dialog as an
// HTML form built from its description Orv-Dome.ui, filled and applied through the same
// control exchange as the other hosts (the text dialog): the plug-in fills the controls, one
// "on_timer" brings the live status, and OK applies what the user changed. The controller's
// port is chosen there too.
//
// The page changes the dome's settings, so it is guarded against other sites: it is served
// only under the computer's own names or an address (no DNS rebinding), a submission must
// come from the page itself (Origin) and carry the one-time token of the form it was made
// from.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dome_device.h"
#include "text_dialog.h"
#include "ui_description.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orv::alpaca {

class AlpacaServer;

// What the dialog showed after it filled its controls and ticked once.
struct DialogSnapshot {
  int result = 0;  // of the dialog's run
  std::vector<host::TextControl> controls;
  std::vector<std::pair<std::string, std::string>> messages;
  std::chrono::steady_clock::time_point taken;

  const host::TextControl* find(const std::string& name) const;
};

// Text for HTML: & < > " ' as character references.
std::string htmlEscape(const std::string& text);

// True for a Host header naming this computer: an IP address, "localhost", or the
// computer's own name (also with ".local"), with or without a port.
bool isOwnHost(const std::string& hostHeader, const std::string& computerName);

class SetupPages {
 public:
  explicit SetupPages(DomeDevice& dome) : dome_(dome) {}

  // Reads the dialog description beside the plug-in and adds the routes. False with `error`
  // set when the description cannot be read.
  bool mount(httplib::Server& http, std::string& error);

 private:
  struct Form {
    std::string token;
    DialogSnapshot shown;
  };

  void page(const httplib::Request& request, httplib::Response& response);
  void status(const httplib::Request& request, httplib::Response& response);
  void apply(const httplib::Request& request, httplib::Response& response);
  bool guard(const httplib::Request& request, httplib::Response& response, bool submission);

  DialogSnapshot readDialog();
  std::string render(const DialogSnapshot& shown, const std::string& token,
                     const std::vector<std::string>& notices, bool failed);
  std::string newForm(const DialogSnapshot& shown);
  // The stored port, empty when none is stored; `words` says which for a person.
  std::string storedPort(std::string* words = nullptr);

  DomeDevice& dome_;
  host::UiDescription description_;
  std::string computerName_;
  int timerMs_ = 1000;

  std::mutex mutex_;  // guards the forms and the last status
  std::deque<Form> forms_;
  DialogSnapshot lastStatus_;
};

}  // namespace orv::alpaca

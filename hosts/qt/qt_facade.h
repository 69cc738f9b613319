// The host facade of a Qt host: request 101 makes a QtDialog for the plug-in (remembering
// its X2GUIEventInterface, which has no virtual destructor and is never deleted here), 102
// releases it. The facade is handed to the driver, which deletes it with itself; loaders
// not released by then go with it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "gui_interfaces.h"
#include "loader_requests.h"
#include "qt_dialog.h"

namespace orv::qthost {

class QtDialogFacade : public TheSkyXFacadeForDriversInterface {
 public:
  static constexpr int kRefused = 1;

  explicit QtDialogFacade(DialogOptions options = {}) : options_(std::move(options)) {}
  ~QtDialogFacade() override;
  QtDialogFacade(const QtDialogFacade&) = delete;
  QtDialogFacade& operator=(const QtDialogFacade&) = delete;

  // 101: *out (an X2GUIInterface**) receives a new loader; refused without a
  // QApplication or off its thread, since widgets can be made only there.
  // 102: deletes the loader *out points to and nulls *out; refused for a loader this
  // facade did not make or one whose dialog is running.
  // Any other code, or a null out, is refused with kRefused.
  int request(const int& code, X2GUIEventInterface* events, void* out) override;

  // Given to every loader made from now on.
  DialogOptions& options() { return options_; }
  const DialogLog& log() const { return log_; }
  // The newest loader not yet released, or null.
  QtDialog* current() const { return loaders_.empty() ? nullptr : loaders_.back(); }
  std::size_t loadersOutstanding() const { return loaders_.size(); }

 private:
  DialogOptions options_;
  DialogLog log_;
  std::vector<QtDialog*> loaders_;
};

}  // namespace orv::qthost

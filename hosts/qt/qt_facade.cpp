/*
 * Creates and releases dialog loaders by request code, holding those outstanding in loaders_ as
 * owning raw pointers. They all write to log_, so the destructor deletes them in its body, while
 * that member still exists.
 */
#include "qt_facade.h"

#include <QApplication>
#include <QThread>
#include <algorithm>

namespace orv::qthost {

QtDialogFacade::~QtDialogFacade() {
  for (QtDialog* loader : loaders_) delete loader;
}

int QtDialogFacade::request(const int& code, X2GUIEventInterface* events, void* out) {
  if (!out) return kRefused;
  auto* slot = static_cast<X2GUIInterface**>(out);
  if (code == x2::kCreateLoader) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<const QApplication*>(app) || QThread::currentThread() != app->thread())
      return kRefused;
    auto* loader = new QtDialog(events, options_, &log_);
    loaders_.push_back(loader);
    *slot = loader;
    return 0;
  }
  if (code == x2::kReleaseLoader) {
    const auto found = std::find(loaders_.begin(), loaders_.end(), *slot);
    // The plug-in's pointer is only compared until it is found, so an unknown one is refused
    // without being dereferenced.
    if (found == loaders_.end() || (*found)->running()) return kRefused;
    delete *found;
    loaders_.erase(found);
    *slot = nullptr;
    return 0;
  }
  return kRefused;
}

}  // namespace orv::qthost

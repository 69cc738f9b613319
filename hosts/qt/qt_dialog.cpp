#include "qt_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QUiLoader>
#include <QVariant>
#include <filesystem>

#include "dialog_controls.h"

namespace orv::qthost {

namespace dialog = x2::dialog;
namespace {

bool plainFileName(const char* name) {
  if (!name || name[0] == '\0') return false;
  const std::string text(name);
  return text.find_first_of("/\\") == std::string::npos && text.find("..") == std::string::npos;
}

std::string str(const QString& text) { return text.toStdString(); }

}  // namespace

int timerInterval(const QObject* top) {
  if (!top) return kDefaultTimerIntervalMs;
  const QVariant value = top->property(dialog::kTimerIntervalProperty);
  bool ok = false;
  const int ms = value.isValid() ? value.toInt(&ok) : 0;
  return ok && ms >= kMinTimerIntervalMs && ms <= kMaxTimerIntervalMs ? ms
                                                                      : kDefaultTimerIntervalMs;
}

// Watches the dialog for Esc and for the window being closed, which would otherwise reject
// it behind the plug-in's back (also while its Cancel button is disabled).
class QtDialog::CloseGuard : public QObject {
 public:
  CloseGuard(QtDialog& owner, QObject* parent) : QObject(parent), owner_(owner) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != owner_.dialog_.get()) return false;
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    } else if (event->type() == QEvent::Close) {
      event->ignore();
    } else {
      return false;
    }
    owner_.requestCancel();
    return true;
  }

 private:
  QtDialog& owner_;
};

QtDialog::QtDialog(X2GUIEventInterface* events, DialogOptions options, DialogLog* log)
    : events_(events), options_(std::move(options)), log_(log) {
  exchange_.setMessageBoxes(options_.messageBoxes);
  exchange_.onMessage([this](const MessageRecord& message) {
    if (log_) log_->messages.push_back(message);
  });
}

QtDialog::~QtDialog() {
  if (log_)
    log_->problems.insert(log_->problems.end(), exchange_.problems().begin(),
                          exchange_.problems().end());
  exchange_.attach(nullptr);
}

int QtDialog::fail(int code, const std::string& why) {
  error_ = why;
  if (log_) log_->loadError = why;
  return code;
}

int QtDialog::loadUserInterface(const char* fileName, const int&, const int&) {
  if (running_) return fail(kBusy, "the dialog is running");
  if (!plainFileName(fileName))
    return fail(kLoadBadName, "refused the dialog description name \"" +
                                  std::string(fileName ? fileName : "") +
                                  "\": a plain file name is needed");
  std::string path = options_.file;
  if (path.empty()) {
    if (options_.folder.empty()) return fail(kLoadNoFile, "no folder for dialog descriptions");
    path = (std::filesystem::path(options_.folder) / fileName).string();
  }

  QFile file(QString::fromStdString(path));
  if (!file.open(QFile::ReadOnly))
    return fail(kLoadNoFile,
                "cannot open the dialog description " + path + ": " + str(file.errorString()));
  QUiLoader loader;
  loader.setWorkingDirectory(QFileInfo(file).absoluteDir());
  std::unique_ptr<QWidget> top(loader.load(&file, nullptr));
  if (!top)
    return fail(kLoadInvalid,
                "cannot build the dialog from " + path + ": " + str(loader.errorString()));
  if (!qobject_cast<QDialog*>(top.get()))
    return fail(kLoadNotADialog,
                path + " describes a " + top->metaObject()->className() + ", not a QDialog");

  exchange_.attach(nullptr);
  dialog_.reset(static_cast<QDialog*>(top.release()));
  exchange_.attach(dialog_.get());
  intervalMs_ =
      options_.timerIntervalMs > 0 ? options_.timerIntervalMs : timerInterval(dialog_.get());
  connectSignals();
  error_.clear();
  if (log_) {
    log_->loadedFile = path;
    log_->loadError.clear();
  }
  return 0;
}

void QtDialog::connectSignals() {
  QDialog* d = dialog_.get();
  cancelButton_ = nullptr;
  for (QPushButton* button : d->findChildren<QPushButton*>()) {
    const QString name = button->objectName();
    if (name.isEmpty()) continue;
    if (name == QLatin1String(dialog::kOk)) {
      QObject::connect(button, &QPushButton::clicked, d, [this] { accept(); });
    } else if (name == QLatin1String(dialog::kCancel)) {
      cancelButton_ = button;
      QObject::connect(button, &QPushButton::clicked, d, [this] { cancel(); });
    } else {
      const std::string event = "on_" + str(name) + "_clicked";
      QObject::connect(button, &QPushButton::clicked, d, [this, event] { deliver(event); });
    }
  }
  for (QCheckBox* box : d->findChildren<QCheckBox*>()) {
    if (box->objectName().isEmpty()) continue;
    const std::string event = "on_" + str(box->objectName()) + "_stateChanged";
    QObject::connect(box, &QCheckBox::stateChanged, d, [this, event] { deliver(event); });
  }
  timer_ = new QTimer(d);
  QObject::connect(timer_, &QTimer::timeout, d, [this] {
    ++ticks_;
    deliver(dialog::kEventTimer);
  });
  d->installEventFilter(new CloseGuard(*this, d));
}

X2GUIExchangeInterface* QtDialog::exchange() { return dialog_ ? &exchange_ : nullptr; }

int QtDialog::exec(bool& pressedOK) {
  pressedOK = false;
  if (!dialog_) return fail(kNotLoaded, "no dialog description loaded");
  if (running_) return fail(kBusy, "the dialog is running");
  running_ = true;
  timer_->start(intervalMs_);
  if (options_.onExec) QTimer::singleShot(0, dialog_.get(), [this] { options_.onExec(*this); });
  const int code = dialog_->exec();
  timer_->stop();
  running_ = false;
  pressedOK = code == QDialog::Accepted;
  if (log_) {
    ++log_->runs;
    log_->accepted = pressedOK;
  }
  return 0;
}

void QtDialog::accept() {
  if (dialog_) dialog_->accept();
}

void QtDialog::cancel() {
  if (!dialog_) return;
  deliver(dialog::kEventCancel);
  dialog_->reject();
}

void QtDialog::requestCancel() {
  if (!cancelButton_ || cancelButton_->isEnabled()) cancel();
}

void QtDialog::deliver(const std::string& event) {
  if (!running_ || inEvent_ || !events_) return;
  inEvent_ = true;
  events_->uiEvent(&exchange_, event.c_str());
  inEvent_ = false;
  if (log_ && event != dialog::kEventTimer) log_->events.push_back(event);
  if (options_.afterEvent) options_.afterEvent(*this, event);
}

}  // namespace orv::qthost

/*
 * Turns control names and plain C values into calls on live Qt widgets. Each call on a control
 * looks its widget up afresh, then either casts it to the Qt class with the needed setter or, for
 * a named property, checks the declared type and access before touching the value. A mismatch
 * leaves a line in problems_ and a neutral answer. Message boxes skip the lookup: they are
 * recorded, put up without waiting for the user, then reported to the observer.
 */
#include "qt_exchange.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaProperty>
#include <QVariant>
#include <cmath>
#include <cstring>

namespace orv::qthost {
namespace {

// Qt returns null for a type id it does not know, and the result is appended to a std::string,
// which must not be given null.
const char* typeName(int type) {
  const char* name = QMetaType::typeName(type);
  return name ? name : "unknown";
}

// A null text counts as empty, so setText with null clears the control.
QString fromPlugin(const char* text) { return QString::fromUtf8(text ? text : ""); }

}  // namespace

// The top widget is compared first because findChild searches only below it. top_ turns null by
// itself when the dialog is destroyed, so later calls fail here instead of reaching a dead widget.
QWidget* QtExchange::widget(const char* control) const {
  if (!top_ || !control) return nullptr;
  const QString name = QString::fromUtf8(control);
  if (top_->objectName() == name) return top_;
  return top_->findChild<QWidget*>(name);
}

void QtExchange::problem(const char* operation, const char* control, const std::string& what) {
  problems_.push_back(std::string(operation) + "(" + (control ? control : "(null)") + "): " + what);
}

QWidget* QtExchange::find(const char* operation, const char* control) {
  QWidget* w = widget(control);
  if (!w) problem(operation, control, top_ ? "no such control" : "no dialog loaded");
  return w;
}

void QtExchange::setText(const char* control, const char* text) {
  QWidget* w = find("setText", control);
  if (!w) return;
  const QString value = fromPlugin(text);
  if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(value);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(value);
  } else {
    // propertyOf repeats the lookup and sets target to the same widget. A spin box, whose "text"
    // is read-only, ends here with a note and no change.
    QWidget* target = nullptr;
    if (propertyOf("setText", control, "text", QMetaType::QString, true, target))
      target->setProperty("text", value);
  }
}

void QtExchange::setEnabled(const char* control, const bool& enabled) {
  if (QWidget* w = find("setEnabled", control)) w->setEnabled(enabled);
}

void QtExchange::setCurrentIndex(const char* control, const int& index) {
  QWidget* w = find("setCurrentIndex", control);
  if (!w) return;
  auto* list = qobject_cast<QComboBox*>(w);
  if (!list) {
    problem("setCurrentIndex", control, "not a list control");
    return;
  }
  // Qt shows an index it does not have as no item at all; the note says why.
  if (index < -1 || index >= list->count())
    problem("setCurrentIndex", control,
            "index " + std::to_string(index) + " is not one of the " +
                std::to_string(list->count()) + " entries");
  // Runs even after a note. With 3 entries, 0 to 2 select, -1 clears the selection without a note,
  // and 3 is noted and still passed on.
  list->setCurrentIndex(index);
}

int QtExchange::currentIndex(const char* control) {
  QWidget* w = find("currentIndex", control);
  if (!w) return -1;
  auto* list = qobject_cast<QComboBox*>(w);
  if (!list) {
    problem("currentIndex", control, "not a list control");
    return -1;
  }
  // Also -1 when the list has nothing selected; only a new entry in problems_ tells that from a
  // failed call.
  return list->currentIndex();
}

void QtExchange::setChecked(const char* control, const int& checked) {
  QWidget* w = find("setChecked", control);
  if (!w) return;
  auto* button = qobject_cast<QAbstractButton*>(w);
  // Qt ignores setChecked on a button that is not checkable, so without this test the call would
  // be lost silently.
  if (!button || !button->isCheckable()) {
    problem("setChecked", control, "not a checkable button");
    return;
  }
  button->setChecked(checked != 0);
}

int QtExchange::isChecked(const char* control) {
  QWidget* w = find("isChecked", control);
  if (!w) return 0;
  auto* button = qobject_cast<QAbstractButton*>(w);
  if (!button || !button->isCheckable()) {
    problem("isChecked", control, "not a checkable button");
    return 0;
  }
  return button->isChecked() ? 1 : 0;
}

void QtExchange::messageBox(const char* title, const char* text) {
  messages_.push_back({title ? title : "", text ? text : ""});
  // On the heap because open() returns while the box is still showing; WA_DeleteOnClose then frees
  // it once it is closed.
  auto* box = new QMessageBox(QMessageBox::Information, fromPlugin(title), fromPlugin(text),
                              QMessageBox::Ok, top_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (messageBoxes_ == MessageBoxes::Close) {
    box->show();
    box->close();
  } else {
    // Window-modal and without a loop of its own: the plug-in's call returns at once and
    // the dialog's timer keeps ticking, so no event reaches the plug-in inside this one.
    box->open();
  }
  // The reference points into messages_, whose storage may move when another box is recorded, so
  // an observer that keeps the record must copy it.
  if (messageObserver_) messageObserver_(messages_.back());
}

// w is set as soon as the control is found, even if a later check fails, so callers must go by the
// result and not by w.
bool QtExchange::propertyOf(const char* operation, const char* control, const char* property,
                            int type, bool forWriting, QWidget*& w) {
  w = find(operation, control);
  if (!w) return false;
  if (!property) {
    problem(operation, control, "no property named");
    return false;
  }
  const std::string where = std::string(property) + ": ";
  const QMetaObject* meta = w->metaObject();
  // Finds declared properties only, inherited ones included. Without this check, setProperty on an
  // unknown name would quietly create a dynamic property that changes nothing on screen.
  const int index = meta->indexOfProperty(property);
  if (index < 0) {
    problem(operation, control, where + meta->className() + " has no such property");
    return false;
  }
  const QMetaProperty p = meta->property(index);
  // Exact match, because QVariant would otherwise convert: an int written to a QDoubleSpinBox's
  // "value" is refused and noted as "value: the property is double, not int".
  if (p.userType() != type) {
    problem(operation, control,
            where + "the property is " + typeName(p.userType()) + ", not " + typeName(type));
    return false;
  }
  if (forWriting ? !p.isWritable() : !p.isReadable()) {
    problem(operation, control, where + (forWriting ? "read-only" : "not readable"));
    return false;
  }
  return true;
}

bool QtExchange::writeProperty(const char* operation, const char* control, const char* property,
                               const QVariant& value) {
  QWidget* w = nullptr;
  return propertyOf(operation, control, property, value.userType(), true, w) &&
         w->setProperty(property, value);
}

bool QtExchange::readProperty(const char* operation, const char* control, const char* property,
                              int type, QVariant& value) {
  QWidget* w = nullptr;
  if (!propertyOf(operation, control, property, type, false, w)) return false;
  value = w->property(property);
  return true;
}

bool QtExchange::setPropertyString(const char* control, const char* property, const char* value) {
  return writeProperty("setPropertyString", control, property, fromPlugin(value));
}

bool QtExchange::propertyString(const char* control, const char* property, char* out,
                                int& outSize) {
  if (!out || outSize < 1) {
    problem("propertyString", control, "no room for the text");
    return false;
  }
  QVariant value;
  if (!readProperty("propertyString", control, property, QMetaType::QString, value)) return false;
  const QByteArray text = value.toString().toUtf8();
  // One byte is kept for the terminator. For "aé" (bytes 61 C3 A9) and outSize 3, n starts at 2;
  // byte 2 is a continuation byte, so n drops to 1, "a" is copied and outSize becomes 1.
  int n = std::min(static_cast<int>(text.size()), outSize - 1);
  // Back off to the start of a UTF-8 sequence rather than leave half a character.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.constData(), static_cast<std::size_t>(n));
  out[n] = '\0';
  outSize = n;
  return true;
}

bool QtExchange::setPropertyInt(const char* control, const char* property, const int& value) {
  return writeProperty("setPropertyInt", control, property, value);
}

bool QtExchange::propertyInt(const char* control, const char* property, int& value) {
  QVariant read;
  if (!readProperty("propertyInt", control, property, QMetaType::Int, read)) return false;
  value = read.toInt();
  return true;
}

bool QtExchange::setPropertyDouble(const char* control, const char* property, const double& value) {
  // A spin box has no picture of NaN or infinity and would give back something else.
  if (!std::isfinite(value)) {
    problem("setPropertyDouble", control, "not a finite number");
    return false;
  }
  return writeProperty("setPropertyDouble", control, property, value);
}

bool QtExchange::propertyDouble(const char* control, const char* property, double& value) {
  QVariant read;
  if (!readProperty("propertyDouble", control, property, QMetaType::Double, read)) return false;
  value = read.toDouble();
  return true;
}

}  // namespace orv::qthost

// What a Qt Designer description (ui/Orv-Dome.ui) says about each control, for the hosts
// that show the settings dialog without Qt: the text dialog host checks values against it,
// the web host builds its form from it. Qt's own defaults stand for whatever the file leaves
// out, so a value the reader accepts is one the Qt dialog would accept too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace orv::host {

// The kind of a control, from its Qt class.
enum class UiKind {
  CheckBox,       // QCheckBox, QRadioButton
  IntSpinBox,     // QSpinBox
  DoubleSpinBox,  // QDoubleSpinBox
  ComboBox,       // QComboBox
  LineEdit,       // QLineEdit
  Label,          // QLabel that is a control (not only a caption of another)
  PushButton,     // QPushButton, QToolButton
  Other,          // any other widget class
};

// The word for a kind: "check box", "integer", "number", "list", "text", "label",
// "button", "other".
const char* uiKindWord(UiKind kind);

struct UiControl {
  std::string name;       // object name
  std::string className;  // e.g. "QDoubleSpinBox"
  UiKind kind = UiKind::Other;
  // What the user reads for it, without the mnemonic '&': a check box's or a button's own
  // caption, else its buddy label, else the label to its left in the same row.
  std::string label;
  std::string heading;  // the caption atop its grid column, when it stands under one
  std::string group;    // the title of the group box it stands in
  std::string text;     // its own "text" property (caption, label text, line edit text)
  std::string toolTip;
  // Enabled as the description leaves it: its own "enabled" and that of every widget
  // around it.
  bool enabled = true;
  // Spin boxes: the range (Qt's defaults 0..99, or 0..99.99 with 2 decimals, where the
  // file is silent), the step, the shown base and the text shown at the minimum.
  double minimum = 0;
  double maximum = 0;
  int decimals = 0;
  double singleStep = 1;
  bool wrapping = false;
  int integerBase = 10;
  std::string specialValueText;
  std::string prefix;
  std::string suffix;
  // The unit: the suffix without its spaces, else the parenthesised end of the label or of
  // the heading ("Home position (°)" gives "°") of a control shown in base 10; empty when
  // none is given.
  std::string unit;
  std::vector<std::string> entries;  // a list's entries, in order
  int maxLength = 32767;             // a line edit's longest text
};

struct UiDescription {
  std::string rootName;   // the dialog's object name
  std::string rootClass;  // e.g. "QDialog"
  std::string title;      // its windowTitle
  // The dialog's "orvdomeTimerIntervalMs" property: how often the host delivers "on_timer".
  std::optional<int> timerIntervalMs;
  std::vector<UiControl> controls;  // in the order of the file

  // Null for a name the description does not have.
  const UiControl* find(const std::string& name) const;
};

// Reads a description from its XML text. `source` names it in errors (a file name). Fails,
// in one line naming the source, the line and the fault, when the text is
// not well-formed XML, is no <ui> description with a widget, has a widget without a name or
// two widgets of one name, or a property of a control whose value cannot be read (e.g. a
// maximum that is no number, a minimum above the maximum).
Made<UiDescription> parseUiDescription(const std::string& xml, const std::string& source);

// Reads the description in the file at `path`; as parseUiDescription, and fails when the
// file cannot be read.
Made<UiDescription> loadUiDescription(const std::string& path);

// Where the dialog description of the plug-in at `pluginPath` lies: the file "Orv-Dome.ui"
// in the plug-in's folder, where it is installed beside it.
std::string dialogDescriptionBeside(const std::string& pluginPath);

}  // namespace orv::host

/*
 * Reads a Qt Designer dialog description into a flat list of controls, in two passes. The first
 * walks the XML depth first, checks names and property values, and records each widget with its
 * layout cell, its group and the enabled state it inherits. The second runs once the whole tree is
 * known, because it compares cells to decide which labels are captions of other controls and
 * derives labels, headings and units from them. The first fault is kept with its source and line,
 * and the false it returns unwinds the whole walk.
 */
#include "ui_description.h"

#include <tinyxml2.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace orv::host {

namespace {

using tinyxml2::XMLElement;

// Where a widget stands in its layout: the grid's cell, or the place in a box layout.
struct Cell {
  // Compared by address to tell whether two widgets share a layout; null for a widget placed
  // outside any layout. It points into the XML document, which must outlive the reader.
  const XMLElement* layout = nullptr;
  int row = -1;
  int column = -1;
};

// A widget as found, before its captions are worked out.
struct Found {
  UiControl control;
  Cell cell;
  std::string buddy;  // a label's buddy
  // Set when other widgets were found inside this one; such a widget is not listed as a control.
  bool container = false;
};

// A null `a`, such as a missing XML attribute, equals nothing, so callers can pass attributes
// unchecked.
bool equals(const char* a, const char* b) { return a != nullptr && std::string(a) == b; }

std::string textOf(const XMLElement* e) {
  const char* t = e != nullptr ? e->GetText() : nullptr;
  return t != nullptr ? t : "";
}

// "&Home position" reads "Home position"; "&&" is a plain '&'.
std::string withoutMnemonic(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Steps over the '&' and copies whatever follows without looking at it, which is how the
    // second '&' of a pair survives. A '&' at the very end is kept.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// A rich-text caption reads as its text.
std::string plainText(const std::string& text) {
  // Only text that opens with '<' counts as rich, so a plain caption such as "a < b" keeps its
  // sign.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '<') return text;
  std::string out;
  bool inTag = false;
  for (char c : text) {
    if (c == '<') inTag = true;
    else if (c == '>') inTag = false;
    else if (!inTag) out += c;
  }
  return out;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// "Speed (steps/s)" gives "steps/s".
std::string parenthesisedEnd(const std::string& text) {
  const std::string t = trimmed(text);
  if (t.size() < 3 || t.back() != ')') return "";
  const std::size_t open = t.rfind('(');
  if (open == std::string::npos) return "";
  // The last '(' counts. In "Speed (steps/s)" it is at 6 of 15 characters, so 15 - 6 - 2 = 7
  // characters are taken, leaving out both brackets.
  return trimmed(t.substr(open + 1, t.size() - open - 2));
}

class Reader {
 public:
  explicit Reader(std::string source) : source_(std::move(source)) {}

  // Keeps the first fault, where it lies and what it is.
  bool fail(const XMLElement* at, const std::string& what) {
    // Later faults are dropped. The result is false each time, so a caller can report and give up
    // in one return statement.
    if (fault_.empty()) {
      fault_ = source_;
      if (at != nullptr) fault_ += ":" + std::to_string(at->GetLineNum());
      fault_ += ": " + what;
    }
    return false;
  }
  const std::string& fault() const { return fault_; }

  // The element must be a <number> and its whole text must be used up: "12px" is refused, and so
  // is 3000000000, which fits the long long but not an int. `out` changes only on success.
  bool readInt(const XMLElement* value, const std::string& property, int& out) {
    const std::string t = trimmed(textOf(value));
    long long v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (!equals(value->Name(), "number") || t.empty() || ec != std::errc() ||
        end != t.data() + t.size() || v < INT32_MIN || v > INT32_MAX)
      return fail(value, "the property \"" + property + "\" is not a whole number: \"" + t + "\"");
    out = static_cast<int>(v);
    return true;
  }

  bool readDouble(const XMLElement* value, const std::string& property, double& out) {
    const std::string t = trimmed(textOf(value));
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // A <number> is accepted as well, so a whole value may stand in a fractional property. The
    // isfinite test is needed because from_chars also reads "inf" and "nan".
    const bool known = equals(value->Name(), "double") || equals(value->Name(), "number");
    if (!known || t.empty() || ec != std::errc() || end != t.data() + t.size() ||
        !std::isfinite(v))
      return fail(value, "the property \"" + property + "\" is not a number: \"" + t + "\"");
    out = v;
    return true;
  }

  bool readBool(const XMLElement* value, const std::string& property, bool& out) {
    const std::string t = trimmed(textOf(value));
    if (!equals(value->Name(), "bool") || (t != "true" && t != "false"))
      return fail(value, "the property \"" + property + "\" is not true or false: \"" + t + "\"");
    out = t == "true";
    return true;
  }

  // The widget `w` and everything inside it; `enabled` and `group` are those around it.
  bool widget(const XMLElement* w, const Cell& cell, bool enabled, const std::string& group) {
    // The widget is recorded before its children, which keeps the list in document order and puts
    // the root first. The kind has to be known before the properties are read, since it picks the
    // defaults and decides how a range is parsed.
    Found found;
    UiControl& c = found.control;
    c.className = w->Attribute("class") != nullptr ? w->Attribute("class") : "";
    const char* name = w->Attribute("name");
    if (name == nullptr || *name == '\0') return fail(w, "a widget has no name");
    c.name = name;
    // Names are unique over the whole dialog, labels and containers included, because buddies and
    // later lookups go by name alone.
    if (!names_.insert(c.name).second) return fail(w, "two widgets are named \"" + c.name + "\"");
    c.kind = kindOf(c.className);
    c.group = group;
    found.cell = cell;
    // These are Qt's own defaults, which hold when the description leaves a property out. They are
    // set before the property loop so that a stated value replaces them.
    if (c.kind == UiKind::DoubleSpinBox) {
      c.maximum = 99.99;
      c.decimals = 2;
    } else if (c.kind == UiKind::IntSpinBox) {
      c.maximum = 99;
    }
    bool ownEnabled = true;
    std::string title;

    for (const XMLElement* p = w->FirstChildElement("property"); p != nullptr;
         p = p->NextSiblingElement("property")) {
      const std::string property = p->Attribute("name") != nullptr ? p->Attribute("name") : "";
      const XMLElement* value = p->FirstChildElement();
      if (value == nullptr) continue;
      bool ok = true;
      if (property == "enabled") ok = readBool(value, property, ownEnabled);
      else if (property == "text") c.text = textOf(value);
      else if (property == "title") title = textOf(value);
      else if (property == "toolTip") c.toolTip = textOf(value);
      else if (property == "buddy") found.buddy = textOf(value);
      else if (property == "prefix") c.prefix = textOf(value);
      else if (property == "suffix") c.suffix = textOf(value);
      else if (property == "specialValueText") c.specialValueText = textOf(value);
      else if (property == "windowTitle") c.text = textOf(value);
      else if (property == "wrapping") ok = readBool(value, property, c.wrapping);
      else if (property == "maxLength") ok = readInt(value, property, c.maxLength);
      else if (property == "displayIntegerBase") ok = readInt(value, property, c.integerBase);
      else if (isSpinBox(c.kind)) ok = spinProperty(c, property, value);
      if (!ok) return false;
    }
    // Checked after the loop because properties come in any order: a minimum of 100 read before
    // its maximum of 360 is for a moment above the default maximum.
    if (c.kind == UiKind::IntSpinBox && (c.integerBase < 2 || c.integerBase > 36))
      return fail(w, "\"" + c.name + "\" shows its value in base " +
                         std::to_string(c.integerBase));
    if (isSpinBox(c.kind) && c.minimum > c.maximum)
      return fail(w, "\"" + c.name + "\" has a minimum above its maximum");
    if (c.kind == UiKind::DoubleSpinBox) {
      // The Qt spin box keeps its range at the shown precision.
      const double scale = std::pow(10.0, c.decimals);
      // With one decimal, a minimum of 0.25 becomes round(2.5) / 10 = 0.3. This also has to wait
      // for the loop, as the decimals may be stated after the range.
      c.minimum = std::round(c.minimum * scale) / scale;
      c.maximum = std::round(c.maximum * scale) / scale;
    }
    if (c.kind == UiKind::ComboBox) {
      for (const XMLElement* item = w->FirstChildElement("item"); item != nullptr;
           item = item->NextSiblingElement("item")) {
        std::string entry;
        for (const XMLElement* p = item->FirstChildElement("property"); p != nullptr;
             p = p->NextSiblingElement("property"))
          if (equals(p->Attribute("name"), "text")) entry = textOf(p->FirstChildElement());
        // An item without text still adds an empty entry, so that an index keeps matching its
        // place in the list.
        c.entries.push_back(entry);
      }
    }
    // A widget inside a disabled one is disabled whatever its own property says.
    c.enabled = enabled && ownEnabled;
    // Only a group box starts a new group; other containers hand on the one around them. The box
    // itself belongs to the outer group.
    const std::string inner = c.className == "QGroupBox" ? withoutMnemonic(title) : group;

    // Kept as an index because the recursion adds to found_ and may move its elements. `c` refers
    // to the local that is moved from below, so it must not be read after that.
    const std::size_t self = found_.size();
    found_.push_back(std::move(found));
    const std::size_t before = found_.size();
    if (!children(w, enabled && ownEnabled, inner)) return false;
    found_[self].container = found_.size() > before;
    return true;
  }

  // The widgets and layouts directly inside `parent` (a widget or a layout item).
  bool children(const XMLElement* parent, bool enabled, const std::string& group) {
    for (const XMLElement* e = parent->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement()) {
      if (equals(e->Name(), "widget")) {
        // A widget placed directly in another has no cell, so it takes no part in the search for
        // captions by position.
        if (!widget(e, Cell{}, enabled, group)) return false;
      } else if (equals(e->Name(), "layout")) {
        if (!layout(e, enabled, group)) return false;
      }
    }
    return true;
  }

  bool layout(const XMLElement* l, bool enabled, const std::string& group) {
    const std::string cls = l->Attribute("class") != nullptr ? l->Attribute("class") : "";
    // Counts every item, spacers included, so a column number can have gaps; the caption search
    // compares only order and needs no adjacent cells.
    int index = 0;
    for (const XMLElement* item = l->FirstChildElement("item"); item != nullptr;
         item = item->NextSiblingElement("item"), ++index) {
      // The starting values suit a horizontal box: one row, with the index as column. Items with a
      // row or column attribute use those, and a vertical box puts each item in a row of its own.
      Cell cell{l, 0, index};
      if (item->Attribute("row") != nullptr || item->Attribute("column") != nullptr) {
        cell.row = item->IntAttribute("row", 0);
        cell.column = item->IntAttribute("column", 0);
      } else if (cls == "QVBoxLayout") {
        cell.row = index;
        cell.column = 0;
      }
      for (const XMLElement* e = item->FirstChildElement(); e != nullptr;
           e = e->NextSiblingElement()) {
        if (equals(e->Name(), "widget")) {
          if (!widget(e, cell, enabled, group)) return false;
        } else if (equals(e->Name(), "layout")) {
          // The nested layout gives its widgets cells of its own, so a label beside it in the
          // outer layout is not taken as their caption.
          if (!layout(e, enabled, group)) return false;
        }
      }
    }
    return true;
  }

  // Turns what was found into controls with their captions.
  void finish(UiDescription& out) {
    // When several labels name the same buddy, the last one in the document wins.
    std::map<std::string, std::string> buddyText;
    for (const Found& f : found_)
      if (f.control.kind == UiKind::Label && !f.buddy.empty())
        buddyText[f.buddy] = captionOf(f.control);

    // All captions are marked before any control is written, because a control's caption may stand
    // later in the document. Index 0 is the dialog itself and is skipped in both loops.
    std::vector<bool> caption(found_.size(), false);
    for (std::size_t i = 1; i < found_.size(); ++i) {
      const Found& f = found_[i];
      if (f.control.kind != UiKind::Label) continue;
      // A label marked here only names other controls and gets no entry of its own; the remaining
      // labels are listed as controls.
      caption[i] = !f.buddy.empty() || isHeading(f) || (f.cell.column == 0 && hasRightNeighbour(f));
    }

    for (std::size_t i = 1; i < found_.size(); ++i) {
      const Found& f = found_[i];
      if (caption[i] || f.container) continue;
      UiControl c = f.control;
      // A check box or a button is read by its own caption, anything else by the label
      // that names it.
      const bool ownCaption = c.kind == UiKind::CheckBox || c.kind == UiKind::PushButton;
      if (ownCaption) c.label = captionOf(c);
      const auto buddy = buddyText.find(c.name);
      const Found* left = captionLeftOf(f, caption);
      // The order of preference is own caption, buddy, then the label to the left. A check box
      // without text therefore falls back to the labels around it.
      if (c.label.empty() && buddy != buddyText.end()) c.label = buddy->second;
      if (c.label.empty() && left != nullptr) c.label = captionOf(left->control);
      if (const Found* head = headingOver(f)) c.heading = captionOf(head->control);
      // "PAN ID (hex)" names the base the value is shown in, not a unit.
      c.unit = trimmed(c.suffix);
      // A suffix wins over brackets in the label, and those over brackets in the heading: under
      // the heading "Cut-off (V)" a box without either gets "V".
      if (c.unit.empty() && c.integerBase == 10) c.unit = parenthesisedEnd(c.label);
      if (c.unit.empty() && c.integerBase == 10) c.unit = parenthesisedEnd(c.heading);
      out.controls.push_back(std::move(c));
    }
  }

  std::vector<Found> found_;

 private:
  static UiKind kindOf(const std::string& cls) {
    static const std::map<std::string, UiKind> kinds = {
        {"QCheckBox", UiKind::CheckBox},     {"QRadioButton", UiKind::CheckBox},
        {"QSpinBox", UiKind::IntSpinBox},    {"QDoubleSpinBox", UiKind::DoubleSpinBox},
        {"QComboBox", UiKind::ComboBox},     {"QLineEdit", UiKind::LineEdit},
        {"QLabel", UiKind::Label},           {"QPushButton", UiKind::PushButton},
        {"QToolButton", UiKind::PushButton},
    };
    const auto k = kinds.find(cls);
    // A class outside the table is still listed, as Other, unless it contains widgets.
    return k != kinds.end() ? k->second : UiKind::Other;
  }

  static bool isSpinBox(UiKind kind) {
    return kind == UiKind::IntSpinBox || kind == UiKind::DoubleSpinBox;
  }

  // Takes the properties that only spin boxes have and ignores unknown ones, including decimals on
  // an integer box. A fault is returned only for a known property with a bad value.
  bool spinProperty(UiControl& c, const std::string& property, const XMLElement* value) {
    const bool isInt = c.kind == UiKind::IntSpinBox;
    if (property == "decimals" && !isInt) {
      if (!readInt(value, property, c.decimals)) return false;
      if (c.decimals < 0 || c.decimals > 15)
        return fail(value, "\"" + c.name + "\" shows " + std::to_string(c.decimals) + " decimals");
      return true;
    }
    double* target = property == "minimum"      ? &c.minimum
                     : property == "maximum"    ? &c.maximum
                     : property == "singleStep" ? &c.singleStep
                                                : nullptr;
    if (target == nullptr) return true;
    if (isInt) {
      // Read as an int first, so that a fractional limit on an integer box is refused and not
      // stored in the double.
      int v = 0;
      if (!readInt(value, property, v)) return false;
      *target = v;
      return true;
    }
    return readDouble(value, property, *target);
  }

  // Tags go first, so that "<b> &Home </b>" ends as "Home"; trimming comes last to remove blanks
  // that stood inside the tags.
  static std::string captionOf(const UiControl& c) { return trimmed(withoutMnemonic(plainText(c.text))); }

  bool sameRow(const Found& a, const Found& b) const {
    // The null test keeps widgets without a layout from all counting as one row, since their cells
    // are otherwise equal.
    return a.cell.layout != nullptr && a.cell.layout == b.cell.layout && a.cell.row == b.cell.row;
  }

  bool hasRightNeighbour(const Found& f) const {
    for (const Found& g : found_)
      if (&g != &f && sameRow(g, f) && g.cell.column > f.cell.column) return true;
    return false;
  }

  // A label in the first row of a grid whose first cell is empty and whose cells are all
  // labels heads its column.
  bool isHeading(const Found& f) const {
    // Callers pass only labels. One non-label widget in the row, or a widget in column 0, turns
    // every label of that row into something other than a heading.
    if (f.cell.row != 0 || f.cell.column == 0 || f.cell.layout == nullptr ||
        !equals(f.cell.layout->Attribute("class"), "QGridLayout"))
      return false;
    for (const Found& g : found_) {
      if (!sameRow(g, f)) continue;
      if (g.cell.column == 0 || g.control.kind != UiKind::Label) return false;
    }
    return true;
  }

  const Found* headingOver(const Found& f) const {
    // Leaves out the heading row itself and widgets without a cell, whose row is -1.
    if (f.cell.row <= 0) return nullptr;
    for (const Found& g : found_)
      if (g.cell.layout == f.cell.layout && g.cell.row == 0 && g.cell.column == f.cell.column &&
          g.control.kind == UiKind::Label && isHeading(g))
        return &g;
    return nullptr;
  }

  // Picks the nearest marked label to the left. With captions in columns 0 and 3, a control in
  // column 4 gets the one in 3, and controls in columns 1 and 2 share the one in 0.
  const Found* captionLeftOf(const Found& f, const std::vector<bool>& caption) const {
    const Found* best = nullptr;
    for (std::size_t i = 0; i < found_.size(); ++i) {
      const Found& g = found_[i];
      if (caption[i] && sameRow(g, f) && g.cell.column < f.cell.column &&
          (best == nullptr || g.cell.column > best->cell.column))
        best = &g;
    }
    return best;
  }

  std::string source_;
  std::string fault_;
  std::set<std::string> names_;
};

}  // namespace

const char* uiKindWord(UiKind kind) {
  switch (kind) {
    case UiKind::CheckBox: return "check box";
    case UiKind::IntSpinBox: return "integer";
    case UiKind::DoubleSpinBox: return "number";
    case UiKind::ComboBox: return "list";
    case UiKind::LineEdit: return "text";
    case UiKind::Label: return "label";
    case UiKind::PushButton: return "button";
    case UiKind::Other: break;
  }
  return "other";
}

// The pointer leads into `controls`, so it must not be used after that list changes or the
// description is gone.
const UiControl* UiDescription::find(const std::string& name) const {
  for (const UiControl& c : controls)
    if (c.name == name) return &c;
  return nullptr;
}

namespace {

// The description in a well-formed document; false with the fault kept by `reader`.
bool readDescription(const tinyxml2::XMLDocument& doc, Reader& reader, UiDescription& out) {
  const XMLElement* ui = doc.RootElement();
  if (ui == nullptr || !equals(ui->Name(), "ui")) return reader.fail(ui, "no <ui> description");
  const XMLElement* root = ui->FirstChildElement("widget");
  if (root == nullptr) return reader.fail(ui, "the description has no widget");
  if (!reader.widget(root, Cell{}, true, "")) return false;

  // The front element is the root widget, because each widget is recorded before those inside it.
  const UiControl& top = reader.found_.front().control;
  out.rootName = top.name;
  out.rootClass = top.className;
  out.title = top.text;
  // The interval is read from the root's own properties only; the same property on an inner widget
  // has no effect.
  for (const XMLElement* p = root->FirstChildElement("property"); p != nullptr;
       p = p->NextSiblingElement("property")) {
    if (!equals(p->Attribute("name"), "orvdomeTimerIntervalMs")) continue;
    int ms = 0;
    const XMLElement* value = p->FirstChildElement();
    if (value == nullptr || !reader.readInt(value, "orvdomeTimerIntervalMs", ms)) {
      // readInt reports its own faults, so only the missing value needs a message here.
      if (value == nullptr) reader.fail(p, "the property \"orvdomeTimerIntervalMs\" has no value");
      return false;
    }
    if (ms <= 0) return reader.fail(value, "the timer interval must be above 0 ms");
    out.timerIntervalMs = ms;
  }
  reader.finish(out);
  return true;
}

}  // namespace

Made<UiDescription> parseUiDescription(const std::string& xml, const std::string& source) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
    return {{},
            failure(source + ":" + std::to_string(doc.ErrorLineNum()) + ": not well-formed XML (" +
                    doc.ErrorName() + ")")};
  // The document is declared before the reader and so outlives it; the cells point into its
  // elements.
  Reader reader(source);
  Made<UiDescription> made;
  // A failed read may have filled part of the description, so an empty one is returned in its
  // place.
  if (!readDescription(doc, reader, made.value)) return {{}, failure(reader.fault())};
  return made;
}

Made<UiDescription> loadUiDescription(const std::string& path) {
  std::error_code ec;
  // On some systems a folder opens like a file and fails only when read, so it is ruled out first.
  // With `ec` the test does not throw; a path it cannot examine goes on to the open below.
  if (std::filesystem::is_directory(path, ec))
    return {{}, failure(path + ": is a folder, not a dialog description")};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, failure(path + ": cannot be read (" + std::strerror(errno) + ")")};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {{}, failure(path + ": cannot be read")};
  return parseUiDescription(text.str(), path);
}

std::string dialogDescriptionBeside(const std::string& pluginPath) {
  // "plugins/dome.so" gives "plugins/Orv-Dome.ui". A bare file name has no folder and gives a path
  // relative to the working directory. Whether the file exists is not checked.
  const std::filesystem::path folder = std::filesystem::path(pluginPath).parent_path();
  return (folder.empty() ? std::filesystem::path("Orv-Dome.ui") : folder / "Orv-Dome.ui").string();
}

}  // namespace orv::host

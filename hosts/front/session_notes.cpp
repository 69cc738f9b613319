/*
 * Writes a SessionNote as one prefixed line of text and reads such a line back. The parser relies
 * on the formatter's field order and on its "polls=N:" spelling, so a change to one needs the same
 * change in the other.
 */
#include "session_notes.h"

#include <sstream>

namespace orv::host {
namespace {

constexpr const char* kPrefix = "# session ";

}  // namespace

std::string formatSessionNote(const SessionNote& note) {
  std::ostringstream out;
  out << kPrefix;
  switch (note.kind) {
    case SessionNote::Kind::Settings:
      out << "settings";
      // Reading splits at whitespace and at the first '=', so a key must hold neither.
      for (const auto& [key, value] : note.settings) out << ' ' << key << '=' << value;
      break;
    case SessionNote::Kind::Step:
      out << "step " << note.text;
      break;
    case SessionNote::Kind::Result:
      out << "result " << note.state << ' ' << note.code << " polls=" << note.polls << ": "
          << note.text;
      break;
  }
  std::string line = out.str();
  // One line each, whatever the words hold.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

bool parseSessionNote(const std::string& line, SessionNote& note) {
  const std::string prefix = kPrefix;
  if (line.rfind(prefix, 0) != 0) return false;
  std::istringstream in(line.substr(prefix.size()));
  std::string kind;
  in >> kind;
  // Clears what a reused note held. From here on a false return can leave `note` partly filled; a
  // line without the prefix leaves it untouched.
  note = SessionNote{};
  if (kind == "settings") {
    note.kind = SessionNote::Kind::Settings;
    for (std::string pair; in >> pair;) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) return false;
      try {
        note.settings.emplace_back(pair.substr(0, eq), std::stoi(pair.substr(eq + 1)));
      } catch (const std::exception&) {
        return false;
      }
    }
    return true;
  }
  if (kind == "step") {
    note.kind = SessionNote::Kind::Step;
    std::getline(in >> std::ws, note.text);
    return !note.text.empty();
  }
  if (kind == "result") {
    note.kind = SessionNote::Kind::Result;
    std::string polls;
    if (!(in >> note.state >> note.code >> polls)) return false;
    if (polls.rfind("polls=", 0) != 0 || polls.back() != ':') return false;
    try {
      // The ':' test above ensures at least 7 characters, so the length cannot wrap: "polls=7:"
      // has 8, which leaves 1, the "7". "polls=:" leaves nothing, and stoi throws.
      note.polls = std::stoi(polls.substr(6, polls.size() - 7));
    } catch (const std::exception&) {
      return false;
    }
    std::getline(in, note.text);
    // Drops just the separator, so the words keep leading spaces of their own.
    if (!note.text.empty() && note.text.front() == ' ') note.text.erase(0, 1);
    return true;
  }
  return false;
}

}  // namespace orv::host

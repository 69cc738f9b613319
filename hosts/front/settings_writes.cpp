#include "settings_writes.h"

#include "dialog_controls.h"

namespace orv::host {
namespace {

namespace dialog = orv::x2::dialog;

// The setters OK may call, by the request letter that carries a value.
struct SettingsWrite {
  char letter;
  const char* control;
};
constexpr SettingsWrite kWrites[] = {
    {'y', dialog::kNeedReverse},         {'i', dialog::kHomePosition},
    {'l', dialog::kParkPosition},        {'t', dialog::kTicksPerRev},
    {'r', dialog::kRotationSpeed},       {'e', dialog::kRotationAcceleration},
    {'k', dialog::kLowDomeCutOff},       {'K', dialog::kLowShutterCutOff},
    {'n', dialog::kRainAction},          {'R', dialog::kShutterSpeed},
    {'E', dialog::kShutterAcceleration}, {'I', dialog::kShutterWatchdog},
};

const char* controlOfLetter(char letter) {
  for (const SettingsWrite& write : kWrites)
    if (write.letter == letter) return write.control;
  return nullptr;
}

// The control a request writes, or null for a query or any other request.
const char* writtenControl(const std::string& request) {
  if (request.size() < 3 || request[1] == '#') return nullptr;
  return controlOfLetter(request[0]);
}

// The control a request asks for ("r#"), or null for a write or any other request.
const char* queriedControl(const std::string& request) {
  if (request.size() != 2 || request[1] != '#') return nullptr;
  return controlOfLetter(request[0]);
}

}  // namespace

std::string unansweredSettingsWrites(const std::vector<SentRequest>& requests) {
  int writes = 0;
  int unanswered = 0;
  std::string names;
  for (const SentRequest& request : requests) {
    const char* control = writtenControl(request.text);
    if (!control) continue;
    ++writes;
    if (request.answered) continue;
    ++unanswered;
    names += (names.empty() ? "" : ", ") + std::string(control);
  }
  if (unanswered == 0) return {};
  return "the controller did not answer " + std::to_string(unanswered) + " of the " +
         std::to_string(writes) + " settings writes: " + names;
}

std::vector<std::string> unansweredSettingsQueries(const std::vector<SentRequest>& requests) {
  std::vector<std::string> names;
  for (const SentRequest& request : requests) {
    const char* control = queriedControl(request.text);
    if (!control || request.answered) continue;
    bool named = false;
    for (const std::string& name : names) named = named || name == control;
    if (!named) names.emplace_back(control);
  }
  return names;
}

}  // namespace orv::host

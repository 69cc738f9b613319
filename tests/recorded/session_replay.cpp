#include "session_replay.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "dome_session.h"
#include "ini_settings.h"
#include "serial_replay.h"
#include "session_notes.h"
#include "settings_keys.h"
#include "trace_format.h"

namespace orv::host {
namespace {

struct Recorded {
  std::string step;
  int line = 0;
  std::optional<SessionNote> result;
};

struct Chunk {
  std::string text;
  std::vector<std::pair<std::string, int>> settings;
  std::vector<Recorded> steps;
  int firstLine = 0;
};

// The sessions of a trace file, each under its tracer's header.
std::vector<Chunk> split(const std::string& trace) {
  std::vector<Chunk> chunks;
  std::istringstream in(trace);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.rfind(trace::kTraceHeader, 0) == 0 || chunks.empty()) {
      chunks.push_back({});
      chunks.back().firstLine = number;
    }
    Chunk& chunk = chunks.back();
    chunk.text += line + "\n";
    SessionNote note;
    if (!parseSessionNote(line, note)) continue;
    if (note.kind == SessionNote::Kind::Settings) {
      chunk.settings = note.settings;
    } else if (note.kind == SessionNote::Kind::Step) {
      chunk.steps.push_back({note.text, number, std::nullopt});
    } else if (!chunk.steps.empty() && !chunk.steps.back().result) {
      chunk.steps.back().result = note;
    }
  }
  return chunks;
}

std::string withoutTimes(const std::string& words) {
  static const std::regex kTime("in [0-9]+\\.[0-9] s");
  return std::regex_replace(words, kTime, "in * s");
}

std::string shown(const SessionNote& r) {
  return r.state + " " + std::to_string(r.code) + " after " + std::to_string(r.polls) +
         " polls: " + withoutTimes(r.text);
}

// What must be the same: the end, the code, the polls, and the words of a success (where
// the dome stands, the shutter, the firmware). A failure's words are the hosts' wording of
// its code, which may be improved without the plug-in doing anything else.
bool same(const SessionNote& recorded, const SessionNote& replayed) {
  if (recorded.state != replayed.state || recorded.code != replayed.code ||
      recorded.polls != replayed.polls)
    return false;
  return recorded.code != 0 || withoutTimes(recorded.text) == withoutTimes(replayed.text);
}

// Makes one recorded step again; empty when the step is not one a session records.
std::optional<SessionNote> perform(DomeSession& session, const std::string& step,
                                   const std::optional<SessionNote>& recorded) {
  auto call = [](const Result& r) {
    SessionNote note;
    note.state = "Call";
    note.code = r.code;
    note.text = r.words;
    return note;
  };
  if (step == "link") return call(session.link());
  if (step == "unlink") {
    session.unlink();
    return std::nullopt;
  }
  if (step == "abort") return call(session.abort());
  if (step.rfind("sync ", 0) == 0) return call(session.sync(std::strtod(step.c_str() + 5, nullptr)));
  if (step == "shutter") return call({0, shutterWords(session.shutter())});
  if (step == "firmware") return call({0, session.firmware()});
  if (step == "position") {
    double az = 0, el = 0;
    session.position(az, el);
    return call({0, "az " + exactText(az) + " el " + exactText(el)});
  }
  double azimuth = 0;
  const std::optional<MotionKind> kind = motionOfStep(step, azimuth);
  if (!kind) {
    SessionNote unknown;
    unknown.state = "Unknown";
    unknown.text = "a step no dome session makes";
    return unknown;
  }
  Motion motion(session, *kind, azimuth);
  motion.start();
  if (!recorded) return std::nullopt;  // the host let go of it under way
  const int polls = recorded->polls;
  const bool stopped = recorded->state == "TimedOut" || recorded->state == "Interrupted";
  // The recording was polled at the host's pace; here the polls follow one another, as many
  // as were made, and a stopped motion is stopped after the same number.
  while (motion.underWay() && motion.polls() < polls) motion.poll();
  if (motion.underWay() && stopped) {
    const std::string suffix = ": the dome was stopped";
    std::string why = recorded->text;
    if (why.size() > suffix.size()) why.erase(why.size() - suffix.size());
    motion.abort(why);
  }
  while (motion.underWay() && motion.polls() <= polls) motion.poll();
  SessionNote note;
  note.state = stateName(motion.state());
  note.code = motion.code();
  note.polls = motion.polls();
  note.text = motion.words();
  return note;
}

}  // namespace

int replayRecordedSessions(const std::string& trace, const std::string& pluginPath,
                           const std::string& scratchFolder, std::vector<std::string>& failures) {
  const std::vector<Chunk> chunks = split(trace);
  int number = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.steps.empty()) continue;
    ++number;
    const std::string where = "session " + std::to_string(number) + " (from trace line " +
                              std::to_string(chunk.firstLine) + ")";
    const std::string settings = scratchFolder + "/session-" + std::to_string(number) + ".ini";
    IniSettings store(settings);
    for (const auto& [key, value] : chunk.settings)
      store.writeInt(x2::settings::kSection, key.c_str(), value);

    auto [replay, read] = ReplaySerial::fromText(chunk.text, /*everyCall=*/true);
    if (!read.ok()) {
      failures.push_back(where + ": " + read.words);
      continue;
    }
    ReplaySerial* line = replay.get();  // owned by the driver, valid while the session lives
    SessionOptions options;
    options.pluginPath = pluginPath;
    options.settingsPath = settings;
    options.serial = std::move(replay);
    auto [session, opened] = DomeSession::open(std::move(options));
    if (!opened.ok()) {
      failures.push_back(where + ": " + opened.words);
      continue;
    }
    bool differed = false;
    for (const Recorded& step : chunk.steps) {
      const std::size_t mismatchesBefore = line->mismatches().size();
      const std::optional<SessionNote> replayed = perform(*session, step.step, step.result);
      const std::string at = where + ", step \"" + step.step + "\" at trace line " +
                             std::to_string(step.line);
      const std::vector<std::string> mismatches = line->mismatches();
      if (mismatches.size() > mismatchesBefore) {
        failures.push_back(at + ": " + mismatches[mismatchesBefore]);
        differed = true;
        break;
      }
      if (step.result.has_value() != replayed.has_value() ||
          (replayed && !same(*step.result, *replayed))) {
        failures.push_back(at + ": recorded " +
                           (step.result ? shown(*step.result) : std::string("nothing")) +
                           "; replayed " + (replayed ? shown(*replayed) : std::string("nothing")) +
                           "; the last exchange replayed: " + line->lastExchange());
        differed = true;
        break;
      }
    }
    // Asked before the session goes: the replay goes with the plug-in's driver.
    if (!differed && line->remaining() > 0)
      failures.push_back(where + ": " + std::to_string(line->remaining()) +
                         " recorded calls were never made, from " + line->nextExchange());
  }
  return number;
}

}  // namespace orv::host

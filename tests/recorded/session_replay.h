// Replays recorded sessions: a trace written through a dome session holds, beside the bytes,
// the steps the host asked of the session and their results (comment lines, see
// DomeSession). Each session of the trace is played through the loaded plug-in with a
// ReplaySerial, its steps made again in order and each result compared with the recorded
// one, times aside. A difference says which step and which exchange it was.
#pragma once

#include <string>
#include <vector>

namespace orv::host {

// Replays every session in `trace`; the settings files go into `scratchFolder`. Returns
// the number of sessions found; `failures` gets one line per difference (at most one per
// session: what follows a difference is not meaningful).
int replayRecordedSessions(const std::string& trace, const std::string& pluginPath,
                           const std::string& scratchFolder, std::vector<std::string>& failures);

}  // namespace orv::host

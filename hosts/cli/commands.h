// The commands of orvdome. Each returns the process's exit code (exit_codes.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "motion.h"
#include "session.h"
#include "text_dialog.h"

namespace orv::cli {

int commandInfo(const HostOptions& options);
int commandStatus(const HostOptions& options);
// Shows the position every `interval` seconds until Ctrl-C (exit 0), or for `duration`
// seconds when it is above 0.
int commandWatch(const HostOptions& options, double interval, double duration);

using host::MotionKind;
int commandMotion(const HostOptions& options, MotionKind kind, double azimuth = 0);
int commandSync(const HostOptions& options, double azimuth);
int commandAbort(const HostOptions& options);
// Prints the stored port name, or stores `name` when given.
int commandPort(const HostOptions& options, const std::optional<std::string>& name);
// Runs the plug-in's settings dialog as text: shows it, makes the changes ("CONTROL=VALUE"),
// presses the buttons (object names or captions) with their waits, then presses OK when a
// change is one OK applies, else Cancel. Every change and button is checked against the
// dialog description before anything is sent.
int commandSettings(const HostOptions& options, const std::vector<std::string>& changes,
                    const std::vector<std::string>& presses, bool link);

// The view that a command's progress goes to: standard output, redrawn when it is a terminal.
ProgressView standardView(const HostOptions& options);

}  // namespace orv::cli

// orvdome report [FILE]: what a bug report needs, gathered into one text file.
#pragma once

#include <string>

#include "session.h"

namespace orv::cli {

// Writes the versions of every program of ours and of the plug-in, `orvdome info`, the
// settings (values of secret-looking keys left out), a short trace of a status reading and
// the operating system and architecture into `file` ("-": standard output; empty: a new
// file named for the time in the current folder). Every step is bounded in time; a step that
// fails is told in the file. Exit 5 when the file cannot be written, else 0.
int commandReport(const HostOptions& options, const std::string& file);

// The settings file's text for a report: every line kept, except the value of a key whose
// name holds "pass", "secret", "token" or "credential" (any case), which is left out.
std::string settingsForReport(const std::string& text);

}  // namespace orv::cli

// The command-line options every CLI11 host offers for its dome session: --port, --settings,
// --plugin, --trace and --exact-timing, in the same words everywhere.
#pragma once

#include <CLI/CLI.hpp>

#include "dome_session.h"

namespace orv::host {

// The options added, for a host that says more about one of them in its own help.
struct SessionOptionFlags {
  CLI::Option* port = nullptr;
  CLI::Option* settings = nullptr;
  CLI::Option* plugin = nullptr;
  CLI::Option* trace = nullptr;
  CLI::Option* exactTiming = nullptr;
};

// Adds the options to `app`; parsing fills `choices` (which may be a whole SessionOptions).
SessionOptionFlags addSessionOptions(CLI::App& app, SessionChoices& choices);

}  // namespace orv::host

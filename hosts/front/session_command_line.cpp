/*
 * Registers the options on a CLI11 app, each bound by reference to a field of the caller's
 * SessionChoices. Nothing is read here: CLI11 writes the fields when the app parses, so `choices`
 * must still exist then. A field whose option is not given keeps the value it had before, which is
 * how the caller's defaults survive.
 */
#include "session_command_line.h"

namespace orv::host {

SessionOptionFlags addSessionOptions(CLI::App& app, SessionChoices& choices) {
  SessionOptionFlags flags;
  flags.port = app.add_option("--port", choices.portOverride,
                              "Controller port for this run (a device such as /dev/ttyUSB0, or "
                              "TCP:HOST:PORT); the stored port is left as it is")
                   ->type_name("NAME");
  flags.settings = app.add_option("--settings", choices.settingsPath,
                                  "Settings file (default: $XDG_CONFIG_HOME/orvdome/settings.ini "
                                  "or ~/.config/orvdome/settings.ini)")
                       ->type_name("FILE");
  flags.plugin =
      app.add_option("--plugin", choices.pluginPath,
                     "The plug-in to load (default: $ORVDOME_PLUGIN, else beside this program)")
          ->type_name("FILE");
  flags.trace = app.add_option("--trace", choices.tracePath,
                               "Record every byte written to and read from the controller's port, "
                               "with times, to FILE (appended)")
                    ->type_name("FILE");
  flags.exactTiming = app.add_flag(
      "--exact-timing", choices.exactTiming,
      "Answer the plug-in's every look for a reply at once, as the application's own serial "
      "service does (each answered request then costs a 25 ms poll), instead of waiting for "
      "the reply");
  // The app owns the options, so these pointers are valid only as long as `app` is.
  return flags;
}

}  // namespace orv::host

// What a host says after the settings dialog's OK when the controller left some of the
// writes without an answer: the setting is then perhaps not what the dialog showed.
#pragma once

#include <string>
#include <vector>

#include "observed_serial.h"

namespace orv::host {

// The words for the settings writes among `requests` that got no answer, named by their
// dialog control: "the controller did not answer 2 of the 12 settings writes: rotationSpeed,
// shutterWatchdog". Empty when every write was answered (or none was made).
std::string unansweredSettingsWrites(const std::vector<SentRequest>& requests);

// The settings among `requests` whose query got no answer, by their dialog control, in the
// order asked: the dialog then shows a stand-in value for them.
std::vector<std::string> unansweredSettingsQueries(const std::vector<SentRequest>& requests);

}  // namespace orv::host

// The line format of serial traces, shared by the tracer that writes them and the replay
// that reads them back.
//
//   <seconds.micros> <EVENT> ["quoted"] [key=value | key="quoted"]... -> <code>[ <words>]
//
// Quoted text shows printable ASCII as is, '\' as \\, '"' as \", every other byte as \xHH.
// Lines starting with '#' are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::host::trace {

// The first line of every session a tracer records, followed by its start time.
inline constexpr const char* kTraceHeader = "# orvdome serial trace, begun ";

std::string escape(std::string_view bytes);
// Undoes escape() on the text between the quotes; false on a malformed escape.
bool unescape(std::string_view text, std::string& bytes);

struct Line {
  double seconds = 0;
  std::string event;
  std::vector<std::string> quoted;  // unescaped, in order of appearance
  int code = 0;
};

// False for comments, blank lines and lines that do not follow the format.
bool parse(std::string_view text, Line& line);

}  // namespace orv::host::trace

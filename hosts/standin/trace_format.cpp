/*
 * Writes serial trace bytes as quoted printable ASCII and reads trace lines back into their
 * fields. Reading moves one index from left to right over the time, the event, the tokens up to
 * the arrow and the code; the first part that does not fit ends it with false. Escaping and
 * unescaping are inverses, so a byte string survives the round trip.
 */
#include "trace_format.h"

#include <charconv>

namespace orv::host::trace {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void skipBlanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
}

// From the opening quote at `at`; leaves `at` after the closing quote.
bool readQuoted(std::string_view text, std::size_t& at, std::string& bytes) {
  // A backslash takes the next character with it, so \" does not end the text. A final backslash
  // leaves `at` one past the size, which >= still catches.
  const std::size_t begin = ++at;
  while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  if (at >= text.size()) return false;
  const bool ok = unescape(text.substr(begin, at - begin), bytes);
  ++at;
  return ok;
}

}  // namespace

std::string escape(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up are negative and would index before kHex; 0xE9 must
    // give \xE9.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

bool unescape(std::string_view text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const char kind = text[++i];
    if (kind == '\\' || kind == '"') {
      bytes += kind;
    } else if (kind == 'x' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // \x4A gives 4 * 16 + 10 = 74, 'J'.
      bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool parse(std::string_view text, Line& line) {
  // Filled step by step, so after false the line may hold only its first fields.
  line = Line{};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::size_t at = 0;
  skipBlanks(text, at);
  if (at >= text.size() || text[at] == '#') return false;

  const std::size_t timeEnd = text.find(' ', at);
  if (timeEnd == std::string_view::npos) return false;
  const auto time = std::from_chars(text.data() + at, text.data() + timeEnd, line.seconds);
  if (time.ec != std::errc() || time.ptr != text.data() + timeEnd) return false;
  at = timeEnd;
  skipBlanks(text, at);
  const std::size_t eventEnd = std::min(text.find(' ', at), text.size());
  line.event = std::string(text.substr(at, eventEnd - at));
  at = eventEnd;

  for (;;) {
    skipBlanks(text, at);
    if (at >= text.size()) return false;
    // Tested only where a token starts, so an arrow inside quotes does not end the list.
    if (text.compare(at, 2, "->") == 0) break;
    // A token: "quoted", key="quoted" or a bare word.
    while (at < text.size() && text[at] != ' ' && text[at] != '"') ++at;
    if (at < text.size() && text[at] == '"') {
      std::string bytes;
      if (!readQuoted(text, at, bytes)) return false;
      line.quoted.push_back(std::move(bytes));
    }
  }
  at += 2;
  skipBlanks(text, at);
  std::size_t codeEnd = at;
  while (codeEnd < text.size() && text[codeEnd] != ' ') ++codeEnd;
  const auto code = std::from_chars(text.data() + at, text.data() + codeEnd, line.code);
  return code.ec == std::errc() && code.ptr == text.data() + codeEnd && !line.event.empty();
}

}  // namespace orv::host::trace

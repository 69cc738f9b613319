// How a host says a failure: it returns a Result, the failure's code and its words, and a
// function that makes something returns the thing with its Result (Made<T>). Each host turns
// a Result into its own numbers only at its edge: an exit code, an INDI state, an Alpaca
// error number.
#pragma once

#include <string>
#include <utility>

namespace orv::host {

// A failure of the host's own (a file, a folder, a description, an address), told by its
// words; the plug-in's codes are never negative, and the dome front's refusals have their own.
inline constexpr int kHostFailure = -1;

// 0 or a failure's code, and what it means for the person reading it.
struct Result {
  int code = 0;
  std::string words;
  bool ok() const { return code == 0; }
};

inline Result failure(std::string words, int code = kHostFailure) {
  return Result{code, std::move(words)};
}

// What a function that makes something returns. `value` is the thing when `result` is ok;
// on a failure it is empty (a null pointer, an empty text) unless the function says what
// it leaves there.
template <typename T>
struct Made {
  T value{};
  Result result;
  bool ok() const { return result.ok(); }
};

}  // namespace orv::host

// Nothing thrown inside the plug-in may unwind into the application, which may be built by
// another compiler with another runtime: every operation it calls runs its body through here.
#pragma once

#include "result_codes.h"

namespace orv {

// What the application gets when the plug-in failed in a way it did not foresee (out of
// memory, most likely): the host form of a failed command.
inline constexpr int kUnforeseenFailure = orv::x2::toHostResult(orv::x2::kCommandFailed);

template <typename Result, typename Body>
Result guarded(Result onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

template <typename Body>
void guardedVoid(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace orv

// Setting and clearing environment variables on POSIX and on Windows, and one put back as it
// was found when a scope ends. On Windows an empty value clears the variable.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace orv::test {

inline void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void clearVariable(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

class SavedVariable {
 public:
  explicit SavedVariable(const char* variable) : name(variable) {
    if (const char* value = std::getenv(name)) saved = value;
  }
  ~SavedVariable() {
    if (saved)
      setVariable(name, saved->c_str());
    else
      clearVariable(name);
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name;
  std::optional<std::string> saved;
};

}  // namespace orv::test

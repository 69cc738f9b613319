/*
 * Keeps plug-in settings in an INI file. Reads let inih parse the file and pick out one entry,
 * while writes edit the raw lines, which keeps text that the parser would drop. A write is checked
 * by refusal, then resolves links, takes the file lock, clears leftovers, reads the lines, changes
 * them with setEntry and swaps the result in with replaceFile. classify has to see lines as inih
 * does, or a write could touch a different entry from the one a read returns. mutex_ orders the
 * threads that share one object and guards lastError_; the flock orders separate writers.
 */
#include "ini_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <ini.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "result.h"

namespace orv::host {
namespace {

// The reader's limits (inih as packaged: 200-byte line buffer, 50-byte section names).
constexpr std::size_t kLongestLine = 198;
constexpr std::size_t kLongestSection = 49;
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool isBlankOrBreak(char c) { return isBlank(c) || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isBlankOrBreak(text[begin])) ++begin;
  while (end > begin && isBlankOrBreak(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// The reader takes a ';' after a blank as the start of a comment.
bool hasInlineComment(const std::string& text) {
  // Starts at 1 because the test looks at the character before: "a ;b" is caught at i = 2, while
  // "a;b" passes.
  for (std::size_t i = 1; i < text.size(); ++i)
    if (text[i] == ';' && isBlank(text[i - 1])) return true;
  return false;
}

bool hasOuterBlanks(const std::string& text) {
  return !text.empty() && (isBlank(text.front()) || isBlank(text.back()));
}

// Empty when the entry can be stored and read back unchanged, else why not.
std::string refusal(const std::string& section, const std::string& key, const std::string& value) {
  // An empty section name passes; it stands for the keys above the first header.
  if (hasLineBreak(section) || section.find(']') != std::string::npos ||
      section.size() > kLongestSection || hasInlineComment(section))
    return "the section name \"" + section + "\" cannot be stored";
  // A key starting with '[' or '#' would turn its line into a header or a comment, and one holding
  // '=' would be split too early: "a=b" with the value 1 makes "a=b=1", which reads back as the
  // key "a".
  if (key.empty() || hasLineBreak(key) || hasOuterBlanks(key) ||
      key.find_first_of("=:;") != std::string::npos || key[0] == '[' || key[0] == '#')
    return "the key \"" + key + "\" cannot be stored";
  if (hasLineBreak(value)) return "a value with a line break cannot be stored";
  if (hasOuterBlanks(value)) return "a value with leading or trailing blanks cannot be stored";
  if (hasInlineComment(value)) return "a value with a blank before ';' cannot be stored";
  // The 1 is the '=' between key and value, so a 10-byte key leaves room for 187 bytes of value.
  if (key.size() + 1 + value.size() > kLongestLine) return "the value is too long to be stored";
  return {};
}

std::string systemText(int err) { return std::system_category().message(err); }

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".". Both "/" and "." give themselves,
// which callers that climb upwards use as their end.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the missing folders of `folder`, each readable by the user alone.
Result makeFolders(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return failure(folder + " is not a folder");
  }
  // Parents are made first; the recursion ends at a folder that exists or is its own parent.
  if (const std::string parent = folderOf(folder); parent != folder) {
    if (Result made = makeFolders(parent); !made.ok()) return made;
  }
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return failure("cannot create the folder " + folder + " (" + systemText(errno) + ")");
  return {};
}

// A line of the file as the reader sees it.
struct Line {
  enum Kind { kOther, kSection, kKey, kContinuation } kind = kOther;
  std::string name;  // section or key name
};

std::vector<Line> classify(const std::vector<std::string>& lines) {
  std::vector<Line> kinds(lines.size());
  bool afterKey = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string raw = lines[i];
    // Left in place, the mark would stick to the first name or hide a '[', and the line would be
    // taken for something else.
    if (i == 0 && raw.compare(0, 3, kByteOrderMark) == 0) raw.erase(0, 3);
    const std::string text = trimmed(raw);
    Line& line = kinds[i];
    // afterKey is left as it is, so an indented line below a comment or an empty line still
    // continues the key above.
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    // Tested before '[' and '=': after a key, an indented "b=2" or "[x]" is more of that key's
    // value, not an entry or a header. The text is not empty here, so raw[0] exists.
    if (afterKey && isBlank(raw[0])) {
      line.kind = Line::kContinuation;
    } else if (text[0] == '[') {
      const std::size_t close = text.find(']');
      if (close != std::string::npos) {
        line = {Line::kSection, text.substr(1, close - 1)};
        afterKey = false;
      }
    } else {
      const std::size_t split = text.find_first_of("=:");
      if (split != std::string::npos) {
        line = {Line::kKey, trimmed(text.substr(0, split))};
        afterKey = true;
      }
    }
  }
  return kinds;
}

// Sets section/key to `entry` ("key=value"): the first line of the key is replaced and later
// repeats removed; a new key goes after the last key of the section's last block, a new
// section at the end.
void setEntry(std::vector<std::string>& lines, const std::string& section, const std::string& key,
              const std::string& entry) {
  // kinds runs parallel to the old lines, whereas insertAfter is an index into result, which gets
  // shorter than lines once repeats are dropped.
  const std::vector<Line> kinds = classify(lines);
  std::vector<std::string> result;
  std::string current;
  bool replaced = false, dropping = false;
  std::ptrdiff_t insertAfter = -2;  // -2: section absent; -1: at the top of the file
  // The nameless section has no header to find, so its place exists even in an empty file.
  if (section.empty()) insertAfter = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = kinds[i];
    // The lines directly below a replaced or removed key that continue its old value go with it;
    // kept, they would be read as part of another value.
    if (line.kind == Line::kContinuation && dropping) continue;
    dropping = false;
    if (line.kind == Line::kSection) {
      current = line.name;
      // The header is pushed further down and will have this index. A later block of the same name
      // sets it again, so the last block takes the new key.
      if (current == section) insertAfter = static_cast<std::ptrdiff_t>(result.size());
    }
    if (line.kind == Line::kKey && current == section && line.name == key) {
      dropping = true;
      if (replaced) continue;
      replaced = true;
      result.push_back(entry);
      continue;
    }
    result.push_back(lines[i]);
    // Comments and empty lines do not move the mark, so a new key joins the other keys instead of
    // landing below the gap before the next header.
    if ((line.kind == Line::kKey || line.kind == Line::kContinuation) && current == section)
      insertAfter = static_cast<std::ptrdiff_t>(result.size()) - 1;
  }
  // With the lines "[a]", "x=1", "", "[b]" and a new key y in a, insertAfter goes from 0 to 1 and
  // the entry is inserted at index 2, above the empty line.
  if (!replaced) {
    if (insertAfter == -2) {
      // An empty line sets the new section apart, unless the file is empty or already ends in one.
      if (!result.empty() && !trimmed(result.back()).empty()) result.emplace_back();
      result.push_back("[" + section + "]");
      result.push_back(entry);
    } else {
      // Keys before any section go after a byte order mark, never before it.
      std::ptrdiff_t at = insertAfter + 1;
      // The first line is parted into the mark and its rest, and the entry goes between them: a
      // marked "[a]" becomes the mark alone, "k=1", "[a]".
      if (at == 0 && !result.empty() && result[0].compare(0, 3, kByteOrderMark) == 0) {
        result.insert(result.begin() + 1, result[0].substr(3));
        result[0] = kByteOrderMark;
        at = 1;
      }
      result.insert(result.begin() + at, entry);
    }
  }
  lines = std::move(result);
}

// 0 with the file's bytes in `content`, else the errno (ENOENT: there is no file yet).
int readWhole(const std::string& path, std::string& content) {
  content.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal that arrived before any data is no failure, so the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  // write may take less than it was offered: if 4 of 10 bytes are taken, the next round offers the
  // remaining 6 from offset 4.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The temporary files of a write: "<file>.writing-XXXXXX" beside it. One left by a writer
// that was killed is removed by the next write, under the lock, when no write of ours can
// be under way.
constexpr const char* kTemporaryMark = ".writing-";

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void removeStaleTemporaries(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string prefix = baseOf(path) + kTemporaryMark;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Six is the length of the part that mkstemp fills in. Testing length and prefix together
    // spares the settings file, its lock file and longer names that merely begin alike.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      (void)::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

// Replaces `path` by a file holding `data`, through a synced temporary file and a rename.
Result replaceFile(const std::string& path, const std::string& data) {
  const std::string folder = folderOf(path);
  if (Result made = makeFolders(folder); !made.ok()) return made;
  // Made beside the target because rename cannot move a file across file systems.
  std::string name = path + kTemporaryMark + "XXXXXX";
  // mkstemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> temp(name.begin(), name.end());
  temp.push_back('\0');
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return failure("cannot write in the folder " + folder + " (" + systemText(errno) + ")");
  struct stat old {};
  // mkstemp creates the file for the user alone; the permission bits of an existing settings file
  // are carried over, so that a write does not change who may read it.
  if (::stat(path.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
  // The data is synced before the rename; otherwise a crash could leave the settings name on a
  // file whose contents never reached the disk.
  const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
  // Saved before close, which may overwrite the errno of a failed write or sync.
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.data(), path.c_str()) != 0) {
    // The message is built before the unlink below, which could change errno.
    Result failed = failure("cannot write the settings file " + path + " (" +
                            systemText(written && closed ? errno : err) + ")");
    ::unlink(temp.data());
    return failed;
  }
  // Syncing the folder makes the rename itself outlast a crash. The new file is already in place
  // by now, so a failure here is not reported.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// flock on "<file>.lock" beside the file, taken within `wait` or not at all.
class FileLock {
 public:
  // The lock sits on a file of its own because each write renames a new file over the settings
  // file: a lock on the old one would not stop a writer that opens the new one.
  FileLock(const std::string& path, std::chrono::milliseconds wait) {
    const std::string lockPath = path + ".lock";
    result_ = makeFolders(folderOf(path));
    if (!result_.ok()) return;
    // O_CLOEXEC matters for the lock too: a program started meanwhile would otherwise inherit the
    // descriptor and keep the lock held.
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      result_ = failure("cannot open the lock file " + lockPath + " (" + systemText(errno) + ")");
      return;
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    // Polls without blocking, so that the wait can be bounded. The deadline is checked after the
    // attempt, so even a wait of zero tries once.
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        result_ = failure("cannot lock " + lockPath + " (" + systemText(errno) + ")");
        break;
      }
      if (std::chrono::steady_clock::now() >= until) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(wait.count()) / 1000);
        result_ = failure("the settings file " + path +
                          " is being written by another program: its lock " + lockPath +
                          " was not free within " + seconds + " s");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd_);
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Ok when the lock is held.
  const Result& result() const { return result_; }

 private:
  int fd_ = -1;
  Result result_;
};

// A settings file that is a link is written where the link points.
std::string resolvedPath(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself where stat would follow it. Without this step the rename in
  // replaceFile would put a plain file in the link's place.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string result(real);
  // realpath allocated the buffer with malloc, so it is given back with free.
  std::free(real);
  return result;
}

// Passed through inih's user pointer. The section and key are borrowed from the caller and must
// outlive the parse.
struct Query {
  const char* section;
  const char* key;
  std::string value;
  bool found = false;
};

// The search goes on after a match, so the last matching entry wins. This is why setEntry has to
// remove later repeats: one left below the new line would hide it.
int onEntry(void* user, const char* section, const char* key, const char* value) {
  auto* query = static_cast<Query*>(user);
  if (std::strcmp(section, query->section) == 0 && std::strcmp(key, query->key) == 0) {
    query->value = value;
    query->found = true;
  }
  // Non-zero tells inih that the entry was handled; zero would be counted as an error.
  return 1;
}

}  // namespace

std::string defaultSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/orvdome/settings.ini";
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] != '\0') {
    home = env;
  } else {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, and 16384 bytes are used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null found, so both are tested. pw_dir points into
    // buffer, so it is copied while buffer still lives.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] != '\0')
      home = found->pw_dir;
  }
  if (home.empty()) return {};
  return home + "/.config/orvdome/settings.ini";
}

std::string settingsFileProblem(const std::string& path, bool writing) {
  const std::string target = resolvedPath(path);
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "it is a folder, not a file";
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "it cannot be read (" + systemText(errno) + ")";
    ::close(fd);
    if (writing && ::access(target.c_str(), W_OK) != 0)
      return "it cannot be written (" + systemText(errno) + ")";
    // The folder counts as well as the file, because a write creates its temporary file there and
    // renames it.
    if (writing && ::access(folderOf(target).c_str(), W_OK) != 0)
      return "its folder " + folderOf(target) + " cannot be written (" + systemText(errno) + ")";
    return {};
  }
  if (errno != ENOENT && errno != ENOTDIR) return "it cannot be reached (" + systemText(errno) + ")";
  // For reading alone a missing file is no problem, since lookups then fall back to the defaults.
  if (!writing) return {};
  // A file yet to be made: the nearest folder that exists must take it.
  for (std::string folder = folderOf(target);; folder = folderOf(folder)) {
    // For /home/u/.config/orvdome/settings.ini with only /home/u present, the loop passes orvdome
    // and .config and tests whether /home/u is writable.
    if (::stat(folder.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return "its folder cannot be made: " + folder + " is a file";
      if (::access(folder.c_str(), W_OK) != 0)
        return "its folder cannot be made in " + folder + " (" + systemText(errno) + ")";
      return {};
    }
    if (errno != ENOENT && errno != ENOTDIR)
      return "its folder cannot be made (" + systemText(errno) + ")";
    if (folder == "/" || folder == "." || folder.empty()) return {};
  }
}

IniSettings::IniSettings(std::string path) : path_(std::move(path)) {}

bool IniSettings::lookup(const char* section, const char* key, std::string& value) {
  if (!section || !key || path_.empty()) return false;
  Query query{section, key, {}};
  std::lock_guard<std::mutex> lock(mutex_);
  // A missing or partly unreadable file still gives what can be read.
  (void)::ini_parse(path_.c_str(), onEntry, &query);
  if (query.found) value = std::move(query.value);
  // When nothing matched, value is left untouched and the caller applies its default.
  return query.found;
}

int IniSettings::readInt(const char* section, const char* key, const int& defaultValue) {
  std::string text;
  if (!lookup(section, key, text)) return defaultValue;
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  // from_chars does not accept a leading '+', so "+12" is read from the '1'.
  if (begin != end && *begin == '+') ++begin;
  int value = 0;
  const auto parsed = std::from_chars(begin, end, value);
  // The whole text must be a number: "12a" stops at the 'a' and gives the default, and so does
  // 3000000000, which does not fit an int.
  return parsed.ec == std::errc() && parsed.ptr == end ? value : defaultValue;
}

int IniSettings::readString(const char* section, const char* key, const char* defaultValue,
                            char* out, int outSize) {
  if (!out || outSize < 1) return 1;
  std::string text;
  if (!lookup(section, key, text)) text = defaultValue ? defaultValue : "";
  // One byte is kept for the terminator: with outSize 4, "hello" becomes "hel".
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(outSize) - 1);
  std::memmove(out, text.data(), n);  // the default may be the buffer itself
  out[n] = '\0';
  return 0;
}

int IniSettings::writeInt(const char* section, const char* key, const int& value) {
  return store(section, key, std::to_string(value));
}

int IniSettings::writeString(const char* section, const char* key, const char* value) {
  if (!value) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = "no value was given";
    return 1;
  }
  // Called without mutex_ held, because store locks it and a std::mutex must not be locked twice
  // by one thread.
  return store(section, key, value);
}

int IniSettings::store(const char* section, const char* key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!section || !key) {
    lastError_ = "no section or key was given";
    return 1;
  }
  if (path_.empty()) {
    lastError_ = "there is no settings file (no home folder)";
    return 1;
  }
  if (std::string why = refusal(section, key, value); !why.empty()) {
    lastError_ = why;
    return 1;
  }

  // Resolved once, so that the lock, the read and the rename concern the same file, and hosts that
  // reach it through different links share one lock.
  const std::string target = resolvedPath(path_);
  // Read, change and rename under a lock shared with every other writer of the file, so
  // that no process's write is lost to another's.
  const FileLock fileLock(target, lockWait_);
  if (!fileLock.result().ok()) {
    lastError_ = fileLock.result().words;
    return 1;
  }
  removeStaleTemporaries(target);
  std::vector<std::string> lines;
  std::string content;
  // ENOENT passes with empty content, so the first write starts a new file.
  if (const int err = readWhole(target, content); err != 0 && err != ENOENT) {
    // Rewriting a file that exists but cannot be read would lose its other settings.
    lastError_ = "cannot read the settings file " + target + " (" + systemText(err) + ")";
    return 1;
  }
  std::istringstream split(content);
  for (std::string line; std::getline(split, line);) lines.push_back(line);

  setEntry(lines, section, key, std::string(key) + "=" + value);
  std::string data;
  // getline removed only the '\n', so a '\r' stays on the lines that are kept. A last line without
  // a line break gains one.
  for (const std::string& line : lines) data += line + "\n";
  if (const Result replaced = replaceFile(target, data); !replaced.ok()) {
    lastError_ = replaced.words;
    return 1;
  }
  lastError_.clear();
  return 0;
}

// Returns a copy, which stays valid when another thread's write changes the text.
std::string IniSettings::lastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

}  // namespace orv::host

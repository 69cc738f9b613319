// A host of the plug-in written from the interface tables alone, as the application's side of
// the binary contract. Built the MSVC way (clang for x86_64-pc-windows-msvc, no C or C++
// library at all) it calls libOrvDome.dll through MSVC's table layout under wine; built for
// Linux it calls libOrvDome.so. Either way it loads the plug-in through its two entry points,
// hands it fake services and a scripted controller, drives a night (link, unpark, open, goto,
// sync, home, abort, close, park), the settings dialog with every event and OK, and prints one
// line per call the plug-in makes and per byte string it writes or reads. The two logs must be
// equal but for paths.
//
//   abi_host PLUGIN
#include "dialog_controls.h"
#include "driver_interfaces.h"
#include "gui_interfaces.h"
#include "host_services.h"
#include "interface_ids.h"
#include "loader_requests.h"

using Size = decltype(sizeof 0);

// ---- The few things of the operating system the host uses -----------------------------------
#if defined(_WIN32)
extern "C" {
// Declared by hand because no system header is included; the C linkage keeps the names as the
// system library exports them. Types must match the real ones in size: unsigned long is 32 bits
// wide on Windows.
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, Size size);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* memory);
__declspec(dllimport) char* __stdcall GetCommandLineA();

// What the compiler's code expects of the runtime it does not have.
int _fltused = 0;
// MSVC's tables point here from the slots of pure virtual functions. Ending with 70 sets such a
// call apart from the codes 2 to 4 that night() returns.
int _purecall() {
  ExitProcess(70);
  return 0;
}
// The volatile pointer matters here and in memcpy: without it the compiler may recognise the loop
// as a memset and replace it by a call to this very function, which would then recurse without
// end.
void* memset(void* to, int value, Size n) {
  auto* p = static_cast<volatile unsigned char*>(to);
  while (n--) *p++ = static_cast<unsigned char>(value);
  return to;
}
void* memcpy(void* to, const void* from, Size n) {
  auto* d = static_cast<volatile unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (n--) *d++ = *s++;
  return to;
}
}

// Gives memory or ends the program with 71, so callers need no null check and no exception
// support. A request for zero bytes is raised to one.
void* operator new(Size n) {
  void* p = HeapAlloc(GetProcessHeap(), 0, n ? n : 1);
  if (!p) ExitProcess(71);
  return p;
}
void operator delete(void* p) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, Size) noexcept { operator delete(p); }

namespace os {
void write(const char* text, Size n) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, static_cast<unsigned long>(n),
            &written, nullptr);
}
void* load(const char* path) { return LoadLibraryA(path); }
void* symbol(void* library, const char* name) { return GetProcAddress(library, name); }
// ExitProcess is not declared as non-returning above, so the endless loop is what keeps the
// [[noreturn]] promise in the compiler's eyes.
[[noreturn]] void exit(int code) {
  ExitProcess(static_cast<unsigned>(code));
  for (;;) {
  }
}
}  // namespace os
#else
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace os {
void write(const char* text, Size n) {
  // ::write may take fewer bytes than asked, so the rest is offered again from where it stopped.
  // An error or a zero result ends the attempt and the remaining text is dropped.
  while (n > 0) {
    const auto done = ::write(1, text, n);
    if (done <= 0) return;
    text += done;
    n -= static_cast<Size>(done);
  }
}
// RTLD_NOW resolves the plug-in's functions while loading, so an undefined one makes the load fail
// here and not in the middle of the night. RTLD_LOCAL keeps its symbols from serving libraries
// loaded later.
void* load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* symbol(void* library, const char* name) { return dlsym(library, name); }
[[noreturn]] void exit(int code) { std::exit(code); }
}  // namespace os
#endif

// ---- Text without a library ------------------------------------------------------------------
namespace {

Size length(const char* s) {
  Size n = 0;
  while (s && s[n]) ++n;
  return n;
}
// Null equals only null; the loop below stops at the first difference or at the end of a, and the
// last comparison tells the two apart.
bool same(const char* a, const char* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// Copies text into a buffer of `size`, cut and terminated.
void copy(char* to, Size size, const char* from) {
  // With size 0 there is no room even for the terminator, so the buffer is left untouched.
  // Otherwise at most size - 1 characters are kept: "abcdef" into 4 bytes gives "abc", and a null
  // source gives an empty text.
  if (size == 0) return;
  Size i = 0;
  for (; from && from[i] && i + 1 < size; ++i) to[i] = from[i];
  to[i] = '\0';
}

// One line of the log, written out whole when it ends.
class Line {
 public:
  Line& operator<<(const char* s) {
    // A null pointer handed over by the plug-in becomes visible in the log this way instead of
    // being read.
    if (!s) return *this << "(null)";
    while (*s) put(*s++);
    return *this;
  }
  Line& operator<<(long long v) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps the most negative value defined, which -v would not.
    // The digits come out lowest first, 405 as 5, 0, 4, and are then put in reverse; the do loop
    // makes zero print one digit.
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : v;
    do digits[n++] = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0) put('-');
    while (n) put(digits[--n]);
    return *this;
  }
  Line& operator<<(int v) { return *this << static_cast<long long>(v); }
  Line& operator<<(unsigned v) { return *this << static_cast<long long>(v); }
  Line& operator<<(std::uint64_t v) { return *this << static_cast<long long>(v); }
  Line& operator<<(bool v) { return *this << (v ? "true" : "false"); }
  // Two decimals, rounded half away from zero.
  Line& operator<<(double v) {
    // Works on whole hundredths so that both builds print the same text without a library: -1.5
    // becomes 150 and prints as -1.50. The sign is written only when something is left after
    // rounding, so -0.004 prints as 0.00.
    const bool negative = v < 0;
    const long long hundredths = static_cast<long long>((negative ? -v : v) * 100.0 + 0.5);
    if (negative && hundredths) put('-');
    *this << hundredths / 100;
    put('.');
    put(static_cast<char>('0' + hundredths / 10 % 10));
    put(static_cast<char>('0' + hundredths % 10));
    return *this;
  }
  // Bytes as they crossed the wire, unprintable ones as \xNN.
  Line& bytes(const void* data, std::uint64_t n) {
    static const char kHex[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    put('"');
    for (std::uint64_t i = 0; i < n; ++i) {
      // The quote and the backslash are escaped as well, so a logged string can be read back
      // without doubt about where it ends. "g#" stays as it is; a line feed becomes \x0a.
      if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"' && p[i] != '\\') {
        put(static_cast<char>(p[i]));
      } else {
        *this << "\\x";
        put(kHex[p[i] >> 4]);
        put(kHex[p[i] & 15]);
      }
    }
    put('"');
    return *this;
  }
  // A temporary Line lives until the end of its statement, so this runs after every call made
  // inside the expression. Lines logged by services during such a call therefore stand above the
  // line that reports the call's result.
  ~Line() {
    put('\n');
    os::write(text, used);
  }

 private:
  void put(char c) {
    // What does not fit is dropped: a line keeps its first 1023 bytes.
    if (used < sizeof text - 1) text[used++] = c;
  }
  char text[1024];
  Size used = 0;
};

// Reads up to '#' or the end of the text and skips characters it does not know. scale is 0 until
// the point is seen, then grows tenfold with each digit: "12.50#" gives 1250 and 100, so 12.5.
// Without digits the result is 0.
double toNumber(const char* s) {
  double value = 0, scale = 0;
  const bool negative = *s == '-';
  if (negative) ++s;
  for (; *s && *s != '#'; ++s) {
    if (*s == '.') {
      scale = 1;
    } else if (*s >= '0' && *s <= '9') {
      value = value * 10 + (*s - '0');
      if (scale) scale *= 10;
    }
  }
  if (scale) value /= scale;
  return negative ? -value : value;
}

// ---- The scripted controller -----------------------------------------------------------------
// Answers each request at once, from a small state: motions take two polls, the shutter one.
class Controller {
 public:
  // The reply to one request ("x...#"), into reply.
  void answer(const char* request, char* reply, Size size) {
    const char letter = request[0];
    const char* arg = request + 1;
    // A '#' right after the letter makes the request a question: "g#" asks for the azimuth,
    // "g123.40#" starts a motion to it.
    const bool query = *arg == '#';
    Text payload;
    switch (letter) {
      case 'H':
        reply[0] = '\0';
        return;  // the hello has no reply
      case 'O':
      case 'C':
        // The state is 2 while the shutter moves and takes the target's value, 0 after O and 1
        // after C, once the M polls have counted shutterLeft down.
        shutterTarget = letter == 'O' ? 0 : 1;
        shutterState = 2;
        shutterLeft = 1;
        break;
      case 'v':
        payload.add("2.645");
        break;
      case 'V':
        payload.add("1.5");
        break;
      case 'o':
        payload.add("1");
        break;
      case 'M':
        // The state is reported before the countdown, so the first M after O still answers 2 and
        // the second answers 0.
        payload.add(shutterState);
        if (shutterLeft > 0 && --shutterLeft == 0) shutterState = shutterTarget;
        break;
      case 'm':
        // Also answers before counting. After start() the first two polls give 1, the second of
        // them lands the dome, and the third gives 0, by which time g and z already show the new
        // place.
        payload.add(movingLeft > 0 ? 1 : 0);
        if (movingLeft > 0 && --movingLeft == 0) {
          az = landing;
          atHome = landsAtHome;
        }
        break;
      case 'g':
        if (query)
          payload.degrees(az);
        else
          start(toNumber(arg), false);
        break;
      case 's':
        // Takes effect at once, without a motion, and leaves the at-home flag as it was.
        az = toNumber(arg);
        break;
      case 'h':
        start(homeAz, true);
        break;
      case 'z':
        payload.add(atHome ? 2 : 0);
        break;
      case 'c':
        // A motion needs some place to end; this one lands 17 degrees further on, without wrapping
        // at 360, and not at home.
        start(az + 17.0, false);
        break;
      case 'a':
        // Clearing the count means the landing is not carried out: az changes only on the last
        // poll of a motion, so a stopped one leaves it where it started.
        movingLeft = 0;
        break;
      case 'i':
        stored(homeAz, arg, payload);
        break;
      case 'l':
        stored(parkAz, arg, payload);
        break;
      case 't':
        integer(steps, arg, payload);
        break;
      case 'y':
        integer(reversed, arg, payload);
        break;
      case 'r':
        integer(rotationSpeed, arg, payload);
        break;
      case 'e':
        integer(rotationAcceleration, arg, payload);
        break;
      case 'R':
        integer(shutterSpeed, arg, payload);
        break;
      case 'E':
        integer(shutterAcceleration, arg, payload);
        break;
      case 'I':
        integer(watchdog, arg, payload);
        break;
      case 'd':
        // These values, like those for D below, differ from the ones the controller starts with,
        // so a reading taken after the reset can be told from one taken before it.
        rotationSpeed = 900;
        rotationAcceleration = 1000;
        break;
      case 'D':
        shutterSpeed = 650;
        shutterAcceleration = 750;
        break;
      case 'k':
        if (query) payload.add("1250,1100");
        break;
      case 'K':
        if (query) payload.add("1125,1050");
        break;
      case 'q':
      case 'Q':
        // Both letters share one stored value. A new one is copied together with its '#', which
        // the cut of the last character then removes: "q2B3C#" stores "2B3C".
        if (query)
          payload.add(panId);
        else
          copy(panId, sizeof panId, arg), panId[length(panId) - 1] = '\0';
        break;
      case 'F':
        payload.add(0);
        break;
      case 'n':
        integer(rainAction, arg, payload);
        break;
      case 'f':
        payload.add("00:11:22:33:44:55");
        break;
      case 'w':
        integer(dhcp, arg, payload);
        break;
      case 'j':
        // Setting an address here, or with p and u, is acknowledged but not kept: the next
        // question gets the same fixed text. The w flag above, in contrast, is stored.
        payload.add(query ? "192.168.1.20" : "");
        break;
      case 'p':
        payload.add(query ? "255.255.255.0" : "");
        break;
      case 'u':
        payload.add(query ? "192.168.1.1" : "");
        break;
      default:
        break;
    }
    // Every reply but the hello's has one form: the letter, the payload, '#'. At 200 degrees "g#"
    // gets "g200.00#"; a command that leaves the payload empty gets its letter back, as "s#", and
    // so does a letter the switch does not know.
    Text whole;
    whole.put(letter);
    whole.add(payload.text);
    whole.put('#');
    copy(reply, size, whole.text);
  }

 private:
  struct Text {
    char text[64] = "";
    Size used = 0;
    void put(char c) {
      // The terminator is moved along with each character, so text is a valid string at any
      // moment; characters beyond 63 are dropped.
      if (used < sizeof text - 1) text[used++] = c, text[used] = '\0';
    }
    void add(const char* s) {
      while (*s) put(*s++);
    }
    void add(int v) {
      char digits[12];
      int n = 0;
      unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
      do digits[n++] = static_cast<char>('0' + u % 10);
      while (u /= 10);
      if (v < 0) put('-');
      while (n) put(digits[--n]);
    }
    void degrees(double v) {
      // Rounds to hundredths and has no handling of a sign, so it expects values from zero up:
      // 15.0 gives 1500 and then "15.00".
      const long long hundredths = static_cast<long long>(v * 100.0 + 0.5);
      add(static_cast<int>(hundredths / 100));
      put('.');
      put(static_cast<char>('0' + hundredths / 10 % 10));
      put(static_cast<char>('0' + hundredths % 10));
    }
  };

  // Only notes where the motion will end. az stays at the old place until the m polls have counted
  // movingLeft down, and the dome counts as away from home from the first moment, even when home
  // is the target.
  void start(double to, bool home) {
    landing = to;
    landsAtHome = home;
    atHome = false;
    movingLeft = 2;
  }
  // One function serves both directions: a bare '#' writes the field into the payload, anything
  // else replaces the field and leaves the payload empty, which makes the reply a plain
  // acknowledgement. integer() does the same for whole numbers.
  static void stored(double& field, const char* arg, Text& payload) {
    if (*arg == '#')
      payload.degrees(field);
    else
      field = toNumber(arg);
  }
  static void integer(int& field, const char* arg, Text& payload) {
    if (*arg == '#')
      payload.add(field);
    else
      field = static_cast<int>(toNumber(arg));
  }

  double az = 200.0, homeAz = 15.0, parkAz = 200.0, landing = 0;
  bool atHome = false, landsAtHome = false;
  // movingLeft and shutterLeft count polls, not time, so the replies depend only on the order of
  // the requests and are the same on a fast and a slow machine.
  int movingLeft = 0, shutterState = 1, shutterTarget = 1, shutterLeft = 0;
  int steps = 5000, reversed = 0, rotationSpeed = 800, rotationAcceleration = 1200;
  int shutterSpeed = 600, shutterAcceleration = 700, watchdog = 90000, rainAction = 2, dhcp = 0;
  char panId[8] = "1A2B";
};

// ---- The services the host hands over --------------------------------------------------------
class Serial : public SerXInterface {
 public:
  // The host creates the services but has no delete for them, so the "destroyed" lines show when
  // the plug-in gives each one up. The virtual destructor leads back into this program, whose own
  // operator delete frees the memory.
  ~Serial() override { Line() << "serial destroyed"; }
  int open(const char* name, const std::uint64_t& baud, const Parity& parity,
           const char* options) override {
    Line() << "serial.open " << name << " " << baud << " " << static_cast<int>(parity) << " "
           << options;
    return 0;
  }
  int close() override {
    Line() << "serial.close";
    return 0;
  }
  int flushTx() override {
    Line() << "serial.flushTx";
    return 0;
  }
  int purgeTxRx() override {
    Line() << "serial.purgeTxRx";
    // Unread reply bytes are thrown away; a request that has been received only in part is kept.
    pendingUsed = pendingRead = 0;
    return 0;
  }
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override {
    // Hands out what is queued, up to count, and returns at once: the timeout is logged but not
    // waited for. With nothing queued it still returns 0, and only bytesRead tells that no byte
    // came.
    bytesRead = 0;
    auto* out = static_cast<char*>(buffer);
    while (bytesRead < count && pendingRead < pendingUsed)
      out[bytesRead++] = pending[pendingRead++];
    Line().bytes(buffer, bytesRead) << " <- serial.readFile " << count << " " << timeoutMs;
    return 0;
  }
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override {
    Line().bytes(buffer, count) << " -> serial.writeFile";
    const auto* in = static_cast<const char*>(buffer);
    // Requests are cut at '#', not at the borders of the writes: one split over two writes is
    // answered when its end arrives, and two in a single write get two replies in order.
    for (std::uint64_t i = 0; i < count; ++i) {
      if (requestUsed < sizeof request - 1) request[requestUsed++] = in[i];
      if (in[i] != '#') continue;
      request[requestUsed] = '\0';
      requestUsed = 0;
      char reply[80];
      controller.answer(request, reply, sizeof reply);
      // Once everything has been read, both positions go back to the start so that the buffer can
      // be filled anew. Otherwise the reply is appended behind the unread bytes.
      if (pendingRead == pendingUsed) pendingRead = pendingUsed = 0;
      for (const char* r = reply; *r && pendingUsed < sizeof pending; ++r)
        pending[pendingUsed++] = *r;
    }
    bytesWritten = count;
    return 0;
  }
  int bytesWaitingRx(int& count) override {
    // The reply was queued inside writeFile, so the first question after a write already finds it
    // whole. That keeps the number of these lines free of timing.
    count = static_cast<int>(pendingUsed - pendingRead);
    Line() << "serial.bytesWaitingRx " << count;
    return 0;
  }

 private:
  Controller controller;
  char request[128];
  Size requestUsed = 0;
  char pending[512];
  Size pendingUsed = 0, pendingRead = 0;
};

// Settings kept in memory for one run. An entry has a number and a text side by side, and writing
// one leaves the other alone; a key known only from writeString therefore reads as the integer 0,
// not as the fallback.
class Settings : public BasicIniUtilInterface {
 public:
  ~Settings() override { Line() << "settings destroyed"; }
  int readInt(const char* section, const char* key, const int& fallback) override {
    const Entry* e = find(section, key);
    const int value = e ? e->number : fallback;
    Line() << "settings.readInt " << section << "/" << key << " " << fallback << " -> " << value;
    return value;
  }
  int writeInt(const char* section, const char* key, const int& value) override {
    Line() << "settings.writeInt " << section << "/" << key << " " << value;
    if (Entry* e = make(section, key)) e->number = value;
    return 0;
  }
  int readString(const char* section, const char* key, const char* fallback, char* out,
                 int outSize) override {
    const Entry* e = find(section, key);
    // With no room to write, out is left untouched, and the log line below prints an empty text
    // instead of reading it.
    copy(out, outSize > 0 ? static_cast<Size>(outSize) : 0, e ? e->text : fallback);
    Line() << "settings.readString " << section << "/" << key << " " << outSize << " -> "
           << (outSize > 0 ? out : "");
    return 0;
  }
  int writeString(const char* section, const char* key, const char* value) override {
    Line() << "settings.writeString " << section << "/" << key << " " << value;
    if (Entry* e = make(section, key)) copy(e->text, sizeof e->text, value);
    return 0;
  }

 private:
  struct Entry {
    char name[96];
    int number;
    char text[128];
  };
  static void nameOf(char* name, const char* section, const char* key) {
    // The sizes add up to fit the 96 bytes of a name: at most 47 characters of section, the slash,
    // 46 of key and the terminator make 95. Longer parts are cut alike when storing and when
    // searching, so they still match.
    copy(name, 48, section);
    const Size n = length(name);
    name[n] = '/';
    copy(name + n + 1, 47, key);
  }
  const Entry* find(const char* section, const char* key) const {
    char name[96];
    nameOf(name, section, key);
    for (Size i = 0; i < used; ++i)
      if (same(entries[i].name, name)) return &entries[i];
    return nullptr;
  }
  Entry* make(const char* section, const char* key) {
    if (const Entry* e = find(section, key)) return const_cast<Entry*>(e);
    // When all 32 entries are taken a new key gets null, and the write functions then skip the
    // storing; known keys can still be changed.
    if (used == sizeof entries / sizeof entries[0]) return nullptr;
    Entry& e = entries[used++];
    nameOf(e.name, section, key);
    e.number = 0;
    e.text[0] = '\0';
    return &e;
  }
  Entry entries[32];
  Size used = 0;
};

// Counts instead of locking, so a repeated lock cannot block. The single calls are not logged; the
// count printed at destruction is 0 when every lock was matched by an unlock.
class Mutex : public MutexInterface {
 public:
  ~Mutex() override { Line() << "mutex destroyed, " << depth << " held"; }
  int lock() override {
    ++depth;
    return 0;
  }
  int unlock() override {
    --depth;
    return 0;
  }
  int depth = 0;
};

// Holds up to 511 characters of the last text set. night() uses one object for many calls, so a
// call that sets nothing leaves the previous text to be printed again.
class Text : public BasicStringInterface {
 public:
  void setText(const char* s) override { copy(text, sizeof text, s); }
  char text[512] = "";
};

class Logger : public LoggerInterface {
 public:
  ~Logger() override { Line() << "logger destroyed"; }
  int out(const char* text) override {
    Line() << "logger.out " << text;
    return 0;
  }
};
class Sleeper : public SleeperInterface {
 public:
  ~Sleeper() override { Line() << "sleeper destroyed"; }
  // Returns at once, so pauses the plug-in asks for cost no time and appear only as lines of the
  // log.
  int sleep(const int& ms) override {
    Line() << "sleeper.sleep " << ms;
    return 0;
  }
};
class Ticks : public TickCountInterface {
 public:
  ~Ticks() override { Line() << "tickCount destroyed"; }
  int elapsed() override {
    Line() << "tickCount.elapsed";
    // A constant, so that no real time enters the log and two runs can be compared.
    return 0;
  }
};

// ---- The dialog ------------------------------------------------------------------------------
// The controls the plug-in sets, read back as it set them.
class Controls : public X2GUIExchangeInterface {
 public:
  // Only logged, as is setEnabled: the text is not stored, so propertyString does not give it
  // back. The index, the check mark and the property setters do store their values.
  void setText(const char* c, const char* t) override { Line() << "ui.setText " << c << " " << t; }
  void setEnabled(const char* c, const bool& on) override {
    Line() << "ui.setEnabled " << c << " " << on;
  }
  void setCurrentIndex(const char* c, const int& i) override {
    Line() << "ui.setCurrentIndex " << c << " " << i;
    control(c).index = i;
  }
  int currentIndex(const char* c) override {
    Line() << "ui.currentIndex " << c << " -> " << control(c).index;
    return control(c).index;
  }
  void setChecked(const char* c, const int& on) override {
    Line() << "ui.setChecked " << c << " " << on;
    control(c).checked = on;
  }
  int isChecked(const char* c) override {
    Line() << "ui.isChecked " << c << " -> " << control(c).checked;
    return control(c).checked;
  }
  void messageBox(const char* title, const char* text) override {
    Line() << "ui.messageBox " << title << ": " << text;
  }
  bool setPropertyString(const char* c, const char* p, const char* v) override {
    Line() << "ui.setPropertyString " << c << " " << p << " " << v;
    // The property name is logged but does not take part in the storage: a control has one text
    // and one number, whatever property was named.
    copy(control(c).text, sizeof control(c).text, v);
    return true;
  }
  bool propertyString(const char* c, const char* p, char* out, int& size) override {
    copy(out, size > 0 ? static_cast<Size>(size) : 0, control(c).text);
    Line() << "ui.propertyString " << c << " " << p << " " << size << " -> "
           << (size > 0 ? out : "");
    return true;
  }
  bool setPropertyInt(const char* c, const char* p, const int& v) override {
    Line() << "ui.setPropertyInt " << c << " " << p << " " << v;
    control(c).number = v;
    return true;
  }
  bool propertyInt(const char* c, const char* p, int& v) override {
    // Integer and double properties share the number, so a control holding 12.5 reads as 12 here.
    v = static_cast<int>(control(c).number);
    Line() << "ui.propertyInt " << c << " " << p << " -> " << v;
    return true;
  }
  bool setPropertyDouble(const char* c, const char* p, const double& v) override {
    Line() << "ui.setPropertyDouble " << c << " " << p << " " << v;
    control(c).number = v;
    return true;
  }
  bool propertyDouble(const char* c, const char* p, double& v) override {
    v = control(c).number;
    Line() << "ui.propertyDouble " << c << " " << p << " -> " << v;
    return true;
  }
  // A user's change, as if typed into the dialog.
  void enter(const char* c, double value) { control(c).number = value; }
  // Makes no log line itself, since this is the user's doing and not a call of the plug-in.
  void toggle(const char* c) { control(c).checked = !control(c).checked; }

 private:
  struct Control {
    char name[64];
    int index, checked;
    double number;
    char text[128];
  };
  // Finds a control by name or adds it with zeros and an empty text, so reading one that was not
  // set before is allowed and gives 0 or "".
  Control& control(const char* name) {
    for (Size i = 0; i < used; ++i)
      if (same(controls[i].name, name)) return controls[i];
    // The first 95 names get a slot of their own. Later ones share the last slot, which the search
    // above does not reach, so it is cleared on each use and nothing is written past the array.
    Control& c = controls[used < kCapacity - 1 ? used++ : kCapacity - 1];
    copy(c.name, sizeof c.name, name);
    c.index = c.checked = 0;
    c.number = 0;
    c.text[0] = '\0';
    return c;
  }
  static constexpr Size kCapacity = 96;
  Control controls[kCapacity];
  Size used = 0;
};

// Runs the dialog as a user would: every event (the timer between), then OK.
class Loader : public X2GUIInterface {
 public:
  explicit Loader(X2GUIEventInterface* handler) : events(handler) {}
  ~Loader() override { Line() << "loader destroyed"; }
  int loadUserInterface(const char* file, const int& type, const int& index) override {
    Line() << "loader.loadUserInterface " << file << " " << type << " " << index;
    return 0;
  }
  // The address of a member: it is valid until the loader is deleted by the release request.
  X2GUIExchangeInterface* exchange() override { return &controls; }
  int exec(bool& pressedOK) override {
    Line() << "loader.exec";
    namespace d = orv::x2::dialog;
    // Each event with the check box a user toggles to cause it, if any.
    const struct {
      // The rain file and DHCP boxes are each toggled twice, so the handler meets both states of
      // the box and the second toggle undoes the first.
      const char* event;
      const char* toggled;
    } script[] = {
        {d::kEventTimer, nullptr},
        {d::kEventRainFileChanged, d::kRainFileCheck},
        {d::kEventRainFileChanged, d::kRainFileCheck},
        {d::kEventDhcpChanged, d::kUseDhcp},
        {d::kEventDhcpChanged, d::kUseDhcp},
        {d::kEventRestoreDomeMotor, nullptr},
        {d::kEventRestoreShutterMotor, nullptr},
        // A calibration ended by Cancel, then one that runs to its end.
        {d::kEventCalibrate, nullptr},
        {d::kEventTimer, nullptr},
        {d::kEventCancel, nullptr},
        {d::kEventCalibrate, nullptr},
        {d::kEventTimer, nullptr},
        {d::kEventTimer, nullptr},
        {d::kEventTimer, nullptr},
        {d::kEventSetPanId, nullptr},
        {d::kEventTimer, nullptr},
        {d::kEventApplyNetwork, nullptr},
        {d::kEventTimer, nullptr},
    };
    // Entered before the first event, as if typed on opening the dialog. The PAN ID 0x2B3C is
    // stored as the number 11068 and differs from the controller's initial 1A2B, so setting it is
    // a visible change.
    controls.enter(d::kHomePosition, 12.5);
    controls.enter(d::kPanId, 0x2B3C);
    for (const auto& step : script) {
      // The box changes before the event is sent, so that a handler that asks for its state gets
      // the new one.
      if (step.toggled) controls.toggle(step.toggled);
      Line() << "event " << step.event;
      if (events) events->uiEvent(&controls, step.event);
    }
    pressedOK = true;
    Line() << "loader.exec pressed OK";
    return 0;
  }

 private:
  X2GUIEventInterface* events;
  Controls controls;
};

class Facade : public TheSkyXFacadeForDriversInterface {
 public:
  ~Facade() override { Line() << "facade destroyed"; }
  // Two codes do something: one puts a new Loader into the slot out points to, the other deletes
  // the loader found there and clears the slot. A null slot or another code gives 1. The loader
  // lives from one request to the other, so the plug-in must make both.
  int request(const int& code, X2GUIEventInterface* events, void* out) override {
    Line() << "facade.request " << code << (events ? " with events" : "");
    auto* loader = static_cast<X2GUIInterface**>(out);
    if (!loader) return 1;
    if (code == orv::x2::kCreateLoader) {
      *loader = new Loader(events);
      return 0;
    }
    if (code == orv::x2::kReleaseLoader) {
      delete *loader;
      *loader = nullptr;
      return 0;
    }
    return 1;
  }
};

// ---- The night -------------------------------------------------------------------------------
using NameEntry = int (*)(BasicStringInterface&);
using FactoryEntry = int (*)(const char*, const int&, SerXInterface*,
                             TheSkyXFacadeForDriversInterface*, SleeperInterface*,
                             BasicIniUtilInterface*, LoggerInterface*, MutexInterface*,
                             TickCountInterface*, void**);

// A motion's start, then its completion check until it reports complete (at most 20 polls).
void motion(const char* what, int start, DomeDriverInterface* d,
            int (DomeDriverInterface::*poll)(bool*)) {
  // The start call was made while the arguments were evaluated, so the lines it caused stand above
  // this one. A start result other than 0 is logged and not polled.
  Line() << what << " -> " << start;
  for (int i = 0; i < 20 && start == 0; ++i) {
    // Set anew for each poll, so a flag that the driver leaves unwritten counts as not complete.
    bool complete = false;
    const int result = (d->*poll)(&complete);
    Line() << what << " poll -> " << result << " " << complete;
    if (result != 0 || complete) return;
  }
}

// Runs the whole sequence and returns the exit code: 0 at the end, 2 when the library or an entry
// point is missing, 3 when the factory gives no driver, 4 when a needed interface is absent. The
// plug-in's own result codes are logged and, apart from the factory's, do not change it.
int night(const char* plugin) {
  void* library = os::load(plugin);
  if (!library) {
    Line() << "cannot load " << plugin;
    return 2;
  }
  // The entry points are found by name alone and the casts are not checked, so NameEntry and
  // FactoryEntry must match the plug-in's signatures exactly.
  auto name = reinterpret_cast<NameEntry>(os::symbol(library, "sbPlugInName2"));
  auto factory = reinterpret_cast<FactoryEntry>(os::symbol(library, "sbPlugInFactory2"));
  if (!name || !factory) {
    Line() << "entry points missing";
    return 2;
  }
  Text text;
  Line() << "sbPlugInName2 -> " << name(text) << " " << text.text;

  auto* settings = new Settings;
  // Must come before the factory call so that the driver finds a port name from its first look at
  // the settings. The name is free, as Serial::open accepts any.
  settings->writeString("Orv-Dome", "PortName", "SIM");
  void* object = nullptr;
  const int index = 0;
  // The order in which the new expressions run is up to the compiler; since these constructors log
  // nothing, it cannot make the two logs differ.
  const int made = factory("", index, new Serial, new Facade, new Sleeper, settings, new Logger,
                           new Mutex, new Ticks, &object);
  Line() << "sbPlugInFactory2 -> " << made;
  if (made != 0 || !object) return 3;
  // A cast from void* adjusts nothing, so the plug-in must have stored a DomeDriverInterface
  // pointer and not one to another base. The same holds for the interfaces cast below.
  auto* dome = static_cast<DomeDriverInterface*>(object);

  void* found = nullptr;
  const char* const ids[] = {kSerialPortParams2InterfaceId, kModalSettingsDialogInterfaceId,
                             kX2GUIEventInterfaceId, kLoggerInterfaceId, "no.such.interface"};
  void* interfaces[5] = {};
  for (int i = 0; i < 5; ++i) {
    // Cleared on each round; otherwise an id the driver does not know could show the pointer of
    // the one before.
    found = nullptr;
    Line() << "queryAbstraction " << ids[i] << " -> " << dome->queryAbstraction(ids[i], &found)
           << (found ? " found" : " none");
    interfaces[i] = found;
  }
  auto* port = static_cast<SerialPortParams2Interface*>(interfaces[0]);
  auto* dialog = static_cast<ModalSettingsDialogInterface*>(interfaces[1]);
  // Only the first three ids are required. The logger's and the made-up one are asked for to log
  // the answers.
  if (!port || !dialog || !interfaces[2]) return 4;

  Line() << "deviceType -> " << dome->deviceType();
  // The same driver seen through three of its bases, so that the calls below go through the table
  // layout each base has within the object.
  LinkInterface* link = dome;
  HardwareInfoInterface* hardware = dome;
  DriverInfoInterface* info = dome;
  hardware->deviceInfoNameShort(text);
  Line() << "deviceInfoNameShort " << text.text;
  hardware->deviceInfoNameLong(text);
  Line() << "deviceInfoNameLong " << text.text;
  hardware->deviceInfoDetailedDescription(text);
  Line() << "deviceInfoDetailedDescription " << text.text;
  hardware->deviceInfoModel(text);
  Line() << "deviceInfoModel " << text.text;
  hardware->deviceInfoFirmwareVersion(text);
  Line() << "deviceInfoFirmwareVersion " << text.text;
  info->driverInfoDetailedInfo(text);
  Line() << "driverInfoDetailedInfo " << text.text;
  Line() << "driverInfoVersion -> " << info->driverInfoVersion();
  Line() << "isEstablishLinkAbortable -> " << link->isEstablishLinkAbortable();

  port->portName(text);
  Line() << "portName " << text.text;
  // Sets serial parameters and reads them back next to the driver's "fixed" answers, so the log
  // shows which values it took over and which it kept.
  port->setBaudRate(19200);
  port->setParity(SerXInterface::EvenParity);
  port->setDataBits(7);
  port->setStopBits(2);
  port->setFlowControl(1);
  Line() << "baudRate " << port->baudRate() << " fixed " << port->isBaudRateFixed();
  Line() << "parity " << static_cast<int>(port->parity()) << " fixed " << port->isParityFixed();
  Line() << "dataBits " << port->dataBits() << " fixed " << port->isDataBitsFixed();
  Line() << "stopBits " << port->stopBits() << " fixed " << port->isStopBitsFixed();
  Line() << "flowControl " << port->flowControl() << " fixed " << port->isFlowControlFixed();

  Line() << "dapiGotoAzEl unlinked -> " << dome->dapiGotoAzEl(10.0, 0.0);
  Line() << "establishLink -> " << link->establishLink();
  Line() << "isLinked -> " << link->isLinked();
  // Asked before the link as well, so the log holds the answer for both states.
  hardware->deviceInfoFirmwareVersion(text);
  Line() << "deviceInfoFirmwareVersion " << text.text;

  using D = DomeDriverInterface;
  // Each motion runs to its end, to an error or to the poll limit before the next starts, so the
  // controller's countdowns do not overlap as long as the driver reports completion truthfully.
  motion("dapiUnpark", dome->dapiUnpark(), dome, &D::dapiIsUnparkComplete);
  motion("dapiOpen", dome->dapiOpen(), dome, &D::dapiIsOpenComplete);
  motion("dapiGotoAzEl 123.4", dome->dapiGotoAzEl(123.4, 0.0), dome, &D::dapiIsGotoComplete);
  // Start values that show in the log as -1.00 if the driver leaves them unwritten. The line below
  // relies on the C++17 rule that the left side of << is evaluated first; else az could be read
  // before the call fills it.
  double az = -1, el = -1;
  Line() << "dapiGetAzEl -> " << dome->dapiGetAzEl(&az, &el) << " " << az << " " << el;
  Line() << "dapiSync 200 -> " << dome->dapiSync(200.0, 0.0);
  motion("dapiFindHome", dome->dapiFindHome(), dome, &D::dapiIsFindHomeComplete);
  motion("dapiGotoAzEl 300", dome->dapiGotoAzEl(300.0, 0.0), dome, &D::dapiIsGotoComplete);
  Line() << "dapiAbort -> " << dome->dapiAbort();
  motion("dapiClose", dome->dapiClose(), dome, &D::dapiIsCloseComplete);
  motion("dapiPark", dome->dapiPark(), dome, &D::dapiIsParkComplete);
  Line() << "dapiGetAzEl -> " << dome->dapiGetAzEl(&az, &el) << " " << az << " " << el;
  Line() << "dapiGetAzEl null -> " << dome->dapiGetAzEl(nullptr, &el);

  // The dialog runs while the link is still up, so its events can reach the scripted controller;
  // the link is ended after it.
  Line() << "initModalSettingsDialog -> " << dialog->initModalSettingsDialog();
  Line() << "execModalSettingsDialog -> " << dialog->execModalSettingsDialog();

  Line() << "terminateLink -> " << link->terminateLink();
  Line() << "isLinked -> " << link->isLinked();
  Line() << "dapiPark unlinked -> " << dome->dapiPark();
  Line() << "delete the driver";
  // Runs the plug-in's own destructor, so the library must still be loaded; it is in fact not
  // unloaded before the program ends. Services the driver deletes here log their lines before
  // "night over".
  delete dome;
  Line() << "night over";
  return 0;
}

}  // namespace

#if defined(_WIN32)
// The program's entry: no C runtime starts it, so the command line is split here.
extern "C" void mainCRTStartup() {
  const char* line = GetCommandLineA();
  bool quoted = false;
  // Skips the program's own name. Blanks inside quotes do not end it, so a path with spaces is
  // passed over whole.
  while (*line && (quoted || (*line != ' ' && *line != '\t'))) {
    if (*line == '"') quoted = !quoted;
    ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  char plugin[512];
  // All that follows is taken as one argument, with a quote at either end removed: "my dir\x.dll"
  // in quotes gives my dir\x.dll. At most 511 characters are kept.
  copy(plugin, sizeof plugin, *line == '"' ? line + 1 : line);
  const Size n = length(plugin);
  if (n && plugin[n - 1] == '"') plugin[n - 1] = '\0';
  // No runtime waits behind this entry to take a result, so the exit code is passed to the system
  // directly. Without an argument a default name is loaded.
  os::exit(night(plugin[0] ? plugin : "libOrvDome.dll"));
}
#else
// The "./" makes dlopen take the file from the current folder; a bare name would be looked for in
// the system's library paths.
int main(int argc, char** argv) { return night(argc > 1 ? argv[1] : "./libOrvDome.so"); }
#endif

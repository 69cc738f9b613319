/*
 * Runs the simulator's loop: it waits for the host, control clients, standard input or a wake-up,
 * moves the world on to the present, serves what arrived and sends the replies that are due. Host
 * bytes go through the framer to the protocol; answer then shapes the reply with the fault plan
 * and queues it in output_ with a due time, and flushOutput sends from the front. Control lines go
 * to core_.control instead and are answered at once. The loop holds the mutex in core_ while it
 * works, but not while it waits.
 */
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "text.h"

namespace orv::sim {

namespace {

// Longest wait when nothing happens, so the world still advances in small steps while no one talks
// to it.
constexpr int kIdlePollMs = 20;
constexpr std::size_t kMaxQueuedBytes = 64 * 1024;
constexpr std::size_t kMaxControlLine = 1024;
constexpr std::size_t kMaxControlClients = 8;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Carries on after partial writes. MSG_NOSIGNAL turns a closed socket into an error return instead
// of a SIGPIPE, which by default ends the process.
void writeAll(int fd, const std::string& text, bool socket) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = socket ? ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                       : ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a reader that went away or stopped reading loses its reply
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Server::Server(Core& core, Transport& transport, ControlSocket* control, Settings settings)
    : core_(core), transport_(transport), controlSocket_(control), settings_(std::move(settings)) {
  if (!settings_.clock) settings_.clock = steadySeconds;
  // Non-blocking at both ends: run can drain the pipe until it is empty, and stop cannot hang on a
  // full one.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  stdinOpen_ = settings_.controlStdin;
  stdinTerminal_ = stdinOpen_ && isatty(STDIN_FILENO) == 1;
}

// A job in the background of its terminal must not read it: the terminal's input belongs to
// the foreground job (the shell), and a read would stop the simulator (SIGTTIN) or fail.
bool Server::mayReadStdin() const {
  return !stdinTerminal_ || tcgetpgrp(STDIN_FILENO) == getpgrp();
}

Server::~Server() {
  for (LineChannel& client : controlClients_) close(client.in);
  close(wake_[0]);
  close(wake_[1]);
}

void Server::stop() {
  // Set before the byte is written, so the loop that wakes finds it. A write that fails on a full
  // pipe does not matter, as the bytes already there wake the poll.
  stopping_ = true;
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
}

void Server::log(const std::string& line) const {
  if (settings_.log) settings_.log(line);
}

void Server::run() {
  lastTick_ = settings_.clock();
  while (!stopping_) {
    std::vector<pollfd> fds;
    auto watch = [&fds](int fd, short events) {
      fds.push_back(pollfd{fd, events, 0});
      return fds.size() - 1;
    };
    // Must stay first, because fired(0) below stands for the wake pipe. SIZE_MAX marks a source
    // not watched this round, and fired answers false for it.
    watch(wake_[0], POLLIN);
    std::size_t stopAt = settings_.stopFd >= 0 ? watch(settings_.stopFd, POLLIN) : SIZE_MAX;
    std::size_t listenAt = SIZE_MAX;
    if (transport_.peerFd() < 0 && transport_.listenFd() >= 0) {
      listenAt = watch(transport_.listenFd(), POLLIN);
    }
    std::size_t peerAt = SIZE_MAX;
    if (transport_.peerFd() >= 0) {
      // POLLOUT is asked for only while output is blocked; a writable link would otherwise end
      // each wait at once.
      peerAt = watch(transport_.peerFd(), static_cast<short>(POLLIN | (blocked_ ? POLLOUT : 0)));
    }
    // Looked at again on every round, so commands are taken once the job is in the foreground.
    std::size_t stdinAt = stdinOpen_ && mayReadStdin() ? watch(STDIN_FILENO, POLLIN) : SIZE_MAX;
    std::size_t controlAt = controlSocket_ ? watch(controlSocket_->fd(), POLLIN) : SIZE_MAX;
    std::size_t clientsAt = fds.size();
    for (const LineChannel& client : controlClients_) watch(client.in, POLLIN);

    const timespec timeout = pollTimeout();
    int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      log(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    auto fired = [&fds, ready](std::size_t at) {
      return ready > 0 && at < fds.size() && fds[at].revents != 0;
    };

    // Taken after the wait, so other users of core_ get their turn while the loop sleeps.
    std::lock_guard<std::mutex> lock(core_.mutex);
    advanceWorld();
    if (fired(0)) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fired(stopAt)) break;
    if (fired(listenAt) && transport_.acceptPeer()) {
      framer_.reset();
      if (settings_.verbose) log("host connected");
    }
    if (fired(peerAt)) {
      if (fds[peerAt].revents & POLLOUT) blocked_ = false;
      readHost();
    }
    if (fired(stdinAt) && !readLines(stdin_)) {
      stdinOpen_ = false;
      if (settings_.verbose) log("standard input closed; still serving");
    }
    if (fired(controlAt)) {
      int client = controlSocket_->accept();
      if (client >= 0 && controlClients_.size() >= kMaxControlClients) {
        writeAll(client, "error too many control clients\n", true);
        close(client);
      } else if (client >= 0) {
        controlClients_.push_back(LineChannel{client, client, {}, false});
      }
    }
    // Backwards, so an erase leaves the indexes still to be visited matched to their poll entries.
    // A client accepted just above has an index beyond fds and waits for the next round.
    for (std::size_t i = controlClients_.size(); i-- > 0;) {
      if (!fired(clientsAt + i)) continue;
      if (!readLines(controlClients_[i])) {
        close(controlClients_[i].in);
        controlClients_.erase(controlClients_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    flushOutput();
  }
}

void Server::advanceWorld() {
  double now = settings_.clock();
  // A clock that steps back counts as no time. With a timeScale of 10, 20 ms here are 0.2 s in the
  // world.
  double elapsed = std::max(0.0, now - lastTick_);
  lastTick_ = now;
  core_.world.advance(elapsed * core_.timeScale);
}

void Server::dropHost() {
  if (settings_.verbose) log("host disconnected");
  transport_.dropPeer();
  framer_.reset();
  // Left in the queue, replies meant for the old host would reach the next one.
  output_.clear();
  queuedBytes_ = 0;
  blocked_ = false;
}

void Server::readHost() {
  char buffer[4096];
  for (;;) {
    long n = transport_.receive(buffer, sizeof buffer);
    if (n < 0) return dropHost();
    if (n == 0) return;
    for (const std::string& request : framer_.push(std::string_view(buffer, n))) answer(request);
  }
}

void Server::answer(const std::string& request) {
  std::optional<std::string> reply = core_.protocol.handle(request);
  if (!reply) {
    if (settings_.verbose) log("request " + printable(request) + "# -> no reply");
    return;
  }
  ReplyPlan plan = core_.faults.shape(*reply);
  // The reply was made before the reboot, and its chunks are still queued below.
  if (plan.reboot) core_.world.reboot();
  if (settings_.verbose) {
    std::string wire;
    for (const Chunk& chunk : plan.chunks) {
      if (!wire.empty()) wire += " | ";
      wire += printable(chunk.bytes);
    }
    std::string line = "request " + printable(request) + "# -> " + printable(*reply);
    if (plan.chunks.empty())
      line += " (silenced)";
    else if (plan.chunks.size() > 1 || plan.chunks[0].bytes != *reply)
      line += " sent as " + wire;
    if (plan.reboot) line += " (controller rebooted)";
    log(line);
  }
  // On a paced line the request's bytes (and its '#') took their time to arrive, and the
  // reply's bytes follow one another at the same rate.
  const double byteTime = settings_.byteSeconds;
  double now = settings_.clock();
  // With 1 ms a byte and 5 ms latency, the two bytes of "g#" put the start of the reply 7 ms from
  // now. lastDue_ keeps a reply from overtaking the one before it.
  double due = std::max(now + byteTime * static_cast<double>(request.size() + 1) +
                            settings_.latencySeconds,
                        lastDue_);
  for (Chunk& chunk : plan.chunks) {
    // Leaving the loop here means no later chunk follows a gap; chunks already queued still go
    // out.
    if (queuedBytes_ + chunk.bytes.size() > kMaxQueuedBytes) {
      log("host is not reading; reply dropped");
      break;
    }
    due += chunk.delayMs / 1000.0;
    queuedBytes_ += chunk.bytes.size();
    if (byteTime <= 0.0) {
      output_.push_back(Outgoing{due, std::move(chunk.bytes)});
      continue;
    }
    for (char byte : chunk.bytes) {
      due += byteTime;
      output_.push_back(Outgoing{due, std::string(1, byte)});
    }
  }
  lastDue_ = due;
}

void Server::flushOutput() {
  double now = settings_.clock();
  while (!output_.empty() && !blocked_ && output_.front().due <= now) {
    if (transport_.peerFd() < 0) {
      output_.clear();
      queuedBytes_ = 0;
      return;
    }
    Outgoing& next = output_.front();
    long n = transport_.send(next.bytes.data(), next.bytes.size());
    if (n < 0) return dropHost();
    auto written = static_cast<std::size_t>(n);
    queuedBytes_ -= written;
    if (written < next.bytes.size()) {
      next.bytes.erase(0, written);
      // The rest stays at the front until POLLOUT clears blocked_, so bytes keep their order. A
      // send that takes nothing ends up here too.
      blocked_ = true;
      return;
    }
    output_.pop_front();
  }
}

timespec Server::pollTimeout() const {
  double wait = kIdlePollMs / 1000.0;
  // An overdue reply gives a zero wait. While blocked, the due time is ignored, because POLLOUT
  // does the waking.
  if (!output_.empty() && !blocked_)
    wait = std::clamp(output_.front().due - settings_.clock(), 0.0, wait);
  // Microseconds, not milliseconds: a paced byte takes less than one.
  const auto micros = static_cast<long>(std::ceil(wait * 1e6));
  return timespec{micros / 1000000, (micros % 1000000) * 1000};
}

// Does a single read, since a second one could block on a descriptor that has no more to give.
// False means the channel is finished; text without a final newline is then not executed.
bool Server::readLines(LineChannel& channel) {
  char buffer[1024];
  ssize_t n = read(channel.in, buffer, sizeof buffer);
  bool socket = channel.in != STDIN_FILENO;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // Put in the background between the poll and the read: the terminal is read again later.
  if (n < 0 && errno == EIO && !socket && !mayReadStdin()) return true;
  if (n <= 0) return false;
  for (ssize_t i = 0; i < n; ++i) {
    char c = buffer[i];
    if (c != '\n') {
      if (channel.buffer.size() < kMaxControlLine) {
        channel.buffer += c;
      } else {
        // 1024 characters are kept; one more marks the line, which gets a single error at its
        // newline instead of being run cut short.
        channel.overflow = true;
      }
      continue;
    }
    std::string reply;
    if (!channel.overflow && channel.buffer.find_first_not_of(" \t\r") == std::string::npos) {
      channel.buffer.clear();
      continue;  // blank lines are not commands
    }
    if (channel.overflow) {
      reply = "error line too long";
    } else {
      Control::Result result = core_.control.execute(channel.buffer);
      reply = result.reply;
      // stop only raises a flag and wakes the loop, so this reply and the remaining lines in the
      // buffer are still handled.
      if (result.quit) stop();
    }
    channel.buffer.clear();
    channel.overflow = false;
    writeAll(channel.out, reply + "\n", socket);
  }
  return true;
}

}  // namespace orv::sim

// The command transport: one request, one reply, polled with a time-out.
#include <cstring>

#include "host_services.h"
#include "orv_dome.h"
#include "result_codes.h"

namespace {
constexpr std::size_t kReplyBufferSize = 256;
constexpr int kPollMs = 25;
}  // namespace

int COrvDome::domeCommand(std::string request, std::string& payload, char expectedReplyCode,
                          int timeoutMs) {
  if (!connected || !serialPort) return orv::kLinkClosed;

  serialPort->purgeTxRx();
  const std::uint64_t length = request.size();
  std::uint64_t written = 0;
  const int writeResult = serialPort->writeFile(request.data(), length, written);
  serialPort->flushTx();
  if (writeResult != 0) return writeResult;
  if (expectedReplyCode == 0) return orv::kOk;

  std::string reply;
  const int readResult = readResponse(reply, timeoutMs);
  if (readResult != 0) return readResult;
  if (reply.empty()) return orv::kBadReply;

  // The payload is handed over even when the reply code is wrong: some callers look at it.
  payload = reply.substr(1);
  return reply[0] == expectedReplyCode ? orv::kOk : orv::kBadReply;
}

int COrvDome::query(const std::string& request, std::string& payload) {
  return domeCommand(request, payload, request.empty() ? '\0' : request[0], kReplyTimeoutMs);
}

int COrvDome::command(const std::string& request) {
  std::string payload;
  return query(request, payload);
}

int COrvDome::readResponse(std::string& reply, int timeoutMs) {
  char buffer[kReplyBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  std::size_t received = 0;
  int idleMs = 0;
  int result = orv::kOk;

  reply.clear();
  for (;;) {
    int waiting = 0;
    serialPort->bytesWaitingRx(waiting);
    bool idle = waiting <= 0;
    if (!idle && received + static_cast<std::size_t>(waiting) > kReplyBufferSize) {
      result = orv::kReplyOverflow;
      break;
    }
    if (!idle) {
      std::uint64_t bytesRead = 0;
      const std::uint64_t readTimeout = timeoutMs < 0 ? 0 : static_cast<std::uint64_t>(timeoutMs);
      const int readResult = serialPort->readFile(
          buffer + received, static_cast<std::uint64_t>(waiting), bytesRead, readTimeout);
      if (readResult != 0) return readResult;
      // A service that claims more than was asked for is not trusted beyond the request.
      if (bytesRead > static_cast<std::uint64_t>(waiting)) bytesRead = waiting;
      received += static_cast<std::size_t>(bytesRead);
      // A read that brings nothing counts as an empty poll, so a service that keeps
      // announcing bytes it never delivers cannot hold the thread forever.
      idle = bytesRead == 0;
    }
    if (idle) {
      idleMs += kPollMs;
      if (idleMs >= timeoutMs) {
        result = orv::kTimeout;
        break;
      }
      orv::clock().sleepMs(kPollMs);
      continue;
    }
    idleMs = 0;
    if (received == kReplyBufferSize) break;
    if (received > 0 && buffer[received - 1] == '#') break;
  }

  if (received == 0) return orv::kTimeout;
  // Drop the last byte (the terminator on a normal end); stop at the first NUL byte.
  const std::size_t kept = received - 1;
  reply.assign(buffer, strnlen(buffer, kept));
  return result;
}

int COrvDome::parseFields(std::string text, std::vector<std::string>& fields, char separator) {
  fields.clear();
  if (text.empty()) return orv::kCommandFailed;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      if (start < text.size()) fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return fields.empty() ? orv::kCommandFailed : orv::kOk;
}

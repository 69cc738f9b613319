// The HTTP service as a service that stays up: what one client may hold (memory, time,
// connections, workers), kept-open and pipelined connections, the Host and Origin rule on
// every path, and the error number of a controller that falls silent. All traffic goes to
// the loopback interface; every slow or flooding client is bounded in count and time.
#include <netinet/tcp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "alpaca_fixture.h"
#include "ascom_errors.h"
#include "host_rule.h"

namespace orv::alpaca::test {
namespace {

std::string request(const std::string& method, const std::string& path,
                    const std::string& body = {}, const std::string& headers = {}) {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
  if (method == "PUT" || !body.empty())
    text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

std::string bodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST_F(AlpacaTest, OversizedBodiesAndHeadsAreRefusedWithWords) {
  struct Case {
    const char* why;
    std::string bytes;
    int status;
    const char* words;
  };
  const std::string head = "PUT /api/v1/dome/0/abortslew HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::string manyHeaders;
  for (int i = 0; i < 100; ++i)
    manyHeaders += "X-Filler-" + std::to_string(i) + ": " + std::string(200, 'a') + "\r\n";
  const Case cases[] = {
      // Only the head is sent: the answer must not wait for 256 MiB.
      {"a 256 MiB body announced",
       head + "Content-Type: application/octet-stream\r\nContent-Length: 268435456\r\n\r\n", 413,
       "at most 65536"},
      {"a body one byte over 64 KiB",
       head + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 65537\r\n\r\n" +
           std::string(65537, 'x'),
       413, "at most 65536"},
      {"20 kB of header lines", head + manyHeaders + "\r\n", 431, "more than 16384 bytes"},
      {"a chunked body", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411,
       "Content-Length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RawConnection raw(served->server->port());
    ASSERT_TRUE(raw.open());
    raw.send(c.bytes);
    const std::string answer = raw.readAnswer(10);
    EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
    EXPECT_NE(bodyOf(answer).find(c.words), std::string::npos) << bodyOf(answer);
    EXPECT_TRUE(raw.closedByServer(10)) << "the connection ends after the refusal";
  }
  // A form is capped lower, with words too; one within the cap is still a request.
  const Answer tooBig = put("connected", "Connected=False&Pad=" + std::string(9000, 'p'));
  EXPECT_EQ(tooBig.status, 413);
  EXPECT_NE(tooBig.body.find("more than 8192 bytes"), std::string::npos) << tooBig.body;
  const Answer big = put("connected", "Connected=False&Pad=" + std::string(8000, 'p'));
  EXPECT_EQ(big.status, 200) << big.body;
  EXPECT_EQ(get("connected").status, 200);
}

// Slow clients: 20 connections that drip, every 200 ms, a header line (half of them) or a
// byte of the body (the other half). A slew is under way; the stop must still get through
// at once, and each dripping request is cut off with 408 at the whole-request deadline.
TEST_F(AlpacaTest, DrippingClientsHoldNeitherTheStopNorTheServer) {
  simulator.setTimeScale(1);
  connect();
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=170").error(), 0);
  ASSERT_TRUE(waitFor([this] { return simulator.state().moving; }));

  constexpr int kSlow = 20;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(served->server->port()));
    ASSERT_TRUE(slow.back()->open());
    slow.back()->send(i % 2 ? "GET /api/v1/dome/0/azimuth HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            : "PUT /api/v1/dome/0/commandblind HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Length: 400\r\n\r\n");
  }
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    // Bounded: at most 9 s, far past the 5 s deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(9);
    for (int line = 0; dripping && std::chrono::steady_clock::now() < end; ++line) {
      for (std::size_t i = 0; i < slow.size(); ++i)
        slow[i]->send(i % 2 ? "X-Drip-" + std::to_string(line) + ": 1\r\n" : std::string("C"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  auto stopper = served->client();
  stopper->set_read_timeout(3, 0);  // far beyond what a stop takes
  const Answer stopped = toAnswer(
      stopper->Put("/api/v1/dome/0/abortslew", "ClientID=1", "application/x-www-form-urlencoded"));
  EXPECT_EQ(stopped.status, 200) << "the stop got no answer behind the slow clients";
  EXPECT_EQ(stopped.error(), 0) << stopped.body;
  EXPECT_TRUE(waitFor([this] { return !simulator.state().moving; }, 10));

  int cutOff = 0;
  for (auto& c : slow) {
    const std::string answer = c->readAnswer(12);
    if (statusOf(answer) == 408) ++cutOff;
  }
  dripping = false;
  drip.join();
  EXPECT_EQ(cutOff, kSlow) << "each dripping request ends at the deadline";
  EXPECT_EQ(get("slewing").value(), false);
}

// Every Alpaca client keeps its connection and polls on it. Forty of them at once each get
// their first answer while the others keep polling.
TEST_F(AlpacaTest, EveryKeptOpenClientIsAnswered) {
  connect();
  constexpr int kClients = 40;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      auto client = served->client();
      client->set_keep_alive(true);
      client->set_read_timeout(8, 0);
      bool first = true;
      // Bounded: a client polls until all have an answer, or for 8 s.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      while (answered < kClients && std::chrono::steady_clock::now() < end) {
        const Answer a = toAnswer(client->Get("/api/v1/dome/0/azimuth"));
        if (a.status != 200 || a.error() != 0) {
          ++wrong;
          return;
        }
        if (first) ++answered;
        first = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, kClients);
  EXPECT_EQ(wrong, 0);
}

// One computer may hold 256 connections: the next is refused at once with words, while
// another computer is still served.
TEST_F(AlpacaTest, ConnectionsBeyondAPeersShareAreRefusedAtOnce) {
  const int servedPort = served->server->port();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 256; ++i) {
    held.push_back(std::make_unique<RawConnection>(servedPort, "127.0.0.1"));
    ASSERT_TRUE(held.back()->open());
  }
  // Each one is served (the last one too), so all are counted by now.
  for (auto* c : {held.front().get(), held.back().get()}) {
    c->send(request("GET", "/api/v1/dome/0/connected"));
    EXPECT_EQ(statusOf(c->readAnswer()), 200);
  }
  RawConnection extra(servedPort, "127.0.0.1");
  ASSERT_TRUE(extra.open());
  const std::string refused = extra.readAnswer();  // without asking: the refusal comes at once
  EXPECT_EQ(statusOf(refused), 503) << refused;
  EXPECT_NE(bodyOf(refused).find("256 connections"), std::string::npos) << refused;
  EXPECT_TRUE(extra.closedByServer());

  RawConnection other(servedPort, "127.0.0.2");
  ASSERT_TRUE(other.open());
  other.send(request("GET", "/api/v1/dome/0/connected"));
  EXPECT_EQ(statusOf(other.readAnswer()), 200);

  held.clear();  // and once they are gone, this computer is served again
  EXPECT_TRUE(waitFor([&] {
    RawConnection again(servedPort, "127.0.0.1");
    again.send(request("GET", "/api/v1/dome/0/connected"));
    return statusOf(again.readAnswer(5)) == 200;
  }));
}

// The server's end of a connection, found among this process's descriptors by its peer.
int serverSocketFor(int clientFd) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  ::getsockname(clientFd, reinterpret_cast<sockaddr*>(&mine), &length);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    if (fd == clientFd || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      continue;
    if (peer.sin_family == AF_INET && peer.sin_port == mine.sin_port &&
        peer.sin_addr.s_addr == mine.sin_addr.s_addr)
      return fd;
  }
  return -1;
}

// Without TCP_NODELAY a kept-open client waits for its delayed ACK on every answer.
TEST_F(AlpacaTest, EveryConnectionSendsWithoutDelay) {
  RawConnection raw(served->server->port());
  ASSERT_TRUE(raw.open());
  raw.send(request("GET", "/api/v1/dome/0/connected"));
  ASSERT_EQ(statusOf(raw.readAnswer()), 200);  // accepted and served by now
  const int server = serverSocketFor(raw.fd());
  ASSERT_GE(server, 0) << "the server's end of the connection";
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);
}

// 3000 requests written on one connection without waiting: 3000 answers, in order.
TEST_F(AlpacaTest, PipelinedRequestsAreAllAnsweredInOrder) {
  constexpr int kRequests = 3000;
  RawConnection raw(served->server->port());
  ASSERT_TRUE(raw.open());
  std::thread writer([&] {
    std::string all;
    for (int i = 1; i <= kRequests; ++i)
      all += request("GET", "/api/v1/dome/0/connected?ClientTransactionID=" + std::to_string(i));
    raw.send(all);
  });
  std::string got;
  int answers = 0;
  int outOfOrder = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answers < kRequests && std::chrono::steady_clock::now() < deadline) {
    got = raw.readUntil(
        [](const std::string& bytes) { return RawConnection::answerLength(bytes) > 0; }, 5);
    const std::size_t length = RawConnection::answerLength(got);
    if (length == 0) break;
    const json body = json::parse(bodyOf(got.substr(0, length)), nullptr, false);
    ++answers;
    if (!body.is_object() || body.value("ClientTransactionID", 0) != answers) ++outOfOrder;
    // The connection's buffer is the test's own: take the answer off it.
    raw.consume(length);
  }
  writer.join();
  EXPECT_EQ(answers, kRequests);
  EXPECT_EQ(outOfOrder, 0);
}

TEST_F(AlpacaTest, ForeignHostsAndOriginsAreRefusedOnEveryPath) {
  connect();
  const std::string servedPort = std::to_string(served->server->port());
  char own[256] = {};
  ::gethostname(own, sizeof own - 1);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"PUT", "/api/v1/dome/0/openshutter", "ClientID=1",
       "Host: evil.example:" + servedPort + "\r\n", 403},
      {"PUT", "/api/v1/dome/0/slewtoazimuth", "Azimuth=42",
       "Host: evil.example:" + servedPort + "\r\n", 403},
      {"GET", "/api/v1/dome/0/azimuth", "", "Host: evil.example\r\n", 403},
      {"GET", "/management/v1/configureddevices", "", "Host: evil.example\r\n", 403},
      // A loopback server is no server of the network: an outside address is no name of it.
      {"GET", "/api/v1/dome/0/azimuth", "", "Host: 192.168.1.20:" + servedPort + "\r\n", 403},
      {"PUT", "/api/v1/dome/0/slewtoazimuth", "Azimuth=42",
       "Host: 127.0.0.1:" + servedPort + "\r\nOrigin: http://evil.example\r\n", 403},
      {"PUT", "/api/v1/dome/0/slewtoazimuth", "Azimuth=42",
       "Host: 127.0.0.1:" + servedPort + "\r\nOrigin: null\r\n", 403},
      {"GET", "/api/v1/dome/0/azimuth", "", "Host: localhost:" + servedPort + "\r\n", 200},
      {"GET", "/api/v1/dome/0/azimuth", "", "Host: 127.0.0.1\r\n", 200},
      {"GET", "/api/v1/dome/0/azimuth", "", "Host: [::1]:" + servedPort + "\r\n", 200},
      {"GET", "/api/v1/dome/0/azimuth", "", "Host: " + std::string(own) + ":" + servedPort + "\r\n",
       200},
      {"GET", "/api/v1/dome/0/azimuth", "", "Host: 127.0.0.1\r\nHost: evil.example\r\n", 400},
      {"PUT", "/api/v1/dome/0/synctoazimuth", "Azimuth=180",
       "Host: 127.0.0.1:" + servedPort + "\r\nOrigin: http://127.0.0.1:" + servedPort + "\r\n",
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.headers);
    RawConnection raw(served->server->port());
    ASSERT_TRUE(raw.open());
    std::string text = std::string(c.method) + " " + c.path + " HTTP/1.1\r\n" + c.headers;
    if (!c.body.empty())
      text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
              std::to_string(c.body.size()) + "\r\n";
    raw.send(text + "\r\n" + c.body);
    const std::string answer = raw.readAnswer();
    EXPECT_EQ(statusOf(answer), c.status) << answer;
    if (c.status == 403) {
      EXPECT_NE(bodyOf(answer).find("Refused: "), std::string::npos);
    }
  }
  EXPECT_FALSE(simulator.state().moving) << "no refused request moved the dome";
  EXPECT_EQ(get("shutterstatus").value(), 1) << "still closed";
}

TEST(HostRule, AServerOnTheNetworkAlsoAnswersItsAddresses) {
  const HostRule network(false, "domepi");
  const HostRule loopback(true, "domepi");
  struct Case {
    const char* host;
    bool onNetwork;
    bool onLoopback;
  };
  const Case cases[] = {
      {"192.168.1.20:11111", true, false},
      {"127.0.0.1:11111", true, true},
      {"[::1]:11111", true, true},
      {"localhost", true, true},
      {"DomePi.local:11111", true, true},
      {"evil.example:11111", false, false},
      {"127.0.0.1.evil.example", false, false},
  };
  for (const Case& c : cases) {
    const std::string host = c.host;
    EXPECT_EQ(network.refusal("GET", &host, nullptr).empty(), c.onNetwork) << c.host;
    EXPECT_EQ(loopback.refusal("GET", &host, nullptr).empty(), c.onLoopback) << c.host;
  }
}

// A controller that falls silent while the dome turns failed, not the motion.
TEST_F(AlpacaTest, AControllerSilentDuringASlewIsAControllerFailure) {
  simulator.setTimeScale(1);
  connect();
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=170").error(), 0);
  ASSERT_TRUE(waitFor([this] { return simulator.state().moving; }));
  ASSERT_TRUE(simulator.setFault("silence", "1"));
  Answer slewing;
  ASSERT_TRUE(waitFor(
      [&] {
        slewing = get("slewing");
        return slewing.status == 200 && slewing.error() != 0;
      },
      60));
  // The slew's poll fails as the controller's fault, unless the rain reading beside it has
  // already met the silence and the link watch found the link lost: then the dome is not
  // connected, and says why.
  if (slewing.error() != kNotConnected) {
    EXPECT_EQ(slewing.error(), kControllerFailed) << slewing.body;
  }
  EXPECT_NE(slewing.message().find("no reply"), std::string::npos) << slewing.message();
  ASSERT_TRUE(simulator.setFault("silence", "0"));
}

// The README's table of error numbers is the code's: each row one number (and ASCOM's name
// for it), none missing, none made up.
TEST(AscomErrors, TheReadmeTableIsTheCodesTable) {
  std::ifstream readme(ORVDOME_ALPACA_README);
  ASSERT_TRUE(readme) << ORVDOME_ALPACA_README;
  std::map<int, std::string> documented;
  std::string line;
  while (std::getline(readme, line)) {
    if (line.rfind("| 0x", 0) != 0) continue;
    const std::string cell = line.substr(2, line.find(" |", 2) - 2);
    const std::size_t space = cell.find(' ');
    const int number = std::stoi(cell.substr(0, space), nullptr, 16);
    EXPECT_EQ(documented.count(number), 0u) << "listed twice: " << line;
    documented[number] = space == std::string::npos ? "" : cell.substr(space + 1);
  }
  std::map<int, std::string> coded;
  for (const AscomError& e : kAscomErrors) coded[e.number] = e.name;
  EXPECT_EQ(documented, coded);
}

}  // namespace
}  // namespace orv::alpaca::test

// The management API, the dome's UniqueID across restarts, and discovery over UDP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "alpaca_fixture.h"
#include "discovery.h"
#include "server_identity.h"

namespace orv::alpaca::test {
namespace {

// Each comparison is against a whole JSON value, so an extra field or a second listed device fails
// the test as surely as a missing one.
TEST_F(AlpacaTest, ManagementDescribesTheServerAndItsOneDome) {
  const Answer versions = toAnswer(http->Get("/management/apiversions?ClientTransactionID=9"));
  ASSERT_EQ(versions.status, 200);
  EXPECT_EQ(versions.value(), json::array({1}));
  EXPECT_EQ(versions.data.at("ClientTransactionID"), 9);

  const Answer description = toAnswer(http->Get("/management/v1/description"));
  EXPECT_EQ(description.value(), (json{{"ServerName", "orvdome-alpaca"},
                                       {"Manufacturer", "Orv-Dome"},
                                       {"ManufacturerVersion", "1.26"},
                                       {"Location", ""}}));

  const Answer devices = toAnswer(http->Get("/management/v1/configureddevices"));
  EXPECT_EQ(devices.value(), json::array({{{"DeviceName", "Orv-Dome"},
                                           {"DeviceType", "Dome"},
                                           {"DeviceNumber", 0},
                                           {"UniqueID", "6f0c8b4e-1d2a-4c3b-9e8f-0a1b2c3d4e5f"}}}));
  // The version list above holds only 1, so the same member under v2 is an unknown path.
  EXPECT_EQ(toAnswer(http->Get("/management/v2/description")).status, 404);
}

TEST_F(AlpacaTest, TheUniqueIdIsMadeOnceAndKept) {
  // The first call may have to make the ID; the later one, on a device opened anew, must find it.
  const auto [first, kept] = serverUniqueId(*served->device);
  ASSERT_TRUE(kept.ok()) << kept.words;
  // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
  EXPECT_TRUE(std::regex_match(
      first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first;
  // This replaces the served device, so the next line reaches it through `served` again and keeps
  // no reference to the old one.
  serveAgain(port);
  EXPECT_EQ(serverUniqueId(*served->device).value, first);
  EXPECT_NE(host::test::readFileText(folder.file("settings.ini")).find("UniqueID=" + first),
            std::string::npos);
  // Two draws differ, so the equal IDs above come from keeping the first, not from a generator
  // that repeats itself.
  EXPECT_NE(randomUuid(), randomUuid());
}

// A client socket that is never bound explicitly: the first send gives it a port of its own, and
// answers come back there. It owns its descriptor, so a copy would close it twice.
class Udp {
 public:
  Udp() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Udp() { ::close(fd_); }
  void send(int port, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram within `ms`, or nothing.
  std::optional<std::string> receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out (0) and a failed poll (-1) both count as nothing received.
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    // An empty datagram gives an empty string, not nullopt; one beyond 512 bytes is cut to the
    // buffer.
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
};

TEST(Discovery, AnswersTheQuestionWithTheHttpPortAndIgnoresTheRest) {
  DiscoveryResponder responder(4321);
  // Port 0 lets the system pick a free one, which port() then reports; 4321 is only the number to
  // announce, and the test opens nothing there.
  const host::Result started = responder.start("127.0.0.1", 0);
  ASSERT_TRUE(started.ok()) << started.words;
  Udp client;
  // The wrong questions go first, so an answer to either would show up as a second datagram in the
  // 300 ms wait below.
  client.send(responder.port(), "hello");
  client.send(responder.port(), "alpacadiscovery");  // one byte short
  client.send(responder.port(), "alpacadiscovery1");
  const std::optional<std::string> answer = client.receive(5000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(*answer), (json{{"AlpacaPort", 4321}}));
  EXPECT_FALSE(client.receive(300)) << "one answer, to the question only";

  // Another server on the same computer may share the port.
  DiscoveryResponder second(4322);
  // The first responder is still listening here, so this start succeeds only if both sockets can
  // hold the port together.
  const host::Result shared = second.start("127.0.0.1", responder.port());
  EXPECT_TRUE(shared.ok()) << shared.words;
}

TEST(Discovery, RefusesAnAddressThatIsNotIpv4) {
  DiscoveryResponder responder(4321);
  // A well-formed IPv6 loopback address, so the refusal is about the address family and not about
  // bad spelling.
  const host::Result started = responder.start("::1", 0);
  EXPECT_EQ(started.code, host::kHostFailure);
  EXPECT_EQ(started.words, "discovery needs an IPv4 address to listen on, not '::1'");
}

}  // namespace
}  // namespace orv::alpaca::test

// The connection front alone, with a handler of the test's own: its lanes (a stop is
// answered while every API worker is held), its caps overall and per peer, and its idle
// time-out, with limits small enough to reach.
#include "http_front.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "alpaca_fixture.h"

namespace orv::alpaca::test {
namespace {

std::string answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ask(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A front on a free loopback port; requests for /hold wait until release().
class FrontFixture {
 public:
  explicit FrontFixture(FrontLimits limits)
      : front_(
            limits,
            [](const FramedRequest& r) {
              return r.target.rfind("/stop", 0) == 0 ? Lane::Stop : Lane::Api;
            },
            [this](const FramedRequest& r, bool&) {
              if (r.target == "/hold") {
                std::unique_lock<std::mutex> lock(mutex_);
                ++held_;
                changed_.notify_all();
                // Bounded: the test releases long before.
                changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
              }
              return answer(r.target + " from " + r.peerAddress);
            }) {
    if (const host::Result bound = front_.bind("127.0.0.1", 0); !bound.ok())
      ADD_FAILURE() << bound.words;
    thread_ = std::thread([this] { front_.run(); });
  }
  ~FrontFixture() {
    release();
    front_.stop();
    thread_.join();
  }
  int port() const { return front_.port(); }
  bool waitHeld(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
  HttpFront front_;
  std::thread thread_;
};

TEST(HttpFront, AStopIsAnsweredWhileEveryOtherWorkerIsHeld) {
  FrontLimits limits;
  limits.apiWorkers = 2;
  FrontFixture fixture(limits);
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < 3; ++i) {  // two held by the workers, one queued behind them
    holders.push_back(std::make_unique<RawConnection>(fixture.port()));
    holders.back()->send(ask("/hold"));
  }
  ASSERT_TRUE(fixture.waitHeld(2));
  RawConnection stop(fixture.port());
  stop.send(ask("/stop"));
  const std::string stopped = stop.readAnswer(10);
  EXPECT_EQ(statusOf(stopped), 200) << stopped;
  RawConnection other(fixture.port());
  other.send(ask("/azimuth"));
  EXPECT_EQ(other.readAnswer(0.3), "") << "an API request waits for a worker";
  fixture.release();
  EXPECT_EQ(statusOf(other.readAnswer(10)), 200);
  for (auto& h : holders) EXPECT_EQ(statusOf(h->readAnswer(10)), 200);
}

TEST(HttpFront, ConnectionsAreCappedPerPeerAndOverall) {
  FrontLimits limits;
  limits.maxConnections = 3;
  limits.maxPerPeer = 2;
  FrontFixture fixture(limits);
  struct Case {
    const char* from;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.1", true},  {"127.0.0.1", true},
      {"127.0.0.1", false},                        // the third from one computer
      {"127.0.0.2", true},  {"127.0.0.3", false},  // the fourth in all
  };
  std::vector<std::unique_ptr<RawConnection>> open;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    open.push_back(std::make_unique<RawConnection>(fixture.port(), c.from));
    ASSERT_TRUE(open.back()->open());
    open.back()->send(ask("/azimuth"));
    const std::string got = open.back()->readAnswer(10);
    EXPECT_EQ(statusOf(got), c.served ? 200 : 503) << got;
    if (c.served) {
      EXPECT_NE(got.find(std::string("from ") + c.from), std::string::npos) << got;
    }
  }
}

TEST(HttpFront, AnIdleConnectionIsClosedAndABusyOneKept) {
  FrontLimits limits;
  limits.idleTimeout = std::chrono::milliseconds(300);
  FrontFixture fixture(limits);
  RawConnection idle(fixture.port());
  idle.send(ask("/azimuth"));
  ASSERT_EQ(statusOf(idle.readAnswer()), 200);
  RawConnection busy(fixture.port());
  // A request every 100 ms keeps it open well past the idle time-out.
  for (int i = 0; i < 8; ++i) {
    busy.send(ask("/azimuth"));
    const std::string got = busy.readAnswer();
    ASSERT_EQ(statusOf(got), 200) << "request " << i;
    busy.consume(RawConnection::answerLength(got));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(idle.closedByServer(10));
}

// A second front on a port a front listens on does not start (on the same address, or on
// every address): it says the address is in use, and the first goes on answering.
TEST(HttpFront, ASecondFrontOnAPortInUseFailsWithWords) {
  FrontFixture first(FrontLimits{});
  const std::string port = std::to_string(first.port());
  for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    HttpFront second(
        FrontLimits{}, [](const FramedRequest&) { return Lane::Api; },
        [](const FramedRequest&, bool&) { return answer("second"); });
    const host::Result bound = second.bind(host, first.port());
    EXPECT_FALSE(bound.ok());
    EXPECT_EQ(bound.words,
              std::string("the address ") + host + ":" + port +
                  " is in use: another program (another orvdome-alpaca?) serves there; "
                  "give another with --http HOST:PORT");
  }
  RawConnection client(first.port());
  client.send(ask("/azimuth"));
  EXPECT_EQ(statusOf(client.readAnswer()), 200);
}

}  // namespace
}  // namespace orv::alpaca::test

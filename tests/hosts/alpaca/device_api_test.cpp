// The dome's Alpaca device API through real HTTP against the real plug-in and the simulator:
// the answers' form, the parameters, the refusals and every member.
#include <atomic>
#include <cmath>
#include <set>
#include <vector>

#include "alpaca_fixture.h"
#include "ascom_errors.h"
#include "link_claim.h"

namespace orv::alpaca::test {
namespace {

// No test step has linked the dome here, so these answers can't depend on the controller.
// cansetshutter is left out of the table: it is tested after linking, because it reads false when
// the controller has no shutter unit.
TEST_F(AlpacaTest, CommonMembersAnswerBeforeAnyLink) {
  struct Case {
    const char* member;
    json value;
  };
  // Values are compared as JSON, so the kind counts: driverversion must be the text "1.26",
  // interfaceversion a number, and supportedactions an empty array, not null.
  const Case cases[] = {
      {"connected", false},
      {"connecting", false},
      {"name", "Orv-Dome"},
      {"description", "Orv-Dome Dome Controller"},
      {"driverversion", "1.26"},
      {"interfaceversion", 3},
      {"supportedactions", json::array()},
      {"canfindhome", true},
      {"canpark", true},
      {"cansetaltitude", false},
      {"cansetazimuth", true},
      {"cansetpark", false},
      {"canslave", false},
      {"cansyncazimuth", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const Answer a = get(c.member);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.error(), 0) << a.body;
    EXPECT_EQ(a.value(), c.value);
  }
  const Answer info = get("driverinfo");
  EXPECT_EQ(info.value(),
            "Orv-Dome Dome Controller X2 plugin by Tarmelin, served over ASCOM Alpaca by "
            "orvdome-alpaca 1.26");
}

TEST_F(AlpacaTest, TransactionIdsAreEchoedAndServerIdsIncrease) {
  struct Case {
    const char* sent;
    std::uint32_t echoed;
  };
  // 4294967295 is the largest value that fits 32 bits and must come back unchanged. A sign is not
  // wrapped round: -3 taken as unsigned would echo 4294967293, but 0 is expected, the same as when
  // no id was sent.
  const Case cases[] = {
      {"ClientTransactionID=17", 17},
      {"clienttransactionid=18", 18},  // GET names in any case
      {"CLIENTTRANSACTIONID=4294967295", 4294967295u},
      {"ClientTransactionID=4294967296", 0},  // beyond 32 bits: counts as none
      {"ClientTransactionID=-3", 0},
      {"ClientTransactionID=abc", 0},
      {"ClientID=5", 0},
  };
  // Starting from 0 means that the first server id must be at least 1. Each later GET must beat
  // the one before it, and the PUT below must beat the last GET, so reads and writes have to draw
  // on one rising sequence.
  std::uint64_t last = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    const Answer a = get("name", c.sent);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.data.at("ClientTransactionID"), c.echoed);
    const std::uint64_t server = a.data.at("ServerTransactionID");
    EXPECT_GT(server, last);
    last = server;
  }
  // PUT takes its keys from the body, exactly as written.
  const Answer exact = put("disconnect", "ClientID=1&ClientTransactionID=77");
  EXPECT_EQ(exact.data.at("ClientTransactionID"), 77);
  EXPECT_GT(exact.data.at("ServerTransactionID").get<std::uint64_t>(), last);
  const Answer lower = put("disconnect", "ClientID=1&clienttransactionid=78");
  EXPECT_EQ(lower.data.at("ClientTransactionID"), 0);
}

// Connected=False on a dome that was never linked succeeds without a controller, which makes it a
// handy write to look at. The Value key has to be absent: a null Value would still satisfy
// contains() and fail the test.
TEST_F(AlpacaTest, MethodsAndWritesCarryNoValue) {
  const Answer a = put("connected", "Connected=False");
  ASSERT_EQ(a.status, 200);
  EXPECT_FALSE(a.data.contains("Value")) << a.body;
  EXPECT_EQ(a.data.at("ErrorMessage"), "");
}

// Goes through the raw HTTP client instead of get() and put(), because the cases vary the API
// version, device type and device number too, and the refusals are plain text without the JSON
// fields that Answer reads.
TEST_F(AlpacaTest, MalformedRequestsAreBadRequests) {
  struct Case {
    bool put;
    const char* path;
    const char* body;
    int status;
  };
  // An unknown version, device type or member gives 404; a known member with a wrong device
  // number, verb or parameter gives 400. Nothing is linked, so parameters must be checked before
  // the link: Azimuth=abc is a 400 here, while Azimuth=10 on an unlinked dome is answered with
  // NotConnected. 12abc shows that the whole text must be a number, not just its start.
  const Case cases[] = {
      {true, "/api/v1/dome/0/connected", "connected=True", 400},  // PUT keys are exact
      {true, "/api/v1/dome/0/connected", "Connected=yes", 400},
      {true, "/api/v1/dome/0/connected", "", 400},
      {true, "/api/v1/dome/0/slewtoazimuth", "Azimuth=abc", 400},
      {true, "/api/v1/dome/0/slewtoazimuth", "Azimuth=12abc", 400},
      {true, "/api/v1/dome/0/slewtoazimuth", "Azimuth=", 400},
      {true, "/api/v1/dome/0/slewtoazimuth", "azimuth=12", 400},
      {true, "/api/v1/dome/0/synctoazimuth", "ClientID=1", 400},
      {true, "/api/v1/dome/0/slewtoaltitude", "Altitude=high", 400},
      {true, "/api/v1/dome/0/slaved", "Slaved=maybe", 400},
      {true, "/api/v1/dome/0/action", "Action=x", 400},  // Parameters missing
      {false, "/api/v1/dome/1/connected", "", 400},      // there is one dome, number 0
      {false, "/api/v1/dome/x/connected", "", 400},
      {false, "/api/v1/dome/0/slewtoazimuth", "", 400},     // a method read with GET
      {true, "/api/v1/dome/0/azimuth", "ClientID=1", 400},  // a property written
      {false, "/api/v1/dome/0/nosuchmember", "", 404},
      {false, "/api/v1/dome/0/Connected", "", 404},  // member names are lower case
      {false, "/api/v1/camera/0/connected", "", 404},
      {false, "/api/v2/dome/0/connected", "", 404},
      {false, "/nothing/here", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const httplib::Result result =
        c.put ? http->Put(c.path, c.body, "application/x-www-form-urlencoded") : http->Get(c.path);
    // The result is empty when no HTTP response came back, and the lines below dereference it, so
    // the test has to stop here in that case.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_FALSE(result->body.empty()) << "a reason in words";
    // rfind with position 0 looks only at the start of the text, so this is a prefix test that
    // still accepts a charset after text/plain. Other tests check messages in the same way.
    EXPECT_EQ(result->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
  }
}

// A device error travels inside a normal HTTP 200 answer, as a number and a message. The link is
// checked before the ability: altitude answers NotConnected here but NotImplemented once the dome
// is linked, and Slaved=False, which is later accepted, is refused too.
TEST_F(AlpacaTest, DeviceMembersRefuseUntilConnected) {
  for (const char* member : {"athome", "atpark", "azimuth", "shutterstatus", "slewing", "slaved",
                             "devicestate", "altitude"}) {
    SCOPED_TRACE(member);
    const Answer a = get(member);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.error(), kNotConnected);
    EXPECT_FALSE(a.message().empty());
  }
  // The bodies are well formed on purpose. A missing or unreadable parameter would be turned away
  // with a 400 before the link is looked at.
  for (const auto& [member, body] :
       std::vector<std::pair<const char*, const char*>>{{"abortslew", ""},
                                                        {"openshutter", ""},
                                                        {"closeshutter", ""},
                                                        {"findhome", ""},
                                                        {"park", ""},
                                                        {"slewtoazimuth", "Azimuth=10"},
                                                        {"synctoazimuth", "Azimuth=10"},
                                                        {"slaved", "Slaved=False"}}) {
    SCOPED_TRACE(member);
    const Answer a = put(member, body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.error(), kNotConnected);
  }
}

// The dome must be linked first, otherwise each of these would answer NotConnected and hide the
// error under test.
TEST_F(AlpacaTest, WhatTheControllerCannotDoIsNotImplemented) {
  connect();
  struct Case {
    bool put;
    const char* member;
    const char* body;
    int error;
  };
  // Slaving can be switched off but not on, so the same member gives 0 or NotImplemented depending
  // on the value. The lower-case false is accepted, although parameter names in a PUT must match
  // exactly. An unknown action has its own error number, and its Parameters key may be empty as
  // long as it is present.
  const Case cases[] = {
      {false, "altitude", "", kNotImplemented},
      {true, "slewtoaltitude", "Altitude=30", kNotImplemented},
      {true, "setpark", "", kNotImplemented},
      {true, "slaved", "Slaved=True", kNotImplemented},
      {true, "slaved", "Slaved=false", 0},
      {true, "commandblind", "Command=x&Raw=True", kNotImplemented},
      {true, "commandbool", "Command=x&Raw=True", kNotImplemented},
      {true, "commandstring", "Command=x&Raw=True", kNotImplemented},
      {true, "action", "Action=Dance&Parameters=", kActionNotImplemented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const Answer a = c.put ? put(c.member, c.body) : get(c.member);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.error(), c.error) << a.body;
  }
  EXPECT_EQ(get("slaved").value(), false);
}

TEST_F(AlpacaTest, AzimuthsOutOfRangeAreRefusedAndNothingIsSent) {
  const std::string trace = folder.file("line.trace");
  // The server is started again to record the line to a trace file, so the link has to be made
  // after this call.
  serveAgain(port, trace);
  connect();
  const double before = simulator.state().az;
  // These are read as numbers and then refused by range, so they get HTTP 200 with InvalidValue
  // and not the 400 that abc gets. -0.01 and 360.01 sit just outside the two ends; 360 itself is
  // allowed.
  for (const char* azimuth : {"-10", "370", "NaN", "nan", "inf", "-0.01", "360.01", "1e400"}) {
    for (const char* member : {"slewtoazimuth", "synctoazimuth"}) {
      SCOPED_TRACE(std::string(member) + " " + azimuth);
      const Answer a = put(member, std::string("Azimuth=") + azimuth);
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(a.error(), kInvalidValue);
      EXPECT_EQ(a.message(), "the azimuth must be a number from 0 to 360");
    }
  }
  // The answers alone can't prove that nothing went out, so the recorded line is searched for a
  // sent g followed by a minus or a 3, as -10, -0.01, 370 or 360.01 would begin, and for any sent
  // text beginning with s.
  const std::string line = host::test::readFileText(trace);
  EXPECT_EQ(line.find("TX \"g-"), std::string::npos);
  EXPECT_EQ(line.find("TX \"g3"), std::string::npos);
  EXPECT_EQ(line.find("TX \"s"), std::string::npos) << "no sync was sent";
  EXPECT_EQ(simulator.state().az, before);
  EXPECT_EQ(get("slewing").value(), false);
}

// The slew runs from 180 to 123.45, a turn of 56.55 degrees. Slewing has to be true on the first
// read after the PUT: a client that polls for the end would otherwise take the slew as finished
// before the dome had moved.
TEST_F(AlpacaTest, SlewTurnsTheDomeAndSlewingFollowsIt) {
  connect();
  EXPECT_EQ(get("azimuth").value(), 180.0) << "where the simulator starts";
  const Answer slew = put("slewtoazimuth", "Azimuth=123.45");
  ASSERT_EQ(slew.error(), 0) << slew.body;
  EXPECT_EQ(get("slewing").value(), true) << "true as soon as the call returns";
  ASSERT_TRUE(slewingEnds());
  // The azimuth is checked both as the client reads it and in the simulator, so a served value
  // that lags behind or is merely the target can't pass for a real arrival.
  EXPECT_NEAR(get("azimuth").value().get<double>(), 123.45, 0.01);
  EXPECT_NEAR(simulator.state().az, 123.45, 0.01);
  EXPECT_EQ(get("athome").value(), false);
  EXPECT_EQ(get("atpark").value(), false);
}

TEST_F(AlpacaTest, ThreeHundredSixtyIsNorth) {
  connect();
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=360").error(), 0);
  ASSERT_TRUE(slewingEnds());
  EXPECT_NEAR(get("azimuth").value().get<double>(), 0, 0.01);
}

// A sync changes the position that the controller holds, here from 180 to 42.5, without any
// motion. That is why the test does not wait and expects slewing to be false straight away.
TEST_F(AlpacaTest, SyncTellsTheControllerWhereTheDomeIs) {
  connect();
  const Answer a = put("synctoazimuth", "Azimuth=42.5");
  ASSERT_EQ(a.error(), 0) << a.body;
  EXPECT_NEAR(simulator.state().az, 42.5, 0.01);
  EXPECT_NEAR(get("azimuth").value().get<double>(), 42.5, 0.01);
  EXPECT_EQ(get("slewing").value(), false);
}

TEST_F(AlpacaTest, FindHomeEndsAtHome) {
  connect();
  ASSERT_EQ(put("findhome").error(), 0);
  ASSERT_TRUE(slewingEnds());
  EXPECT_EQ(get("athome").value(), true);
  EXPECT_NEAR(get("azimuth").value().get<double>(), 15, 0.6);
  // The slew is not waited for: athome must drop as soon as the slew is accepted, not when the
  // dome has left home or arrived.
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=90").error(), 0);
  EXPECT_EQ(get("athome").value(), false) << "cleared by the slew";
}

TEST_F(AlpacaTest, ParkEndsAtParkAndASlewLeavesIt) {
  // Starting at 10 leaves 170 degrees to turn to the park azimuth of 200, so atpark can be read as
  // false while the park is still running.
  simulator.placeDome(10);
  connect();
  ASSERT_EQ(put("park").error(), 0);
  EXPECT_EQ(get("atpark").value(), false) << "only a completed park sets it";
  ASSERT_TRUE(slewingEnds());
  EXPECT_EQ(get("atpark").value(), true);
  EXPECT_NEAR(simulator.state().az, 200, 0.6);

  // While parked, a sync is refused but a slew is allowed. The slew clears atpark on acceptance,
  // as the read before slewingEnds() below shows.
  const Answer sync = put("synctoazimuth", "Azimuth=100");
  EXPECT_EQ(sync.error(), kInvalidWhileParked) << sync.body;
  EXPECT_NEAR(simulator.state().az, 200, 0.6) << "nothing synced";

  ASSERT_EQ(put("slewtoazimuth", "Azimuth=100").error(), 0);
  EXPECT_EQ(get("atpark").value(), false);
  ASSERT_TRUE(slewingEnds());
  EXPECT_NEAR(simulator.state().az, 100, 0.01);
}

// A parked dome stays parked for a client that connects again, and for a server started
// anew on the same settings: atpark stays true and a sync is still refused.
TEST_F(AlpacaTest, AParkOutlivesAReconnectAndARestart) {
  simulator.placeDome(10);
  connect();
  ASSERT_EQ(put("park").error(), 0);
  ASSERT_TRUE(slewingEnds());
  ASSERT_EQ(get("atpark").value(), true);

  // Both ways are wrapped as functions of one type so that the loop below can run the same checks
  // on each. A failed ASSERT inside such a lambda leaves only the lambda, not the test.
  const std::function<void()> reconnect = [&] {
    ASSERT_EQ(put("connected", "Connected=False").error(), 0);
    connect();
  };
  const std::function<void()> restart = [&] {
    serveAgain(port);
    connect();
  };
  const std::pair<const char*, std::function<void()>> ways[] = {{"reconnect", reconnect},
                                                                 {"restart", restart}};
  // The two run one after the other on the same park: the restart starts from the state that the
  // reconnect left, so neither may lose or clear it.
  for (const auto& [how, again] : ways) {
    again();
    EXPECT_EQ(get("atpark").value(), true) << how;
    const Answer sync = put("synctoazimuth", "Azimuth=100");
    EXPECT_EQ(sync.error(), kInvalidWhileParked) << how << ": " << sync.body;
    EXPECT_NEAR(simulator.state().az, 200, 0.6) << how << ": nothing synced";
  }

  // A slew leaves the park, also for the next server.
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=100").error(), 0);
  ASSERT_TRUE(slewingEnds());
  // Reading atpark after a restart shows that the slew also cleared what the next server starts
  // from, not just the flag of the running one.
  restart();
  EXPECT_EQ(get("atpark").value(), false);
}

// A controller that falls silent is a lost link: Connected reads false, the
// device says why, members answer NotConnected; once it answers again the front links
// again by itself and the park is as it was.
TEST_F(AlpacaTest, ALostLinkIsNotConnectedUntilTheControllerAnswersAgain) {
  connect();
  ASSERT_EQ(put("park").error(), 0);
  ASSERT_TRUE(slewingEnds());
  ASSERT_EQ(get("atpark").value(), true);

  ASSERT_TRUE(simulator.setFault("silence", "1"));
  // The test sends nothing to the dome while it waits; it only reads connected. The loss therefore
  // has to be noticed by the server's own watch.
  ASSERT_TRUE(waitFor([this] { return get("connected").value() == false; }, 15));
  // The reason is read directly from the device object and then compared with what an HTTP client
  // is told. The length of the silence varies from run to run, so only the text before and after
  // that figure is checked.
  const std::string why = served->device->state().linkLost;
  EXPECT_EQ(why.rfind("the link to the dome on " + port + " is lost: the controller does not "
                      "answer: no reply for ", 0), 0u) << why;
  EXPECT_NE(why.find(" s; linking again every 5 s"), std::string::npos) << why;
  const Answer azimuth = get("azimuth");
  EXPECT_EQ(azimuth.error(), kNotConnected);
  // The members say why the dome is not connected.
  EXPECT_EQ(azimuth.message(), "the dome is not connected: " + why) << azimuth.body;
  EXPECT_EQ(put("slewtoazimuth", "Azimuth=90").error(), kNotConnected);

  simulator.clearFaults();
  // No connect() is called here: the wait passes only if the server links again unaided. The
  // stored reason must then be empty again, or members would go on explaining a loss that is over.
  ASSERT_TRUE(waitFor([this] { return get("connected").value() == true; }, 20));
  EXPECT_EQ(served->device->state().linkLost, "");
  EXPECT_EQ(get("atpark").value(), true);
  EXPECT_NEAR(get("azimuth").value().get<double>(), 200, 0.6);
}

// A park owns the dome until it ends: a slew or homing sent meanwhile (a slaving client's,
// say) is refused with the reason, and the park goes on to its azimuth.
TEST_F(AlpacaTest, SlewsSentDuringAParkAreRefusedAndTheParkGoesOn) {
  // The refusals below mean something only while the park is still under way, so the time scale is
  // set before it starts, and the final wait is given a longer limit than usual.
  simulator.setTimeScale(5);
  simulator.placeDome(10);
  connect();
  ASSERT_EQ(put("park").error(), 0);
  const Answer slew = put("slewtoazimuth", "Azimuth=100");
  EXPECT_EQ(slew.error(), kInvalidOperation) << slew.body;
  EXPECT_EQ(slew.message(), "goto 100.0 refused: the dome is parking (abort stops the park)");
  const Answer homing = put("findhome");
  EXPECT_EQ(homing.error(), kInvalidOperation) << homing.body;
  // Asking for the same thing twice is not a conflict: a second park succeeds and leaves the first
  // one running, while a slew or a homing is refused with InvalidOperation.
  EXPECT_EQ(put("park").error(), 0) << "a park asked again goes on";
  ASSERT_TRUE(slewingEnds(60));
  EXPECT_EQ(get("atpark").value(), true);
  EXPECT_NEAR(simulator.state().az, 200, 0.6);
}

// The shutter policy as orvdome-alpaca's --close-on-park and --open-on-unpark set it: off, a
// park leaves the shutter to the client; on, the park closes it first and reads as one
// motion (closing, slewing, then parked), and the first slew after it opens the shutter. A
// close refused, or an open refused in rain, says why.
TEST_F(AlpacaTest, TheShutterPolicyClosesBeforeAParkAndOpensAfterTheUnpark) {
  // Shutter status numbers, here and in the other tests: 0 open, 1 closed, 2 opening, 3 closing.
  // With the policy on and no rain, the shutter thus goes from 0 to 1 during the park and back to
  // 0 after the next slew.
  struct Case {
    const char* name;
    bool policy;
    bool raining;      // from the park on
    int shutterParked;  // shutterstatus once parked
    int shutterAfter;   // shutterstatus after the slew that unparks
    const char* slewFailure;  // how the failure read from slewing begins, or empty
  };
  const Case cases[] = {
      {"off", false, false, 0, 0, ""},
      {"on", true, false, 1, 0, ""},
      {"on, rain", true, true, 1, 1,
       "the dome is unparked, but the shutter did not open: it is raining: the shutter will not "
       "open [0x01050006]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulator is shared by all the cases, so each one starts by clearing the rain. Otherwise
    // the shutter could not be opened in the set-up below.
    simulator.setRain(false);
    serveAgain(port, {}, false, {}, [&](DomeDevice::Options& options) {
      options.closeOnPark = options.openOnUnpark = c.policy;
    });
    connect();
    // Slewing to 40 takes the dome off its park and gives a known azimuth, against which the check
    // below can tell that the dome has not begun to turn.
    ASSERT_EQ(put("slewtoazimuth", "Azimuth=40").error(), 0);  // the dome wakes parked
    ASSERT_TRUE(slewingEnds());
    // With the policy on, the slew above may already have opened the shutter, so it is opened by
    // hand only when it does not read open.
    if (get("shutterstatus").value() != 0) {
      ASSERT_EQ(put("openshutter").error(), 0);
      ASSERT_TRUE(waitFor([this] { return get("shutterstatus").value() == 0; }));
    }
    // The rain may start only now: any earlier and the shutter would refuse to open, leaving the
    // park nothing to close.
    simulator.setRain(c.raining);

    ASSERT_EQ(put("park").error(), 0);
    if (c.policy) {
      EXPECT_EQ(get("shutterstatus").value(), 3) << "closing first";
      EXPECT_EQ(get("slewing").value(), true) << "the close is the park's";
      EXPECT_NEAR(simulator.state().az, 40, 0.5) << "the dome turns once the shutter is shut";
    }
    // Slewing stays true through the close and the turn, so this one wait covers both. If it
    // dropped in between, atpark would be read too early.
    ASSERT_TRUE(slewingEnds());
    EXPECT_EQ(get("atpark").value(), true);
    EXPECT_EQ(get("shutterstatus").value(), c.shutterParked);
    EXPECT_NEAR(simulator.state().az, 200, 0.6);

    ASSERT_EQ(put("slewtoazimuth", "Azimuth=90").error(), 0);
    // The slew itself is accepted, so a shutter that fails to open can be reported only later,
    // through a read of slewing. The wait ends on the first error or on false, and keeps that very
    // answer for the checks below.
    Answer failure;
    ASSERT_TRUE(waitFor([&] {
      failure = get("slewing");
      return failure.error() != 0 || failure.value() == false;
    }));
    EXPECT_EQ(failure.message().rfind(c.slewFailure, 0), 0u) << failure.body;
    if (*c.slewFailure) {
      EXPECT_EQ(failure.error(), kInvalidOperation);
    }
    // A shutter that stays shut does not hold back the dome: in the rain case too it reaches 90
    // and is no longer parked.
    ASSERT_TRUE(slewingEnds());
    EXPECT_EQ(get("atpark").value(), false);
    EXPECT_NEAR(simulator.state().az, 90, 0.6);
    ASSERT_TRUE(waitFor([&] { return get("shutterstatus").value() == c.shutterAfter; }, 10))
        << get("shutterstatus").body;
  }
}

TEST_F(AlpacaTest, AParkWhoseCloseIsRefusedSaysWhyAndDoesNotTurn) {
  serveAgain(port, {}, false, {},
             [](DomeDevice::Options& options) { options.closeOnPark = true; });
  connect();
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=40").error(), 0);
  ASSERT_TRUE(slewingEnds());
  ASSERT_EQ(put("openshutter").error(), 0);
  ASSERT_TRUE(waitFor([this] { return get("shutterstatus").value() == 0; }));
  // The battery is lowered only after the slew and the opening, because a low shutter battery
  // refuses both of those as well.
  simulator.setBattery(sim::Battery::Shutter, 5);
  // Here the PUT itself carries the failure, unlike a failed opening after an unpark, which shows
  // up in slewing. The close is refused before anything turns, so the dome stays at 40, neither
  // slewing nor parked.
  const Answer park = put("park");
  EXPECT_EQ(park.error(), kInvalidOperation) << park.body;
  EXPECT_EQ(park.message(),
            "the shutter did not close (the shutter battery is low [0x01050007]), so the dome "
            "was not parked");
  EXPECT_EQ(get("slewing").value(), false);
  EXPECT_EQ(get("atpark").value(), false);
  EXPECT_NEAR(simulator.state().az, 40, 0.5);
}

TEST_F(AlpacaTest, ShutterSaysOpeningAtOnceThenOpenThenClosingThenClosed) {
  connect();
  EXPECT_EQ(get("cansetshutter").value(), true);
  EXPECT_EQ(get("shutterstatus").value(), 1);
  ASSERT_EQ(put("openshutter").error(), 0);
  // Read straight after the PUT, with no wait: the status must already say opening, or a client
  // could take the old closed reading for a command that did nothing.
  EXPECT_EQ(get("shutterstatus").value(), 2);
  EXPECT_EQ(get("slewing").value(), true) << "a moving shutter counts as slewing";
  ASSERT_TRUE(waitFor([this] { return get("shutterstatus").value() == 0; }));
  EXPECT_EQ(simulator.state().shutter, 0);
  EXPECT_EQ(get("slewing").value(), false);

  ASSERT_EQ(put("closeshutter").error(), 0);
  EXPECT_EQ(get("shutterstatus").value(), 3);
  ASSERT_TRUE(waitFor([this] { return get("shutterstatus").value() == 1; }));
  EXPECT_EQ(simulator.state().shutter, 1);
}

TEST_F(AlpacaTest, RefusalsCarryTheirReasonAndNumber) {
  connect();
  simulator.setRain(true);
  const Answer rain = put("openshutter");
  EXPECT_EQ(rain.error(), kInvalidOperation);
  EXPECT_EQ(rain.message(), "it is raining: the shutter will not open [0x01050006]");
  EXPECT_EQ(get("shutterstatus").value(), 1) << "still closed";
  // The rain has to stop before the battery is tested, so that only one reason for a refusal is
  // left.
  simulator.setRain(false);

  simulator.setBattery(sim::Battery::Shutter, 10.0);
  const Answer low = put("openshutter");
  EXPECT_EQ(low.error(), kInvalidOperation);
  EXPECT_EQ(low.message(), "the shutter battery is low [0x01050007]");
  // One low battery gives two different refusals: the shutter's and the goto's each keep their own
  // words and number, and the goto leaves slewing false.
  const Answer goto_ = put("slewtoazimuth", "Azimuth=10");
  EXPECT_EQ(goto_.error(), kInvalidOperation);
  EXPECT_EQ(goto_.message(), "goto refused: the shutter battery is below its cut-off [0x010500D8]");
  EXPECT_EQ(get("slewing").value(), false);
}

TEST_F(AlpacaTest, ASilentControllerIsADriverError) {
  connect();
  ASSERT_TRUE(simulator.setFault("silence", "1"));
  const Answer a = put("slewtoazimuth", "Azimuth=10");
  // The rain reading in the background may meet the silence first, and the link watch then
  // finds the link lost: the slew is refused as not connected. Either way the client is told
  // why, and nothing reads as done.
  if (a.error() == kNotConnected) {
    EXPECT_NE(a.message().find("is lost"), std::string::npos) << a.message();
  } else {
    EXPECT_EQ(a.error(), kControllerFailed) << a.body;
    EXPECT_NE(a.message().find("did not answer"), std::string::npos) << a.message();
  }
}

TEST_F(AlpacaTest, AbortDuringASlewStopsTheDomeAndSlewing) {
  simulator.setTimeScale(2);
  connect();
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=20").error(), 0);
  // Waits until the simulator reports motion, so that the abort meets a turning dome and not a
  // slew that is still about to start.
  ASSERT_TRUE(waitFor([this] { return simulator.state().moving; }));
  ASSERT_EQ(put("abortslew").error(), 0);
  // Slewing must be false as soon as the abort returns, even if the simulator is still coming to
  // rest; the next line waits for that before the azimuth is taken. The dome had 160 degrees to go
  // from 180 to 20, so stopping more than 1 degree short shows that the slew was cut off.
  EXPECT_EQ(get("slewing").value(), false);
  ASSERT_TRUE(waitFor([this] { return !simulator.state().moving; }));
  const double stopped = simulator.state().az;
  EXPECT_GT(std::abs(stopped - 20), 1) << "stopped on the way";
  ASSERT_TRUE(slewingEnds(30));
}

TEST_F(AlpacaTest, WithoutAShutterUnitTheShutterIsNotImplemented) {
  simulator.setShutterPresent(false);
  connect();
  EXPECT_EQ(get("cansetshutter").value(), false);
  EXPECT_EQ(get("shutterstatus").error(), kNotImplemented);
  EXPECT_EQ(put("openshutter").error(), kNotImplemented);
  EXPECT_EQ(put("closeshutter").error(), kNotImplemented);
  // Without a shutter unit the ShutterStatus entry must be left out of the list altogether, not
  // given with an empty or unknown value.
  const Answer state = get("devicestate");
  for (const json& entry : state.value()) EXPECT_NE(entry.at("Name"), "ShutterStatus");
}

TEST_F(AlpacaTest, DeviceStateListsTheOperationalProperties) {
  connect();
  const Answer a = get("devicestate");
  ASSERT_EQ(a.error(), 0) << a.body;
  std::map<std::string, json> seen;
  // Entries are gathered by name, so their order does not matter. A repeated name would collapse
  // into one, and the count of 6 below is of different names: five readings and the time stamp.
  for (const json& entry : a.value()) seen[entry.at("Name")] = entry.at("Value");
  EXPECT_EQ(seen.size(), 6u) << a.body;
  EXPECT_EQ(seen.at("AtHome"), false);
  EXPECT_EQ(seen.at("AtPark"), false);
  EXPECT_EQ(seen.at("Azimuth"), 180.0);
  EXPECT_EQ(seen.at("ShutterStatus"), 1);
  EXPECT_EQ(seen.at("Slewing"), false);
  const std::string stamp = seen.at("TimeStamp");
  // 27 characters fit a UTC time with six decimals: 19 for the date and time to the second, one
  // for the point, six digits and the closing Z.
  EXPECT_EQ(stamp.size(), 27u) << stamp;
  EXPECT_EQ(stamp.back(), 'Z');
}

TEST_F(AlpacaTest, ConnectRunsInTheBackgroundAndDisconnectUnlinks) {
  // Success here means only that linking has begun. The result can be read once connecting is
  // false again, which is why connected is not looked at before that.
  ASSERT_EQ(put("connect").error(), 0);
  ASSERT_TRUE(waitFor([this] { return get("connecting").value() == false; }));
  EXPECT_EQ(get("connected").value(), true);
  EXPECT_EQ(get("azimuth").error(), 0);
  ASSERT_EQ(put("disconnect").error(), 0);
  EXPECT_EQ(get("connected").value(), false);
  EXPECT_EQ(get("azimuth").error(), kNotConnected);
}

TEST_F(AlpacaTest, AFailedConnectSaysWhy) {
  host::test::LoopbackSocket nobody(-1);
  serveAgain(nobody.portName());
  // Writing Connected waits for the attempt and returns its failure in the same answer. The
  // background connect below has to deliver the same error number in a later one.
  const Answer direct = put("connected", "Connected=True");
  EXPECT_EQ(direct.error(), kLinkFailed);
  EXPECT_NE(direct.message().find("refused"), std::string::npos) << direct.message();

  const Answer last = connectInTheBackground();
  EXPECT_EQ(last.error(), kLinkFailed) << last.body;
  EXPECT_EQ(get("connected").value(), false);
}

// A port another program holds is refused at once with the holder named, as a failed link,
// by Connected and by the background connect alike; once it lets go the link is made.
TEST_F(AlpacaTest, APortAnotherProgramHoldsIsRefusedWithItsHolderNamed) {
  // Set before the first claim is made and kept for the whole test, so that the claims of this
  // test live in its own folder.
  host::test::ScopedEnv runtime{"XDG_RUNTIME_DIR", folder.path().string()};
  // The rival claim and the server both run inside the test program, so the process id expected in
  // the message is the test's own.
  const std::string words = "cannot link: the dome on " + port + " is in use by orvdome (process " +
                            std::to_string(::getpid()) + ")";
  {
    // The claim lasts as long as this block. Its end is what lets go of the port, and the
    // connect() after the block succeeds only because of that.
    host::LinkClaim other(port, "orvdome");
    ASSERT_TRUE(other.held());
    const Answer direct = put("connected", "Connected=True");
    EXPECT_EQ(direct.error(), kLinkFailed);
    EXPECT_EQ(direct.message(), words);

    const Answer last = connectInTheBackground();
    EXPECT_EQ(last.error(), kLinkFailed) << last.body;
    EXPECT_EQ(last.message(), words);
    EXPECT_EQ(get("connected").value(), false);
  }
  connect();
  // The holder found now is the server's own claim, made by linking. Disconnecting must give it
  // up, or other programs would go on being refused a port that nobody uses.
  const std::optional<host::LinkHolder> holder = host::linkHolder(port);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->pid, ::getpid());
  ASSERT_EQ(put("connected", "Connected=False").error(), 0);
  EXPECT_FALSE(host::linkHolder(port).has_value()) << "the claim outlived the link";
}

TEST_F(AlpacaTest, TwoClientsPollWhileAThirdSlews) {
  connect();
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::atomic<long long> longestMs{0};
  std::atomic<bool> wrong{false};
  // Runs on two threads, each with a client of its own. The threads only set flags and counters,
  // which the test checks after both have ended. The lambda refers to local variables, so both
  // threads must be joined before the test returns.
  auto poller = [&](const char* member) {
    auto client = served->client();
    std::uint64_t last = 0;
    while (!done) {
      const auto start = std::chrono::steady_clock::now();
      const Answer a = toAnswer(client->Get(std::string("/api/v1/dome/0/") + member));
      const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
      if (ms > longestMs) longestMs = ms;
      // The clients share the server's ids, so a single thread sees gaps, say 41, 44, 45, but its
      // own answers must still rise. A repeat or a step back counts as wrong, just like an error
      // does.
      if (a.status != 200 || a.error() != 0 ||
          a.data.at("ServerTransactionID").get<std::uint64_t>() <= last) {
        wrong = true;
        return;
      }
      last = a.data.at("ServerTransactionID");
      ++answers;
    }
  };
  std::thread first(poller, "azimuth");
  std::thread second(poller, "slewing");
  auto slewer = served->client();
  // Each slew is waited out before the next, so the pollers read through three full turns as well
  // as the moments when the dome starts and stops.
  for (const char* azimuth : {"90", "300", "45"}) {
    const Answer a =
        toAnswer(slewer->Put("/api/v1/dome/0/slewtoazimuth", std::string("Azimuth=") + azimuth,
                             "application/x-www-form-urlencoded"));
    ASSERT_EQ(a.error(), 0) << a.body;
    ASSERT_TRUE(
        waitFor([&] { return toAnswer(slewer->Get("/api/v1/dome/0/slewing")).value() == false; }));
  }
  // Must come before the joins: the pollers loop until they see it, so joining first would wait
  // for ever.
  done = true;
  first.join();
  second.join();
  EXPECT_FALSE(wrong);
  // Without a minimum count the test could pass with pollers that hardly asked anything.
  EXPECT_GT(answers, 10);
  EXPECT_NEAR(simulator.state().az, 45, 0.01);
  // Properties answer from what the poll thread keeps: they never wait for the line. The
  // bound only guards against a hang; the figure is printed for the record.
  std::printf("longest wait of a polling client: %lld ms over %d answers\n", longestMs.load(),
              answers.load());
  EXPECT_LT(longestMs, 5000);
}

}  // namespace
}  // namespace orv::alpaca::test

// The dispatcher's reply to every command letter, its silence on bad requests, and the
// framing of the received byte stream.
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace orv::sim::test {
namespace {

// Checks the controller's command language in memory, with no link and no real time. Requests go
// to a SteppedController, whose world moves only when a test advances it, and the replies are
// compared as whole texts. A table of short conversations covers the answers, and two further
// tests cover the requests that must stay unanswered. The framing tests feed a RequestFramer
// pieces of a byte stream, and the last one passes what it cuts out on to the dispatcher, as a
// served link would need.
struct Exchange {
  const char* request;
  const char* reply;  // "" for no reply
};

// Each case starts from the default world; later exchanges check what the first one did.
struct CommandCase {
  // Run in order against one controller. There must be at least one, since the case's name is
  // taken from the first.
  std::vector<Exchange> exchanges;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of CommandCase.
void PrintTo(const CommandCase& c, std::ostream* out) {
  for (const Exchange& e : c.exchanges) *out << e.request << " -> " << e.reply << "; ";
}

// The first request's letter and the case's place in the table: "g_0", "M_15".
std::string caseName(const ::testing::TestParamInfo<CommandCase>& info) {
  char letter = info.param.exchanges.front().request[0];
  // Test names may hold only letters, digits and underscores and must be unique; the index
  // separates the cases that share a letter.
  return std::string(1, letter) + "_" + std::to_string(info.index);
}

class CommandTableTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTableTest, AnswersAsAController) {
  SteppedController dome;
  // No time passes between the exchanges, so a motion begun by one request is still reported as
  // running by the next.
  for (const Exchange& e : GetParam().exchanges) EXPECT_EQ(dome.ask(e.request), e.reply);
}

// Angles wrap into one turn: -10 becomes 350, and 725 - 720 gives 5. The q value is hexadecimal,
// answered in capitals and padded to four digits, so 3 returns as 0003, while a fifth digit is
// kept. Rows that write and then read again show that the setting was stored and not just echoed.
// The index is part of a case's name, so a row added in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    EveryLetter, CommandTableTest,
    ::testing::Values(
        CommandCase{{{"g#", "g180.00#"}, {"g90#", "g90.00#"}, {"m#", "m1#"}}},
        CommandCase{{{"g-10#", "g350.00#"}, {"g725#", "g5.00#"}}},
        CommandCase{{{"s45.5#", "s45.50#"}, {"g#", "g45.50#"}}},
        CommandCase{{{"h#", "h#"}, {"m#", "m1#"}}}, CommandCase{{{"z#", "z0#"}}},
        CommandCase{{{"m#", "m0#"}}}, CommandCase{{{"c#", "c#"}, {"m#", "m1#"}}},
        CommandCase{{{"g90#", "g90.00#"}, {"a#", "a#"}, {"m#", "m0#"}}},
        CommandCase{{{"i#", "i0.00#"}, {"i12.3#", "i12.30#"}, {"i#", "i12.30#"}}},
        CommandCase{{{"l#", "l180.00#"}, {"l200#", "l200.00#"}, {"l#", "l200.00#"}}},
        CommandCase{{{"t#", "t55080#"}, {"t1000#", "t1000#"}, {"t#", "t1000#"}}},
        CommandCase{{{"v#", "v2.645#"}}}, CommandCase{{{"V#", "V2.645#"}}},
        CommandCase{{{"H#", ""}}}, CommandCase{{{"o#", "o1#"}}}, CommandCase{{{"M#", "M1#"}}},
        CommandCase{{{"O#", "O#"}, {"M#", "M2#"}}}, CommandCase{{{"C#", "C#"}, {"M#", "M1#"}}},
        CommandCase{{{"k#", "k1250,1100#"}, {"k1150#", "k1250,1150#"}}},
        CommandCase{{{"K#", "K1240,1100#"}, {"K1200#", "K1240,1200#"}}},
        CommandCase{{{"r#", "r800#"}, {"r1200#", "r1200#"}, {"r#", "r1200#"}}},
        CommandCase{{{"e#", "e1000#"}, {"e500#", "e500#"}}},
        CommandCase{{{"R#", "R800#"}, {"R400#", "R400#"}}},
        CommandCase{{{"E#", "E600#"}, {"E300#", "E300#"}}},
        CommandCase{{{"I#", "I60000#"}, {"I90000#", "I90000#"}, {"I#", "I90000#"}}},
        CommandCase{{{"r1200#", "r1200#"},
                     {"e50#", "e50#"},
                     {"d#", "d#"},
                     {"r#", "r800#"},
                     {"e#", "e1000#"}}},
        CommandCase{{{"R1200#", "R1200#"}, {"D#", "D#"}, {"R#", "R800#"}, {"E#", "E600#"}}},
        CommandCase{{{"y#", "y0#"}, {"y1#", "y1#"}, {"y#", "y1#"}, {"y0#", "y0#"}}},
        CommandCase{{{"q#", "q4F52#"}, {"q1a2b#", "q1A2B#"}, {"q3#", "q0003#"}}},
        CommandCase{{{"q12345#", "q12345#"}}}, CommandCase{{{"Q#", "Q4F52#"}}},
        CommandCase{{{"F#", "F0#"}}}, CommandCase{{{"n#", "n0#"}, {"n2#", "n2#"}, {"n#", "n2#"}}},
        CommandCase{{{"f#", "f02:00:4F:52:56:01#"}}},
        CommandCase{
            {{"j#", "j192.0.2.20#"}, {"j192.0.2.30#", "j192.0.2.30#"}, {"j#", "j192.0.2.30#"}}},
        CommandCase{{{"p#", "p255.255.255.0#"}, {"p255.255.0.0#", "p255.255.0.0#"}}},
        CommandCase{{{"u#", "u192.0.2.1#"}, {"u192.0.2.254#", "u192.0.2.254#"}}},
        CommandCase{{{"w#", "w0#"}, {"w1#", "w1#"}, {"w#", "w1#"}}}, CommandCase{{{"b#", "b#"}}},
        // Out of range settings are clamped and the reply tells the value in effect.
        CommandCase{{{"r0#", "r1#"}, {"t-5#", "t1#"}, {"k99999#", "k1250,5000#"}}}),
    caseName);

TEST(ProtocolTest, MalformedAndUnknownRequestsGetNoReply) {
  // Unknown letters, trailing text, numbers that are not finite, a plus sign or a space, a missing
  // or fractional number, too many digits, and arguments to letters that take none.
  const char* requests[] = {
      "x#",     "X#",     "1#",  "g12x#",  "gabc#",         "gnan#", "ginf#",
      "g+5#",   "g 5#",   "s#",  "t12.5#", "t99999999999#", "qXYZ#", "q123456789#",
      "q-1#",   "y2#",    "w5#", "h1#",    "a0#",           "z1#",   "M1#",
      "Q1234#", "k11.5#", "O1#", "j bad#", "v1#",           "\x01#", "\xff#",
  };
  for (const char* request : requests) {
    // A new controller each time, so that no request can affect the verdict on the next.
    SteppedController dome;
    EXPECT_EQ(dome.ask(request), "") << request;
  }
}

TEST(ProtocolTest, ShutterCommandsGoSilentWithoutTheUnitOrItsRadio) {
  // These concern the shutter unit, so the controller cannot answer them by itself.
  const char* shutterCommands[] = {"M#", "O#", "C#", "K#", "V#", "Q#", "R#", "E#", "I#", "D#"};
  SteppedController absent;
  absent.world.shutter().setPresent(false);
  SteppedController dropped;
  dropped.world.setRadioUp(false);
  for (const char* request : shutterCommands) {
    EXPECT_EQ(absent.ask(request), "") << request;
    EXPECT_EQ(dropped.ask(request), "") << request;
  }
  // The controller still knows whether it has a unit, and answers for itself.
  EXPECT_EQ(absent.ask("o#"), "o0#");
  EXPECT_EQ(dropped.ask("o#"), "o1#");
  EXPECT_EQ(dropped.ask("k#"), "k1250,1100#");
  EXPECT_EQ(dropped.ask("g#"), "g180.00#");
}

TEST(FramerTest, CutsRequestsAtTheTerminatorAcrossReads) {
  RequestFramer framer;
  EXPECT_TRUE(framer.push("g").empty());
  // The "g" kept from the first push is completed here, and "g9" is kept in turn.
  EXPECT_EQ(framer.push("#m#g9"), (std::vector<std::string>{"g", "m"}));
  // The second '#' closes an empty request, which is not handed out.
  EXPECT_EQ(framer.push("0.5##"), (std::vector<std::string>{"g90.5"}));
}

TEST(FramerTest, DropsARequestLongerThanTheLimit) {
  RequestFramer framer;
  std::string longest(RequestFramer::kMaxRequest, 'j');
  EXPECT_EQ(framer.push(longest + "#"), (std::vector<std::string>{longest}));
  EXPECT_EQ(framer.push(longest + "j"), (std::vector<std::string>{}));
  // The rest of the overlong request is dropped up to its '#', so its tail is not taken for a
  // request, and framing resumes with the next one.
  EXPECT_EQ(framer.push("more bytes#g#"), (std::vector<std::string>{"g"}));
}

TEST(FramerTest, RandomBytesNeverBreakTheController) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  SteppedController dome;
  RequestFramer framer;
  std::string bytes;
  for (int i = 0; i < 200000; ++i) {
    // Mostly command letters and digits, so that many requests are well formed.
    const char alphabet[] = "gshzmcailtvVHoMOCkKreREIdDyqQFnfjpuwb0123456789.-#,";
    // One byte in four can have any value. The - 1 leaves out the zero that ends the alphabet's
    // text.
    bytes +=
        rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)];
  }
  // Pieces of 1000 bytes cut requests at arbitrary places, so the framer has to carry remainders
  // over.
  for (std::size_t at = 0; at < bytes.size(); at += 1000) {
    for (const std::string& request : framer.push(std::string_view(bytes).substr(at, 1000))) {
      std::optional<std::string> reply = dome.protocol.handle(request);
      if (!reply) continue;
      EXPECT_LE(reply->size(), 256u);
      EXPECT_EQ(reply->front(), request.front());
      EXPECT_EQ(reply->back(), '#');
    }
    // Lets the motions that were started proceed, 200 x 0.5 = 100 simulated seconds in all, so
    // that later requests meet a changing state.
    dome.world.advance(0.5);
  }
}

}  // namespace
}  // namespace orv::sim::test

/*
 * Tests sharing frames with SiDS by sending them to a local HTTP test server. SetUp stores six
 * frames out of time order into a fresh archive, and three of them can be shared. Each test
 * scripts the server's replies, then calls ShareWaiting or PreviewShare with a fixed clock in
 * options_.now. It checks the returned counts, the requests the server logged and what
 * ReadShareStatus keeps. Retries follow a doubling wait that starts at 60 s, and a failed frame
 * holds back the frames after it. The last test checks how positions and times are formatted for
 * SiDS.
 */
#include "zantik/archive/share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "archive_test_support.h"
#include "local_http_server.h"

namespace zantik::archive {
namespace {

using namespace testing_support;
using test_http::FormFields;
using test_http::Reply;
using test_http::Request;
using test_http::TestServer;

// Writes each byte as two uppercase hex digits, so "A" gives "41". The buffer holds the two digits
// plus the terminator. The cast to unsigned char keeps bytes above 0x7F from being printed as
// negative values.
std::string Hex(std::string_view text) {
  std::string hex;
  char digits[3];
  for (char c : text) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
    hex.append(digits);
  }
  return hex;
}

// ---- Sharing

class ShareTest : public testing::Test {
 protected:
  // The variable is set in both spellings because HTTP clients read either one. Without it, a
  // proxy set in the environment could take the requests meant for the local server.
  void SetUp() override {
    // The server is on this machine: no proxy of the environment may stand between.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    // A complete station with sharing on, pointed at the test server.
    // NothingGoesUntilTheStationIsCompleteAndSharingOn takes each of these settings away in turn.
    settings_.callsign = "DL1ABC";
    settings_.locator = "JO62qm";
    settings_.norad_id = 99999;
    settings_.share = true;
    settings_.sids_url = server_.url();
    // The clock is fixed one hour after the pass, so each next_try is an exact offset from it. The
    // 5 s timeout is what StoppingGivesUpTheRequestAndLeavesTheFrameAsItWas stops well within.
    options_.now = kPassStart + 3600.0;
    options_.timeout = std::chrono::milliseconds(5000);
    // Stored out of order: they go out oldest first. The suspect frame, the frame of a recording
    // of unknown start and the frame without a time are never shared.
    const StoreResult stored = archive_.Store(std::vector<Frame>{
        FrameOf(kOtherNormalLine, Udp(), 2, kPassStart + 60.0),
        FrameOf(kNormalLine, Udp(), 1, kPassStart + 0.25),
        FrameOf(kSuspectLine, Udp(), 3, kPassStart + 90.0),
        FrameOf(kCustomLine, Log(), 4, kPassStart + 120.0, ReceivedClock::kUtc, "G4XYZ"),
        FrameOf(kNormalLine, Recording(), 1, 4.0, ReceivedClock::kRecording),
        FrameOf(kNormalLine, Log(), 9),
    });
    ASSERT_TRUE(stored.ok()) << stored.error;
  }

  // The fields are listed in the order SiDS receives them. The position is the centre of the
  // locator square JO62qm: longitude 0 + 12 + 16·5′ + 2.5′ = 13.375, and latitude 50 + 2 + 12·2.5′
  // + 1.25′ = 52.520833.
  std::vector<std::pair<std::string, std::string>> Expected(std::string_view line,
                                                            std::string_view timestamp,
                                                            std::string_view source = "DL1ABC") {
    return {{"noradID", "99999"},
            {"source", std::string(source)},
            {"timestamp", std::string(timestamp)},
            {"frame", Hex(line)},
            {"locator", "longLat"},
            {"longitude", "13.375E"},
            {"latitude", "52.520833N"},
            {"version", std::string(ProgramVersion())}};
  }

  // This is the overload without a target name, which reads SiDS's account.
  ShareStatus Status() {
    ShareStatus status;
    std::string error;
    EXPECT_TRUE(ReadShareStatus(archive_, &status, &error)) << error;
    return status;
  }

  TempFolder folder_;
  Archive archive_{folder_.path() / "telemetry.sqlite"};
  // The server starts with no replies, and each test sets its own before sharing.
  TestServer server_{{}};
  StationSettings settings_;
  ShareOptions options_;
};

TEST_F(ShareTest, AcceptedFramesGoOnceOldestFirstWithTheFieldsSidsAsks) {
  server_.SetReplies({{201, R"({"id": 1})"}});
  const ShareResult result = ShareWaiting(archive_, settings_, options_);
  EXPECT_EQ(result.sent, 3u);
  EXPECT_EQ(result.waiting, 0u);
  EXPECT_EQ(result.refused, 0u);
  EXPECT_EQ(result.last_error, "");

  const std::vector<Request> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const Request& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/telemetry/");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
  }
  EXPECT_EQ(FormFields(requests[0].body), Expected(kNormalLine, "2026-12-13T10:20:31.250Z"));
  EXPECT_EQ(FormFields(requests[1].body), Expected(kOtherNormalLine, "2026-12-13T10:21:31.000Z"));
  EXPECT_EQ(FormFields(requests[2].body),
            Expected(kCustomLine, "2026-12-13T10:22:31.000Z", "G4XYZ"))
      << "a frame goes out under the callsign of the station that heard it";

  EXPECT_EQ(Status().sent, 3u);
  const ShareResult again = ShareWaiting(archive_, settings_, options_);
  EXPECT_EQ(again.sent, 0u);
  EXPECT_EQ(server_.requests().size(), 3u) << "a frame is sent once";
}

// The preview must match the later sending byte for byte: each form's Body is compared with the
// request that was actually sent.
TEST_F(ShareTest, DryRunListsExactlyWhatWouldBeSent) {
  std::vector<SidsForm> forms;
  std::string error;
  ASSERT_TRUE(PreviewShare(archive_, settings_, options_, &forms, &error)) << error;
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0].fields, Expected(kNormalLine, "2026-12-13T10:20:31.250Z"));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(Status().waiting, 3u) << "nothing is marked";

  server_.SetReplies({{201}});
  ShareWaiting(archive_, settings_, options_);
  const std::vector<Request> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < forms.size(); ++i) EXPECT_EQ(requests[i].body, forms[i].Body());
}

// The 500 answer keeps all three frames waiting, and only one request is made. The newline in the
// HTML body shows up as a space in last_error.
TEST_F(ShareTest, ServerErrorLeavesFramesWaitingWithBackoff) {
  server_.SetReplies({{500, "<html><body>\n<h1>Server Error (500)</h1>\n</body></html>"}});
  const ShareResult failed = ShareWaiting(archive_, settings_, options_);
  EXPECT_EQ(failed.sent, 0u);
  EXPECT_EQ(failed.waiting, 3u);
  EXPECT_TRUE(Mentions(failed.last_error, "HTTP 500: <html><body> <h1>Server Error (500)</h1>"));
  EXPECT_TRUE(Mentions(failed.last_error, server_.url()));
  ASSERT_TRUE(failed.next_try.has_value());
  EXPECT_EQ(*failed.next_try, *options_.now + 60.0);
  EXPECT_EQ(server_.requests().size(), 1u) << "the frames after a failure wait behind it";
  EXPECT_EQ(Status().last_error, failed.last_error);

  // Within the wait nothing is tried; the next failure doubles it.
  options_.now = *options_.now + 59.0;
  EXPECT_EQ(ShareWaiting(archive_, settings_, options_).waiting, 3u);
  EXPECT_EQ(server_.requests().size(), 1u);
  options_.now = *options_.now + 2.0;
  EXPECT_EQ(*ShareWaiting(archive_, settings_, options_).next_try, *options_.now + 120.0);

  // Back up: everything waiting goes, in order.
  server_.SetReplies({{201}});
  // Waiting 121 s passes the doubled wait. The two failed requests plus three successful ones make
  // five in all.
  options_.now = *options_.now + 121.0;
  const ShareResult later = ShareWaiting(archive_, settings_, options_);
  EXPECT_EQ(later.sent, 3u);
  EXPECT_EQ(later.waiting, 0u);
  const std::vector<Request> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u + 3u);
  EXPECT_EQ(requests[2].body, requests[0].body) << "the oldest frame is tried again first";
}

// The 400 refuses the oldest frame and the 201 takes the other two. The rerun makes no request, so
// the count stays at three.
TEST_F(ShareTest, RefusedFrameIsMarkedWithTheReasonAndNeverSentAgain) {
  server_.SetReplies({{400, R"({"frame": ["Not a valid hexadecimal frame."]})"}, {201}});
  const ShareResult result = ShareWaiting(archive_, settings_, options_);
  EXPECT_EQ(result.refused, 1u);
  EXPECT_EQ(result.sent, 2u);
  EXPECT_EQ(result.waiting, 0u);
  EXPECT_TRUE(
      Mentions(result.last_error, R"(HTTP 400: {"frame": ["Not a valid hexadecimal frame."]})"));
  EXPECT_EQ(Status().refused, 1u);

  ShareWaiting(archive_, settings_, options_);
  EXPECT_EQ(server_.requests().size(), 3u);
}

// A 404 is read as a wrong address rather than a bad frame, so nothing is refused and all three
// frames keep waiting.
TEST_F(ShareTest, WrongAddressIsNotTheFramesFault) {
  server_.SetReplies({{404, "Not Found"}});
  const ShareResult result = ShareWaiting(archive_, settings_, options_);
  EXPECT_EQ(result.refused, 0u);
  EXPECT_EQ(result.waiting, 3u);
  EXPECT_TRUE(Mentions(result.last_error, "is SIDS_URL right?"));
}

// The server takes the request but never answers, and the 300 ms timeout ends the attempt. Only
// the first frame is tried.
TEST_F(ShareTest, ServerThatDoesNotAnswerTimesOut) {
  server_.SetReplies({{201, "{}", /*answers=*/false}});
  options_.timeout = std::chrono::milliseconds(300);
  const ShareResult result = ShareWaiting(archive_, settings_, options_);
  EXPECT_EQ(result.sent, 0u);
  EXPECT_EQ(result.waiting, 3u);
  EXPECT_TRUE(Mentions(result.last_error, "Cannot send frames to " + server_.url()));
  EXPECT_TRUE(Mentions(result.last_error, "timed out"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The stop flag is raised after 200 ms, well before the 5 s timeout. Giving up this way records no
// error and no wait, so the next run can try again at once.
TEST_F(ShareTest, StoppingGivesUpTheRequestAndLeavesTheFrameAsItWas) {
  server_.SetReplies({{201, "{}", /*answers=*/false}});
  std::atomic<bool> stop{false};
  options_.stop = &stop;
  std::thread closing([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const ShareResult result = ShareWaiting(archive_, settings_, options_);
  closing.join();
  EXPECT_EQ(result.sent, 0u);
  EXPECT_EQ(result.waiting, 3u);
  EXPECT_FALSE(result.next_try.has_value()) << "no failure of the network or the server";
  const ShareStatus status = Status();
  EXPECT_EQ(status.last_error, "");
  EXPECT_FALSE(status.next_try.has_value());
}

// Each case changes a copy of settings_, so only one setting is missing at a time, and no case may
// reach the server.
TEST_F(ShareTest, NothingGoesUntilTheStationIsCompleteAndSharingOn) {
  struct Case {
    const char* name;
    void (*change)(StationSettings*);
    const char* says;
  };
  const Case cases[] = {
      {"sharing off", [](StationSettings* s) { s->share = false; }, "Sharing is off"},
      {"no callsign", [](StationSettings* s) { s->callsign.clear(); }, "no CALLSIGN"},
      {"no satellite", [](StationSettings* s) { s->norad_id.reset(); }, "no NORAD_ID"},
      {"no position", [](StationSettings* s) { s->locator.clear(); }, "no station position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationSettings settings = settings_;
    c.change(&settings);
    const ShareResult result = ShareWaiting(archive_, settings, options_);
    EXPECT_EQ(result.waiting, 3u);
    EXPECT_TRUE(Mentions(result.last_error, c.says));
  }
  EXPECT_TRUE(server_.requests().empty());
}

// The sign becomes the hemisphere letter, and latitudes are rounded to six decimals. The last line
// adds 28.9996 s to a time 31 s into the minute and rounds it to milliseconds: 29.000 s carries
// over into the next minute as :00.000.
TEST(SidsFieldsTest, PositionsAndTimesAsSidsWritesThem) {
  EXPECT_EQ(SidsLongitude(12.345), "12.345E");
  EXPECT_EQ(SidsLongitude(-0.5), "0.5W");
  EXPECT_EQ(SidsLatitude(51.5), "51.5N");
  EXPECT_EQ(SidsLatitude(-33.0), "33.0S");
  EXPECT_EQ(SidsLatitude(52.520833333333336), "52.520833N");
  EXPECT_EQ(SidsTimestamp(kPassStart), "2026-12-13T10:20:31.000Z");
  EXPECT_EQ(SidsTimestamp(kPassStart + 0.4), "2026-12-13T10:20:31.400Z");
  EXPECT_EQ(SidsTimestamp(kPassStart + 28.9996), "2026-12-13T10:21:00.000Z");
}

}  // namespace
}  // namespace zantik::archive

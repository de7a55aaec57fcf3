// The window's telemetry document: lines that came with what the receiver read in them, and the
// operator's edits of the text they stand in. What was heard of a line stays with that line.

#include "zantik/live/telemetry_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zantik/live/clock.h"
#include "zantik/live/receiver.h"

namespace zantik::live {
namespace {

constexpr double kStart = 1.8e9;
const std::string kFrame =
    "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";
const std::string kCustom = "QX0Z QXZANTIK G7 A01";

class HandClock final : public Clock {
 public:
  double Now() const override { return now; }
  double now = kStart;
};

// The lines as a followed log brings them, one a minute: read by the receiver, as the window's
// station hands them on.
std::vector<ReceivedLine> Followed(const std::vector<std::string>& texts) {
  HandClock clock;
  LineCollector collector;
  ReceiverOptions options;
  Receiver receiver(Road::kLiveText, 0, &clock, options, std::vector<ReceiverSink*>{&collector});
  receiver.EndOfFirstRead();
  for (const std::string& text : texts) {
    clock.now += 60;
    receiver.Text(text + "\n");
  }
  receiver.Finish();
  return collector.Take();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

// Lines 1.. of the text, in the order given, as the window appends them.
TelemetryDocument Heard(const std::vector<std::string>& texts) {
  TelemetryDocument document;
  const std::vector<ReceivedLine> lines = Followed(texts);
  document.Append(1, lines, {});
  return document;
}

std::vector<std::optional<double>> Times(const TelemetryDocument& document) {
  std::vector<std::optional<double>> times;
  for (const TelemetryRecord& r : document.records()) times.push_back(r.received);
  return times;
}

TEST(TelemetryDocument, TakesTheRecordsTheReceiverRead) {
  // A line too long to be any frame is plain text here, as in any text the window reads.
  const TelemetryDocument document =
      Heard({"CQ CQ DE QZ0ZZ", kFrame, "QX0Z QXZANTIK G7 t0d", std::string(5000, 'E'),
             kFrame + " " + kCustom});
  ASSERT_EQ(document.records().size(), 2u);
  EXPECT_EQ(document.records()[0].line, 2u);
  EXPECT_EQ(document.records()[0].received, kStart + 120);
  EXPECT_EQ(document.records()[1].line, 3u);
  ASSERT_EQ(document.unreadable_fields().size(), 1u);
  EXPECT_EQ(document.unreadable_fields()[0].record, 1u);
  EXPECT_EQ(document.unreadable_fields()[0].line, 3u);
  ASSERT_EQ(document.diagnostics().size(), 1u);
  EXPECT_EQ(document.diagnostics()[0].line, 5u);
  EXPECT_EQ(document.counts().suspect, 1u);
  EXPECT_EQ(document.counts().run_on, 1u);
  EXPECT_TRUE(document.IsHeard(2));
  EXPECT_FALSE(document.IsHeard(1));
}

// Appending and reading the whole text afresh agree: same frames, lines, times and near misses.
TEST(TelemetryDocument, AppendedLinesReadAsTheWholeTextWould) {
  TelemetryDocument appended;
  appended.SetText("CQ\n# 2026-12-13T10:20:31.4Z");
  const std::vector<ReceivedLine> lines = Followed({kFrame, kCustom, "QX0Z QXZANTIK G3", kCustom});
  appended.Append(3, lines, "# 2026-12-13T10:20:31.4Z");
  TelemetryDocument whole = appended;
  whole.SetText(Joined({"CQ", "# 2026-12-13T10:20:31.4Z", kFrame, kCustom, "QX0Z QXZANTIK G3",
                        kCustom}));
  ASSERT_EQ(appended.records().size(), 3u);
  EXPECT_EQ(Times(appended), Times(whole));
  // The time line right above the first line that came dates its frame.
  EXPECT_NE(appended.records()[0].received, kStart + 60);
  for (std::size_t i = 0; i < whole.records().size(); ++i) {
    EXPECT_EQ(appended.records()[i].line, whole.records()[i].line);
    EXPECT_EQ(appended.records()[i].value, whole.records()[i].value);
  }
  ASSERT_EQ(appended.diagnostics().size(), whole.diagnostics().size());
  EXPECT_EQ(appended.diagnostics()[0].line, 5u);
}

// The same frame heard twice keeps both of its times, however the text around it is edited;
// the line the operator changed loses what was heard of it, and gets it back when undone.
struct EditCase {
  const char* name;
  std::vector<std::string> after;  // the text after the edit, line by line
  std::size_t first, removed, added;
  std::vector<std::optional<double>> times;
};

TEST(TelemetryDocument, WhatWasHeardStaysWithItsLine) {
  const std::optional<double> none;
  const double one = kStart + 60, two = kStart + 180;
  const EditCase cases[] = {
      {"nothing edited", {kCustom, "CQ", kCustom}, 2, 1, 1, {one, two}},
      {"a line typed above", {"DE QZ0ZZ", kCustom, "CQ", kCustom}, 1, 1, 2, {one, two}},
      {"the line between removed", {kCustom, kCustom}, 1, 2, 1, {one, two}},
      {"the second copy retyped by hand",
       {kCustom, "CQ", "QX0Z QXZANTIK G7 A01 "}, 3, 1, 1, {one, none}},
      {"the first copy broken over two lines",
       {"QX0Z QXZANTIK", "G7 A01", "CQ", kCustom}, 1, 1, 2, {two}},
      {"lines pasted in front of the first copy",
       {"CQ", "CQ", kCustom, "CQ", kCustom}, 1, 1, 3, {one, two}},
      {"everything replaced by itself", {kCustom, "CQ", kCustom}, 1, 3, 3, {one, two}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TelemetryDocument document = Heard({kCustom, "CQ", kCustom});
    ASSERT_EQ(Times(document), (std::vector<std::optional<double>>{one, two}));
    document.NoteEdit(c.first, c.removed, c.added);
    document.SetText(Joined(c.after));
    EXPECT_EQ(Times(document), c.times);
  }
}

TEST(TelemetryDocument, AnUndoneEditGivesTheLineBackItsTime) {
  TelemetryDocument document = Heard({kFrame});
  document.NoteEdit(1, 1, 1);
  document.SetText(kFrame + "0");
  EXPECT_EQ(document.records().size(), 0u);
  document.NoteEdit(1, 1, 1);
  document.SetText(kFrame);
  ASSERT_EQ(document.records().size(), 1u);
  EXPECT_EQ(document.records()[0].received, kStart + 60);
  EXPECT_TRUE(document.IsHeard(1));
}

TEST(TelemetryDocument, AnotherTextKeepsNothingHeard) {
  TelemetryDocument document = Heard({kCustom});
  document.ForgetHeard();
  document.SetText(kCustom);
  ASSERT_EQ(document.records().size(), 1u);
  EXPECT_FALSE(document.records()[0].received);
  EXPECT_FALSE(document.IsHeard(1));
}

// A recording's transcript among other files: its lines are heard where they stand.
TEST(TelemetryDocument, ExpectedHeardLinesAreStampedWhereTheyStand) {
  std::vector<TelemetryDocument::HeardAt> heard;
  for (ReceivedLine& line : Followed({kCustom, kCustom})) {
    heard.push_back({heard.size() + 2, std::move(line)});
  }
  TelemetryDocument document;
  document.ExpectHeard(std::move(heard));
  document.SetText(Joined({"# file: pass.wav", kCustom, kCustom, "# file: log.txt", kCustom}));
  EXPECT_EQ(Times(document),
            (std::vector<std::optional<double>>{kStart + 60, kStart + 120, std::nullopt}));
}

}  // namespace
}  // namespace zantik::live

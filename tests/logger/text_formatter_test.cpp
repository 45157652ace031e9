/*
 * Checks the log line a TextFormatter builds, by formatting entries stamped with one fixed time
 * and comparing whole lines. MakeEntry ties each entry to a writer, and that writer decides the
 * variant: the recording writer gives plain key=value text, while the slave end of a
 * pseudo-terminal gives coloured text. The formatter settles on a variant at its first entry and
 * keeps it, so a test that needs the other variant needs a new formatter. The plain fixture also
 * pins the time zone, because expected times are written in local time.
 */
#include "logger/text_formatter.h"

#include <gtest/gtest.h>
#include <pty.h>

#include "logger/writer.h"
#include "support.h"

namespace vigilon::logger {
namespace {

using namespace std::chrono_literals;
using testing::March3;
using testing::RecordingWriter;
using testing::ScopedTimeZone;

// The slave side of a pseudo-terminal, for a writer that is a terminal.
class PseudoTerminal {
 public:
  // EXPECT rather than ASSERT, because ASSERT returns from the function and does not compile in a
  // constructor.
  PseudoTerminal() { EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  // Both ends stay open for the life of the object: with the master closed, the slave would be
  // hung up.
  ~PseudoTerminal() {
    ::close(slave_);
    ::close(master_);
  }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// The entry keeps only a pointer to the writer, so the writer must outlive the Format call.
Entry MakeEntry(Level level, std::string message, const Writer* output, Fields fields = {}) {
  Entry entry;
  entry.time = March3(250ms);
  entry.level = level;
  entry.message = std::move(message);
  entry.fields = std::move(fields);
  entry.output = output;
  return entry;
}

class PlainTextTest : public ::testing::Test {
 protected:
  std::string Format(Level level, std::string message, Fields fields = {}) {
    return formatter_.Format(MakeEntry(level, std::move(message), &output_, std::move(fields)));
  }
  // Formats one field with an empty message and cuts the value out: "level=info k=" is 13
  // characters and the newline is 1, hence the start at 13 and the length of size - 14. The check
  // before it guards those offsets.
  std::string FormatValue(const FieldValue& value) {
    std::string line = Format(Level::Info, "", {{"k", value}});
    EXPECT_TRUE(line.starts_with("level=info k=") && line.ends_with('\n')) << line;
    return line.substr(13, line.size() - 14);
  }

  // In a POSIX zone string the sign is reversed: CST-8 is eight hours east of UTC, which is why
  // the lines below show +08:00.
  ScopedTimeZone zone_{"CST-8"};
  RecordingWriter output_;  // not a terminal
  TextFormatter formatter_{/*timestamps=*/false};
};

TEST_F(PlainTextTest, WritesTheVersionLineOfTheDefaultSetUp) {
  EXPECT_EQ(Format(Level::Info, "vigilon_exporter version: 1.0.0\n"),
            "level=info msg=\"vigilon_exporter version: 1.0.0\\n\"\n");
}

TEST_F(PlainTextTest, LeavesOutAnEmptyMessageAndSortsFields) {
  // The order is by bytes, so the capital M of "Mid" comes before the small letters of "alpha" and
  // "zeta".
  EXPECT_EQ(Format(Level::Warning, "", {{"zeta", "1"}, {"alpha", true}, {"Mid", std::int64_t{-3}}}),
            "level=warning Mid=-3 alpha=true zeta=1\n");
  EXPECT_EQ(Format(static_cast<Level>(9), "x"), "level=unknown msg=x\n");
}

TEST_F(PlainTextTest, StartsWithTheTimeInWholeSecondsWhenTimestampsAreOn) {
  TextFormatter with_time;
  EXPECT_EQ(with_time.Format(MakeEntry(Level::Error, "boom", &output_)),
            "time=\"2024-03-03T10:15:01+08:00\" level=error msg=boom\n");
  // The same formatter now meets another zone and must write Z instead of an offset, so it may not
  // hold on to the zone of its first entry.
  ScopedTimeZone utc("UTC0");
  EXPECT_EQ(with_time.Format(MakeEntry(Level::Error, "boom", &output_)),
            "time=\"2024-03-03T02:15:01Z\" level=error msg=boom\n");
}

TEST_F(PlainTextTest, QuotesValuesUnlessEveryCharacterIsSafe) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"az-AZ.09/@^_+", "az-AZ.09/@^_+"},
      {"a b", R"("a b")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(back\slash)", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not valid UTF-8
      {"h\xc3\xa9llo \xe4\xb8\x96", "\"h\xc3\xa9llo \xe4\xb8\x96\""},
      {"\xc2\xa0\xc2\x85", R"("\u00a0\u0085")"},
      {"\xe2\x80\xae", R"("\u202e")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& [value, written] : cases) {
    EXPECT_EQ(FormatValue(value), written) << value;
  }
}

TEST_F(PlainTextTest, WritesEachKindOfFieldInItsDefaultText) {
  EXPECT_EQ(FormatValue(Error("open x: denied")), R"("open x: denied")");
  // The largest unsigned 64-bit number would turn into -1 if it went through a signed type.
  EXPECT_EQ(FormatValue(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(FormatValue(TimeValue{March3(250ms)}), R"("2024-03-03 10:15:01.25 +0800 CST")");
}

class ColouredTextTest : public ::testing::Test {
 protected:
  PseudoTerminal terminal_;
  // Built from the descriptor of terminal_, so it has to be declared after it.
  DescriptorWriter output_{terminal_.slave(), "/dev/pts"};
};

TEST_F(ColouredTextTest, ColoursTheCutLevelNameAndPadsTheMessage) {
  struct Case {
    Level level;
    std::string start;
  };
  const std::vector<Case> cases = {
      {Level::Panic, "\x1b[31mPANI"}, {Level::Fatal, "\x1b[31mFATA"},
      {Level::Error, "\x1b[31mERRO"}, {Level::Warning, "\x1b[33mWARN"},
      {Level::Info, "\x1b[36mINFO"},  {Level::Debug, "\x1b[37mDEBU"},
      {Level::Trace, "\x1b[37mTRAC"}, {static_cast<Level>(7), "\x1b[36mUNKN"},
  };
  for (const Case& c : cases) {
    TextFormatter formatter(/*timestamps=*/false);
    // The message's own newline is dropped and the text is padded to 44 columns: 31 characters
    // plus 13 spaces, then one separating space. Level 7 has no name, so it shows as UNKN in the
    // colour of Info.
    EXPECT_EQ(formatter.Format(MakeEntry(c.level, "vigilon_exporter version: 1.0.0\n", &output_)),
              c.start + "\x1b[0m vigilon_exporter version: 1.0.0" + std::string(13, ' ') + " \n");
  }
}

TEST_F(ColouredTextTest, ShowsSecondsSinceStartAndColouredFieldKeys) {
  // The entry is stamped 250 ms past the second, so a little over 83 seconds have passed; the
  // fraction is cut and the number filled to four digits.
  const auto start = March3() - 83s;
  TextFormatter formatter(/*timestamps=*/true, start);
  const std::string long_message(50, 'x');
  // A message of 50 characters is past the 44 columns, so it gets no padding and is not cut. Two
  // spaces follow, the one that ends the message column and the one before each field.
  EXPECT_EQ(formatter.Format(MakeEntry(Level::Warning, long_message, &output_,
                                       {{"path", "/a b"}, {"method", "GET"}})),
            "\x1b[33mWARN\x1b[0m[0083] " + long_message +
                "  \x1b[33mmethod\x1b[0m=GET \x1b[33mpath\x1b[0m=\"/a b\"\n");
}

TEST_F(ColouredTextTest, PadsByCharactersNotBytes) {
  TextFormatter formatter(/*timestamps=*/false);
  // Two characters in four bytes: 44 - 2 gives 42 spaces, where counting bytes would give 40.
  EXPECT_EQ(formatter.Format(MakeEntry(Level::Info, "\xc3\xa9\xc3\xa9", &output_)),
            "\x1b[36mINFO\x1b[0m \xc3\xa9\xc3\xa9" + std::string(42, ' ') + " \n");
}

TEST_F(ColouredTextTest, DecidesTheVariantOnceAtTheFirstEntry) {
  RecordingWriter plain_output;
  TextFormatter first_terminal(/*timestamps=*/false);
  // This first call is made for its effect alone: it fixes the formatter on the coloured variant.
  first_terminal.Format(MakeEntry(Level::Info, "a", &output_));
  EXPECT_TRUE(
      first_terminal.Format(MakeEntry(Level::Info, "b", &plain_output)).starts_with("\x1b["));

  TextFormatter first_plain(/*timestamps=*/false);
  first_plain.Format(MakeEntry(Level::Info, "a", &plain_output));
  EXPECT_EQ(first_plain.Format(MakeEntry(Level::Info, "b", &output_)), "level=info msg=b\n");
}

}  // namespace
}  // namespace vigilon::logger

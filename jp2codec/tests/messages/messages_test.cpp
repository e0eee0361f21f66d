// Composing warnings and errors, argument substitution and the registry.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "jp2codec/messages.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::RecordingSink;
using testing::ScopedTestSinks;
using testing::SinkError;
using testing::ThrowingSink;
using Events = std::vector<std::string>;

// The lead text arrives as the first text piece and the number in decimal. The destructor sends
// the single final flush ("flush:1").
TEST(WarningMessageTest, SendsBeginPiecesAndFinalFlushThenReturns) {
  ScopedTestSinks sinks;
  {
    WarningMessage warning("lead ");
    warning.add_text("piece");
    warning.add_number(-42);
  }
  EXPECT_EQ(sinks.warnings().events(),
            (Events{"begin", "text:lead ", "text:piece", "text:-42", "flush:1"}));
}

// A flush asked for by the application reaches the sink as an intermediate "flush:0". Only the
// message's end sends "flush:1".
TEST(WarningMessageTest, ApplicationFlushReachesSinkAsIntermediateFlush) {
  ScopedTestSinks sinks;
  {
    WarningMessage warning("");
    warning.flush_text(true);
  }
  EXPECT_EQ(sinks.warnings().events(), (Events{"begin", "flush:0", "flush:1"}));
}

// Hex applies if either the message or the sink asks for it. -1 comes out as its 32-bit pattern
// 0xFFFFFFFF, and 255 as 0xFF, both uppercase and with no separator between messages.
TEST(WarningMessageTest, NumbersFollowTheHexFlagOfMessageOrSink) {
  ScopedTestSinks sinks;
  {
    WarningMessage warning("");
    warning.hex_numbers = true;
    warning.add_number(255);
  }
  sinks.warnings().hex_numbers = true;
  { WarningMessage("").add_number(-1); }
  EXPECT_EQ(sinks.warnings().text(), "0xFF0xFFFFFFFF");
}

// With no warning sink installed, the message and its number must simply vanish without failing.
TEST(WarningMessageTest, WithoutSinkIsDropped) {
  install_warning_sink(nullptr);
  WarningMessage warning("nobody listens");
  warning.add_number(1);
}

TEST(WarningMessageTest, DefaultLeadTextIsAdded) {
  ScopedTestSinks sinks;
  { WarningMessage warning; }
  EXPECT_FALSE(sinks.warnings().text().empty());
}

// The sink still sees "begin", but both the lead text and later pieces are dropped for an unknown
// lead/id pair.
TEST(WarningMessageTest, UnregisteredPairDropsEverythingAfterBegin) {
  ScopedTestSinks sinks;
  {
    WarningMessage warning("never registered lead", 7);
    warning.add_text("lost");
  }
  EXPECT_EQ(sinks.warnings().events(), (Events{"begin"}));
}

TEST(RegisteredMessageTest, ArgumentsReplaceExactArgumentMarkersInOrder) {
  // The argument list is NUL-separated strings; the array's own terminator supplies the final
  // empty string that ends it.
  static const char kArgs[] = "first\0second\0";
  register_message_text("substitution lead", 1, "Text: ", kArgs);
  ScopedTestSinks sinks;
  {
    WarningMessage warning("substitution lead", 1);
    warning.add_text("<#>");
    // Substitution happens only when a piece is exactly the argument marker. A piece that merely
    // contains it passes through unchanged.
    warning.add_text(" and <#> ");  // merely contains the argument marker
    warning.add_text("<#>");
    warning.add_text("<#>");  // the list is used up
  }
  // "Text: " stands in for the lead. The two exact markers become "first" and "second", and the
  // fourth marker, finding the list exhausted, is sent as written.
  EXPECT_EQ(sinks.warnings().text(), "Text: first and <#> second<#>");
}

TEST(RegisteredMessageTest, WideRecordGoesStraightToWideText) {
  static const char16_t kArgs[] = u"alpha\0";
  // The wide record's text and argument go out as wide events. Once the list is used up, the
  // leftover marker is sent as ordinary text.
  register_wide_message_text("wide lead", 3, u"Wide ", kArgs);
  ScopedTestSinks sinks;
  {
    WarningMessage warning("wide lead", 3);
    warning.add_text("<#>");
    warning.add_text("<#>");
  }
  EXPECT_EQ(sinks.warnings().events(),
            (Events{"begin", "wide:Wide ", "wide:alpha", "text:<#>", "flush:1"}));
}

TEST(RegisteredMessageTest, ReRegistrationOverwritesTheRecordInPlace) {
  // Registering the same lead and id twice returns the same record, now holding the new text and
  // arguments.
  const MessageRecord* first = register_message_text("twice lead", 5, "old", nullptr);
  const MessageRecord* second =
      register_message_text("twice lead", 5, "new <#>", "arg\0");
  EXPECT_EQ(first, second);
  ScopedTestSinks sinks;
  { WarningMessage("twice lead", 5).add_text("<#>"); }
  EXPECT_EQ(sinks.warnings().text(), "new <#>arg");
}

TEST(RegisteredMessageTest, LeadTextComparisonIsCaseSensitive) {
  register_message_text("Case Lead", 1, "found", nullptr);
  ScopedTestSinks sinks;
  { WarningMessage warning("case lead", 1); }
  EXPECT_EQ(sinks.warnings().events(), (Events{"begin"}));
}

TEST(RegisteredMessageTest, ManyRegistrationsAcrossEntryBlocksStayFindable) {
  // The static vector with its reserve keeps every string in place. The pointers given to
  // register_message_text stay valid for the rest of the run, even after this test ends.
  static std::vector<std::string> texts;
  texts.clear();
  texts.reserve(300);
  for (int id = 0; id < 300; ++id) texts.push_back("text " + std::to_string(id));
  for (int id = 0; id < 300; ++id) {
    register_message_text("bulk lead", id, texts[id].c_str(), nullptr);
  }
  ScopedTestSinks sinks;
  // The checked ids cover the first entry, both sides of 64, and the last registered.
  for (int id : {0, 63, 64, 199, 299}) {
    sinks.warnings().clear();
    { WarningMessage warning("bulk lead", id); }
    EXPECT_EQ(sinks.warnings().text(), texts[id]);
  }
}

// The throwing sink raises SinkError carrying the whole text at the message's end. The error
// leaves its scope by that exception instead of returning.
TEST(ErrorMessageTest, ThrowingSinkTurnsTheErrorIntoAnException) {
  ScopedTestSinks sinks;
  try {
    {
      ErrorMessage error(kCodecErrorLead);
      error.add_text("broken ");
      error.add_number(12);
    }
    FAIL() << "an error must not return";
  } catch (const SinkError& caught) {
    EXPECT_EQ(std::string(caught.what()), std::string(kCodecErrorLead) + "broken 12");
  }
}

// The report for an unregistered error must still name the lead text and the id, here -17.
TEST(ErrorMessageTest, UnregisteredPairNamesLeadTextAndId) {
  ScopedTestSinks sinks;
  try {
    { ErrorMessage error("missing lead", -17); }
    FAIL() << "an error must not return";
  } catch (const SinkError& caught) {
    const std::string text = caught.what();
    EXPECT_NE(text.find("missing lead"), std::string::npos);
    EXPECT_NE(text.find("-17"), std::string::npos);
  }
}

// A sink that fails on every text and flush (a log on a full disk, say).
class FailingSink : public MessageSink {
 public:
  void add_text(const char*) override { throw SinkError("text refused"); }
  void flush_text(bool) override { throw SinkError("flush refused"); }
};

// The sink's exception from a text piece leaves the report to the caller: the final
// flush that the message's end attempts while it travels must not end the process.
template <typename Message>
void expect_failing_text_reaches_the_caller(void (*install)(MessageSink*)) {
  // Uninstall removes the failing sink even when FAIL returns from this function early.
  FailingSink sink;
  install(&sink);
  struct Uninstall {
    void (*install)(MessageSink*);
    ~Uninstall() { install(nullptr); }
  } uninstall{install};
  try {
    {
      // The constructor's lead text already hits the refusing sink, so the exception escapes
      // before the FAIL line.
      Message message("lead ");
      FAIL() << "the lead text must reach the sink";
    }
  } catch (const SinkError& caught) {
    EXPECT_EQ(std::string(caught.what()), "text refused");
  }
  try {
    {
      Message message("");
      message.add_text("piece");
    }
    FAIL() << "the piece must reach the sink";
  } catch (const SinkError& caught) {
    EXPECT_EQ(std::string(caught.what()), "text refused");
  }
}

TEST(MessageSinkTest, AFailingTextReachesTheCallerOfAWarningOrAnError) {
  {
    SCOPED_TRACE("warning");
    expect_failing_text_reaches_the_caller<WarningMessage>(install_warning_sink);
  }
  {
    SCOPED_TRACE("error");
    expect_failing_text_reaches_the_caller<ErrorMessage>(install_error_sink);
  }
}

// An application's clean-up (a destructor) that reports through the codec while
// another exception unwinds: the report's end still leaves by the sink's exception,
// caught there, and neither an error nor a warning returns to its caller as if its
// sink had taken it (before, the sink's exception was dropped and the error returned).
template <typename Message>
void expect_report_during_unwinding_reaches_the_clean_up(ThrowingSink& sink) {
  // The destructor runs while "first" is propagating. It catches the message's SinkError itself,
  // so no second exception leaves the destructor during unwinding.
  struct CleanUp {
    std::string* caught;
    bool* went_on;
    ~CleanUp() {
      try {
        {
          Message message(kCodecErrorLead);
          message.add_text("during unwinding");
        }
        *went_on = true;
      } catch (const SinkError& error) {
        *caught = error.what();
      }
    }
  };
  std::string caught;
  bool went_on = false;
  try {
    CleanUp clean_up{&caught, &went_on};
    throw std::runtime_error("first");
  } catch (const std::runtime_error& first) {
    EXPECT_STREQ(first.what(), "first");
  }
  // went_on stays false only if the message's end left by exception instead of returning.
  EXPECT_FALSE(went_on);
  EXPECT_EQ(caught, std::string(kCodecErrorLead) + "during unwinding");
  // Clearing the sink keeps this run's text out of whatever the sink checks next.
  sink.clear();
}

TEST(MessageSinkTest, AReportDuringAnotherExceptionsUnwindingLeavesByTheSinksException) {
  ScopedTestSinks sinks;
  {
    SCOPED_TRACE("error");
    expect_report_during_unwinding_reaches_the_clean_up<ErrorMessage>(sinks.errors());
  }
  // Warnings need their own ThrowingSink here: the sink from ScopedTestSinks lets warnings finish
  // normally.
  ThrowingSink warnings;
  install_warning_sink(&warnings);
  {
    SCOPED_TRACE("warning");
    expect_report_during_unwinding_reaches_the_clean_up<WarningMessage>(warnings);
  }
  install_warning_sink(nullptr);
}

// Events go to stderr so EXPECT_EXIT can match them in the child process's output after it exits.
class CountingSink : public MessageSink {
 public:
  void begin_message() override { std::fputs("begin;", stderr); }
  void add_text(const char* text) override { std::fputs(text, stderr); }
  void flush_text(bool end) override { std::fputs(end ? ";flush:1" : ";flush:0", stderr); }
};

// Exit code 255 is -1 as an 8-bit exit status. The pattern shows the final flush reached the sink
// before the process ended.
TEST(ErrorMessageDeathTest, EndsTheProcessWithMinusOneAfterTheFinalFlush) {
  EXPECT_EXIT(
      {
        CountingSink sink;
        install_error_sink(&sink);
        ErrorMessage error("fatal ");
        error.add_text("piece");
      },
      ::testing::ExitedWithCode(255), "begin;fatal piece;flush:1");
}

// With no error sink the process must still end with 255. The empty pattern accepts any output.
TEST(ErrorMessageDeathTest, WithoutSinkTheProcessStillEnds) {
  EXPECT_EXIT(
      {
        install_error_sink(nullptr);
        ErrorMessage error("dropped");
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace jp2codec

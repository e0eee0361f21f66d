// LineWrapSink: wrapping, tabs at line start and indentation limits.
#include <gtest/gtest.h>

#include <string>

#include "jp2codec/messages.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::RecordingSink;

TEST(LineWrapSinkTest, WordLongerThanWidthBreaksHardAtTheWidth) {
  RecordingSink target;
  LineWrapSink wrap(&target, 20, 6);
  wrap.change_indent(2);
  wrap.add_text(std::string(30, 'x').c_str());
  wrap.flush_text(true);
  EXPECT_EQ(target.text(), "  " + std::string(18, 'x') + "\n" + "  " +
                               std::string(12, 'x') + "\n");
  EXPECT_EQ(target.events().back(), "flush:1");
}

TEST(LineWrapSinkTest, BreaksAtTheLastSpaceAndIndentsTheContinuation) {
  RecordingSink target;
  LineWrapSink wrap(&target, 10, 4);
  wrap.change_indent(2);
  wrap.add_text("aaaa bbbb cccc");
  wrap.flush_text(false);
  EXPECT_EQ(target.text(), "  aaaa\n  bbbb\n  cccc\n");
}

TEST(LineWrapSinkTest, LineFeedEndsTheLineAndResetsTabIndent) {
  RecordingSink target;
  LineWrapSink wrap(&target, 30, 8);
  wrap.add_text("\tone\ntwo");
  wrap.flush_text(false);
  EXPECT_EQ(target.text(), "    one\ntwo\n");
}

TEST(LineWrapSinkTest, TabsAtLineStartStopAtTheMaximumIndent) {
  RecordingSink target;
  LineWrapSink wrap(&target, 30, 6);
  wrap.add_text("\t\t\tx\ty");
  wrap.flush_text(false);
  EXPECT_EQ(target.text(), std::string(6, ' ') + "x y\n");
}

TEST(LineWrapSinkTest, ChangeIndentClampsToZeroAndTheMaximum) {
  RecordingSink target;
  LineWrapSink wrap(&target, 30, 6);
  EXPECT_EQ(wrap.change_indent(-3), 0);
  EXPECT_EQ(wrap.change_indent(100), 6);
  EXPECT_EQ(wrap.change_indent(2), 2);
}

TEST(LineWrapSinkTest, ExtremeSettingsAreClampedSoTheBufferCannotOverrun) {
  struct Case {
    int width;
    int max_indent;
  };
  for (const Case& c : {Case{100000, 100000}, Case{-5, 50}, Case{1, 0}, Case{203, 203}}) {
    RecordingSink target;
    LineWrapSink wrap(&target, c.width, c.max_indent);
    wrap.change_indent(c.max_indent);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += (i % 37 == 0) ? "\t" : (i % 11 == 0 ? " " : "w");
    wrap.add_text("\t\t\t\t\t\t\t\t");
    wrap.add_text(text.c_str());
    wrap.flush_text(true);
    std::size_t longest = 0;
    std::size_t start = 0;
    const std::string all = target.text();
    for (std::size_t end = all.find('\n'); end != std::string::npos;
         start = end + 1, end = all.find('\n', start)) {
      longest = std::max(longest, end - start);
    }
    EXPECT_LT(longest, static_cast<std::size_t>(LineWrapSink::kBufferSize));
  }
}

// Tabs at line start and a larger indent set after them together take a line's
// indentation up to the whole width: a word then never left the buffer (each hard
// break sent only spaces) and ran past its end.
TEST(LineWrapSinkTest, AnIndentRaisedAfterTabsStillBreaksLongWordsWithinTheWidth) {
  struct Case {
    int width;
    int max_indent;
  };
  for (const Case& c : {Case{80, 40}, Case{8, 4}, Case{200, 100}, Case{9, 4}}) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", maximum indent " + std::to_string(c.max_indent));
    RecordingSink target;
    LineWrapSink wrap(&target, c.width, c.max_indent);
    wrap.add_text(std::string(60, '\t').c_str());
    wrap.change_indent(c.max_indent);
    const std::string word(600, 'w');
    wrap.add_text(word.c_str());
    wrap.flush_text(true);
    const std::string all = target.text();
    std::string letters;
    std::size_t start = 0;
    for (std::size_t end = all.find('\n'); end != std::string::npos; start = end + 1, end = all.find('\n', start)) {
      const std::string line = all.substr(start, end - start);
      EXPECT_LE(line.size(), static_cast<std::size_t>(c.width));
      for (char ch : line) {
        if (ch != ' ') letters += ch;
      }
    }
    EXPECT_EQ(letters, word);
  }
}

TEST(LineWrapSinkTest, NullTargetIgnoresEverything) {
  LineWrapSink wrap(nullptr);
  wrap.add_text("text");
  wrap.flush_text(true);
  EXPECT_EQ(wrap.change_indent(3), 3);
}

}  // namespace
}  // namespace jp2codec

// LineWrapSink: wrapping, tabs at line start and indentation limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "jp2codec/messages.h"
#include "support/messages_throwing_sink.h"

namespace jp2codec {
namespace {

using testing::RecordingSink;

// With width 20 and indent 2, the 30-letter word fills 2 + 18 columns. The remaining 12 letters
// continue on an indented line. The caller's final flush reaches the target as "flush:1".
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

// "aaaa bbbb" would need 2 + 9 = 11 columns, one more than the width of 10. So each word goes on
// its own line, the breaking space is dropped, and every continuation keeps the indent.
TEST(LineWrapSinkTest, BreaksAtTheLastSpaceAndIndentsTheContinuation) {
  RecordingSink target;
  LineWrapSink wrap(&target, 10, 4);
  wrap.change_indent(2);
  wrap.add_text("aaaa bbbb cccc");
  wrap.flush_text(false);
  EXPECT_EQ(target.text(), "  aaaa\n  bbbb\n  cccc\n");
}

// The tab at line start turns into 4 spaces here. After the line feed, "two" starts at column 0,
// so tab indentation lasts only for its own line.
TEST(LineWrapSinkTest, LineFeedEndsTheLineAndResetsTabIndent) {
  RecordingSink target;
  LineWrapSink wrap(&target, 30, 8);
  wrap.add_text("\tone\ntwo");
  wrap.flush_text(false);
  EXPECT_EQ(target.text(), "    one\ntwo\n");
}

// Three leading tabs would give 12 spaces, but they stop at the maximum of 6. The tab after "x" is
// not at line start and becomes a single space.
TEST(LineWrapSinkTest, TabsAtLineStartStopAtTheMaximumIndent) {
  RecordingSink target;
  LineWrapSink wrap(&target, 30, 6);
  wrap.add_text("\t\t\tx\ty");
  wrap.flush_text(false);
  EXPECT_EQ(target.text(), std::string(6, ' ') + "x y\n");
}

// change_indent returns the indent after clamping: -3 gives 0, and 100 gives the maximum of 6.
TEST(LineWrapSinkTest, ChangeIndentClampsToZeroAndTheMaximum) {
  RecordingSink target;
  LineWrapSink wrap(&target, 30, 6);
  EXPECT_EQ(wrap.change_indent(-3), 0);
  EXPECT_EQ(wrap.change_indent(100), 6);
  EXPECT_EQ(wrap.change_indent(2), 2);
}

// The cases cover a width far past the buffer, a negative width, a maximum indent of 0, and width
// equal to maximum indent. Together with eight leading tabs and a raised indent, they push
// indentation as high as the settings allow.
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
    // Character 0 and every 37th are tabs, other multiples of 11 are spaces, and the rest are
    // letters. This gives long words broken by occasional mid-line tabs.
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
    // Each emitted line must be shorter than the internal buffer, whatever width was requested.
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
    // Sixty tabs take the tab indent to its limit before change_indent raises the set indent on
    // top of it.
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
      // Every line, indentation included, fits the requested width. These widths lie within the
      // range the sink keeps.
      EXPECT_LE(line.size(), static_cast<std::size_t>(c.width));
      for (char ch : line) {
        if (ch != ' ') letters += ch;
      }
    }
    // Hard breaks may only add spaces and line feeds. The letters must come out once each and in
    // order.
    EXPECT_EQ(letters, word);
  }
}

// Any mix of words, spaces, tabs, line feeds, indent changes and flushes, at any width
// and maximum indent: every line fits the width (and the buffer; the sanitizers watch
// it), and every letter arrives once, in order.
TEST(LineWrapSinkTest, AnyMixOfTextAndIndentsKeepsEveryLineWithinTheWidth) {
  // The fixed seed makes every round reproducible when a failure is reported.
  std::mt19937 random(71);
  for (int round = 0; round < 400; ++round) {
    const int width = std::uniform_int_distribution<int>(-2, 230)(random);
    const int max_indent = std::uniform_int_distribution<int>(-2, 150)(random);
    RecordingSink target;
    LineWrapSink wrap(&target, width, max_indent);
    // The test expects requested widths to be clamped to [8, kBufferSize - 4]. For example, a
    // width of -2 is checked as 8.
    const int effective_width = std::clamp(width, 8, LineWrapSink::kBufferSize - 4);
    std::string letters;
    for (int op = 0; op < 60; ++op) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(random);
      if (kind == 0) {
        wrap.change_indent(std::uniform_int_distribution<int>(-5, 160)(random));
      } else if (kind == 1) {
        wrap.flush_text(op % 2 == 0);
      } else {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 250)(random);
        for (int i = 0; i < length; ++i) {
          const int c = std::uniform_int_distribution<int>(0, 29)(random);
          // Value 0 becomes a line feed, 1 a tab, 2 to 5 a space, and 6 to 29 the letters 'a' to
          // 'x'.
          const char ch = c == 0 ? '\n' : c == 1 ? '\t' : c < 6 ? ' ' : static_cast<char>('a' + c - 6);
          text += ch;
          // Only letters are tracked, because whitespace may legitimately become breaks or
          // indentation.
          if (ch >= 'a') letters += ch;
        }
        wrap.add_text(text.c_str());
      }
    }
    wrap.flush_text(true);
    const std::string all = target.text();
    std::string received;
    std::size_t start = 0;
    for (std::size_t end = all.find('\n'); end != std::string::npos; start = end + 1, end = all.find('\n', start)) {
      EXPECT_LE(end - start, static_cast<std::size_t>(effective_width)) << "width " << width << ", maximum indent " << max_indent;
    }
    for (char ch : all) {
      if (ch >= 'a') received += ch;
    }
    ASSERT_EQ(received, letters) << "width " << width << ", maximum indent " << max_indent;
  }
}

// With no target, text and flushes go nowhere, yet the indent is still tracked and clamped: 3
// comes back unchanged.
TEST(LineWrapSinkTest, NullTargetIgnoresEverything) {
  LineWrapSink wrap(nullptr);
  wrap.add_text("text");
  wrap.flush_text(true);
  EXPECT_EQ(wrap.change_indent(3), 3);
}

}  // namespace
}  // namespace jp2codec

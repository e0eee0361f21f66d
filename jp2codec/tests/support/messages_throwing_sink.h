// Test-only sinks: a recording sink and an error sink that throws, so that a test
// can see an error's text instead of the process ending.
#ifndef JP2CODEC_TESTS_SUPPORT_MESSAGES_THROWING_SINK_H
#define JP2CODEC_TESTS_SUPPORT_MESSAGES_THROWING_SINK_H

#include <stdexcept>
#include <string>
#include <vector>

#include "jp2codec/messages.h"

namespace jp2codec::testing {

// Records every call as one event: "begin", "text:...", "wide:...", "flush:0/1".
class RecordingSink : public MessageSink {
 public:
  void add_text(const char* text) override;
  void add_wide_text(const char16_t* text) override;
  void flush_text(bool end_of_message) override;
  void begin_message() override;

  // All narrow text (wide text converted for ASCII) received so far.
  std::string text() const { return text_; }
  const std::vector<std::string>& events() const { return events_; }
  int completed_messages() const { return completed_; }
  void clear();

 private:
  std::string text_;
  std::vector<std::string> events_;
  int completed_ = 0;
};

// Thrown by ThrowingSink at the end of a message, carrying its whole text.
class SinkError : public std::runtime_error {
 public:
  explicit SinkError(const std::string& text) : std::runtime_error(text) {}
};

class ThrowingSink : public RecordingSink {
 public:
  void flush_text(bool end_of_message) override;
};

// Installs a ThrowingSink as the error sink and a RecordingSink as the warning sink
// for the scope's life; restores "no sinks" at its end.
class ScopedTestSinks {
 public:
  ScopedTestSinks();
  ~ScopedTestSinks();
  ScopedTestSinks(const ScopedTestSinks&) = delete;
  ScopedTestSinks& operator=(const ScopedTestSinks&) = delete;

  RecordingSink& warnings() { return warnings_; }
  ThrowingSink& errors() { return errors_; }

 private:
  RecordingSink warnings_;
  ThrowingSink errors_;
};

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_MESSAGES_THROWING_SINK_H

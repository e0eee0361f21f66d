/*
 * Test sinks: RecordingSink keeps one running text and a tagged event for every call, counting the
 * flushes that end a message; ThrowingSink throws each finished message as a SinkError;
 * ScopedTestSinks installs both for its life.
 */
#include "support/messages_throwing_sink.h"

namespace jp2codec::testing {

void RecordingSink::add_text(const char* text) {
  text_ += text;
  events_.push_back(std::string("text:") + text);
}

void RecordingSink::add_wide_text(const char16_t* text) {
  std::string narrow;
  // Every UTF-16 code unit above 127 becomes '?', each half of a surrogate pair included, so one
  // such character can add two.
  for (; *text != 0; ++text) narrow += *text < 128 ? static_cast<char>(*text) : '?';
  text_ += narrow;
  events_.push_back("wide:" + narrow);
}

void RecordingSink::flush_text(bool end_of_message) {
  events_.push_back(end_of_message ? "flush:1" : "flush:0");
  if (end_of_message) ++completed_;
}

void RecordingSink::begin_message() { events_.push_back("begin"); }

void RecordingSink::clear() {
  text_.clear();
  events_.clear();
  completed_ = 0;
}

void ThrowingSink::flush_text(bool end_of_message) {
  RecordingSink::flush_text(end_of_message);
  if (end_of_message) {
    const std::string message = text();
    // Cleared before throwing, so the next message starts from empty text and events.
    clear();
    throw SinkError(message);
  }
}

ScopedTestSinks::ScopedTestSinks() {
  install_warning_sink(&warnings_);
  install_error_sink(&errors_);
}

ScopedTestSinks::~ScopedTestSinks() {
  install_warning_sink(nullptr);
  install_error_sink(nullptr);
}

}  // namespace jp2codec::testing

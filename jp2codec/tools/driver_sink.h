// The message sink of the command-line drivers: errors end the run through an
// exception that main() reports; warnings go to stderr and the run goes on.
#pragma once
#include <cstdio>
#include <stdexcept>
#include <string>

#include "jp2codec/messages.h"

class StderrSink : public jp2codec::MessageSink {
 public:
  explicit StderrSink(bool throw_at_end) : throw_at_end_(throw_at_end) {}
  void add_text(const char* text) override { text_ += text; }
  void flush_text(bool end_of_message) override {
    if (!end_of_message) return;
    std::string message;
    message.swap(text_);
    if (throw_at_end_) throw std::runtime_error(message);
    std::fprintf(stderr, "%s\n", message.c_str());
  }

 private:
  bool throw_at_end_;
  std::string text_;
};

// The message sink of the command-line drivers: warnings go to stderr and the run goes
// on; errors end the run (see kSinkErrorsThrow).
#pragma once
#include <cstdio>
#include <stdexcept>
#include <string>

#include "jp2codec/messages.h"

// How an error ends a driver's run: the error sink throws and main() reports the
// message after its resources are released, natively and through jp2codec.dll alike
// (the DLL and the driver share the C++ runtime delivered beside the DLL). A sink that
// does not throw prints the message and the library ends the process with exit code -1.
constexpr bool kSinkErrorsThrow = true;

class StderrSink : public jp2codec::MessageSink {
 public:
  // prefix opens every printed message (the driver's name for errors); a thrown
  // message carries none, as main() adds it.
  StderrSink(bool throw_at_end, const char* prefix = "")
      : throw_at_end_(throw_at_end), prefix_(prefix) {}
  // Run after a printed error message, just before the library ends the process
  // (outputs being written are removed there, as no destructor runs).
  void set_before_exit(void (*hook)()) { before_exit_ = hook; }
  void add_text(const char* text) override { text_ += text; }
  void flush_text(bool end_of_message) override {
    if (!end_of_message) return;
    std::string message;
    message.swap(text_);
    if (throw_at_end_) throw std::runtime_error(message);
    std::fprintf(stderr, "%s%s\n", prefix_, message.c_str());
    std::fflush(stderr);
    if (before_exit_ != nullptr) before_exit_();
  }

 private:
  bool throw_at_end_;
  const char* prefix_;
  void (*before_exit_)() = nullptr;
  std::string text_;
};

// The one way the library's code gives an error: it composes one ErrorMessage with
// the codec's error lead, whose end flushes the error sink and ends the process, or
// passes on what a throwing sink throws. Nothing after it runs.
#ifndef JP2CODEC_MESSAGES_ERROR_REPORT_H
#define JP2CODEC_MESSAGES_ERROR_REPORT_H

#include <cstdlib>
#include <string>

#include "jp2codec/messages.h"

namespace jp2codec {

// compose(ErrorMessage&) adds the message's texts and numbers.
template <typename Compose>
[[noreturn]] void report_composed_error(Compose&& compose) {
  {
    ErrorMessage message(kCodecErrorLead);
    compose(message);
  }
  // The message's end has ended the process or thrown: this only keeps [[noreturn]].
  std::exit(-1);
}

[[noreturn]] inline void report_error(const char* text) {
  report_composed_error([text](ErrorMessage& message) { message.add_text(text); });
}

[[noreturn]] inline void report_error(const std::string& text) { report_error(text.c_str()); }

}  // namespace jp2codec

#endif  // JP2CODEC_MESSAGES_ERROR_REPORT_H

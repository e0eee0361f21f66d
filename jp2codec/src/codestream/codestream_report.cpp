#include "codestream/codestream_report.h"

#include <cstdlib>

#include "jp2codec/messages.h"

namespace jp2codec {

void report_codestream_error(const std::string& text) {
  {
    ErrorMessage message(kCodecErrorLead);
    message.add_text(text.c_str());
  }
  // The message's end has already ended the process or thrown.
  std::exit(-1);
}

void report_codestream_warning(const std::string& text) {
  WarningMessage message(kCodecWarningLead);
  message.add_text(text.c_str());
}

}  // namespace jp2codec

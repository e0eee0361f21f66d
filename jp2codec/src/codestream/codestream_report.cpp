/*
 * Sends codestream errors to the shared error reporter, and puts each warning text into one
 * WarningMessage that carries the codec's warning lead.
 */
#include "codestream/codestream_report.h"

#include <cstdlib>

#include "jp2codec/messages.h"
#include "messages/error_report.h"

namespace jp2codec {

void report_codestream_error(const std::string& text) { report_error(text); }

void report_codestream_warning(const std::string& text) {
  WarningMessage message(kCodecWarningLead);
  message.add_text(text.c_str());
}

}  // namespace jp2codec

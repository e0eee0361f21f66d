#include "messages/internal_error.h"

#include <cstdlib>

#include "jp2codec/messages.h"

namespace jp2codec {

void report_internal_error(const char* what, const char* file, int line) {
  {
    ErrorMessage error(kCodecErrorLead);
    error.add_text("internal error: ");
    error.add_text(what);
    error.add_text(" (");
    error.add_text(file);
    error.add_text(", line ");
    error.add_number(line);
    error.add_text(")");
  }
  // The message's end has already ended the process unless its sink threw.
  std::exit(-1);
}

}  // namespace jp2codec

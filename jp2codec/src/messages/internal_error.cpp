#include "messages/internal_error.h"

#include <cstdlib>

#include "jp2codec/messages.h"
#include "messages/error_report.h"

namespace jp2codec {

void report_internal_error(const char* what, const char* file, int line) {
  report_composed_error([&](ErrorMessage& error) {
    error.add_text("internal error: ");
    error.add_text(what);
    error.add_text(" (");
    error.add_text(file);
    error.add_text(", line ");
    error.add_number(line);
    error.add_text(")");
  });
}

}  // namespace jp2codec

#include "transform/stage_line.h"

#include <string>

#include "messages/error_report.h"

namespace jp2codec {

void check_stage_line(SampleLine& line, int width, bool use_16bit) {
  line.take_storage();
  if (!line.is_ready()) {
    report_error("A line given to a coding stage has no storage: reserve it in the arena first.");
  }
  if (line.is_16bit() != use_16bit) {
    report_error(std::string("A line of ") + (line.is_16bit() ? "16" : "32") +
                 "-bit samples was given to a coding stage of " + (use_16bit ? "16" : "32") +
                 "-bit samples.");
  }
  if (line.width() < width) {
    report_error("A line of " + std::to_string(line.width()) +
                 " samples was given to a coding stage whose rows hold " + std::to_string(width) +
                 " samples.");
  }
}

}  // namespace jp2codec

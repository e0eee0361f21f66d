#include "transform/stage_line.h"

#include <string>

#include "messages/error_report.h"

namespace jp2codec {

namespace {

const char* kind_of(bool reversible, bool use_16bit) {
  if (use_16bit) return reversible ? "16-bit integer" : "16-bit fixed-point";
  return reversible ? "integer" : "float";
}

}  // namespace

void check_stage_line(SampleLine& line, int width, bool use_16bit, bool reversible) {
  line.take_storage();
  if (!line.is_ready()) {
    report_error("A line given to a coding stage has no storage: reserve it in the arena first.");
  }
  if (line.is_16bit() != use_16bit) {
    report_error(std::string("A line of ") + (line.is_16bit() ? "16" : "32") +
                 "-bit samples was given to a coding stage of " + (use_16bit ? "16" : "32") +
                 "-bit samples.");
  }
  if (line.is_reversible() != reversible) {
    report_error(std::string("A line of ") + kind_of(line.is_reversible(), use_16bit) +
                 " samples was given to a coding stage of " + kind_of(reversible, use_16bit) +
                 " samples: reserve it with the reversibility of its tile-component.");
  }
  if (line.width() < width) {
    report_error("A line of " + std::to_string(line.width()) +
                 " samples was given to a coding stage whose rows hold " + std::to_string(width) +
                 " samples.");
  }
}

void check_tile_still_open(bool open) {
  if (open) return;
  report_error("A coding stage was given a line after its tile was finished: destroy a tile's stages "
               "before finishing the tile.");
}

}  // namespace jp2codec

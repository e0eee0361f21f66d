#include <algorithm>

#include "codestream/codestream_state.h"

namespace jp2codec {

void ComponentAreaRecord::count_tile(std::int64_t samples, bool has_level) {
  samples_all_tiles += samples;
  if (has_level) {
    samples_with_level += samples;
  } else {
    expected_samples -= samples;
  }
  invalidate();
}

void ComponentAreaRecord::add_ready_precinct(PrecinctState* precinct, std::int64_t samples) {
  ready_precincts.push_back(precinct);
  ready_samples += samples;
  invalidate();
}

void ComponentAreaRecord::remove_ready_precinct(PrecinctState* precinct, std::int64_t samples) {
  auto found = std::find(ready_precincts.begin(), ready_precincts.end(), precinct);
  if (found == ready_precincts.end()) return;
  ready_precincts.erase(found);
  ready_samples -= samples;
  expected_samples -= samples;
  invalidate();
}

}  // namespace jp2codec

// The record behind a public handle. A default-constructed (empty) handle addresses
// none: using it is refused through the error path instead of reading through null.
// A handle whose record was destroyed (a disposed codestream, a finished tile) cannot
// be told from a live one, so it stays the caller's to avoid.
#ifndef JP2CODEC_CODESTREAM_HELD_RECORD_H
#define JP2CODEC_CODESTREAM_HELD_RECORD_H

#include <string>

#include "codestream/codestream_report.h"

namespace jp2codec {

class CodestreamState;
class TileState;
class TileComponentState;
class ResolutionState;
class SubbandState;
struct PrecinctState;

inline const char* handle_name(const CodestreamState*) { return "Codestream"; }
inline const char* handle_name(const TileState*) { return "Tile"; }
inline const char* handle_name(const TileComponentState*) { return "TileComponent"; }
inline const char* handle_name(const ResolutionState*) { return "Resolution"; }
inline const char* handle_name(const SubbandState*) { return "Subband"; }
inline const char* handle_name(const PrecinctState*) { return "Precinct"; }

template <typename Record>
Record& held(Record* record) {
  if (record == nullptr) {
    report_codestream_error(std::string("An empty ") + handle_name(record) +
                            " handle was used: it addresses nothing.");
  }
  return *record;
}

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_HELD_RECORD_H

// Reading a codestream's main header after SIZ, and the comments that the library
// writes itself (identification and layer information).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/codestream_state.h"
#include "codestream/marker_segment.h"
#include "codestream/markers.h"
#include "codestream/packed_header_store.h"
#include "codestream/source_reader.h"
#include "codestream/tile_length_index.h"
#include "jp2codec/codestream.h"
#include "jp2codec/params.h"

namespace jp2codec {

namespace {

const char kIdentificationText[] = "Created by jp2codec 1.0";
const char kLayerCommentPrefix[] = "jp2codec-layers:";
const char kLayerCommentHeader[] = "jp2codec-layers: log-slope, bytes\n";
constexpr int kLayerLineLength = 17;

}  // namespace

const char* codec_identification() { return "J2C 1.0"; }

void CodestreamState::load_main_header() {
  tlm_seen = false;
  while (true) {
    const std::int64_t segment_start = source->position();
    if (!marker->fetch_next(false, false)) {
      if (source->is_exhausted()) {
        note_main_header_end(source->position() > segment_start);
        break;
      }
      report_codestream_error("A marker segment of the main header cannot be read.");
    }
    const std::uint16_t code = marker->code();
    if (code == marker::SOT) break;
    if (code == marker::PPM) {
      if (scoped_input) {
        report_codestream_error("PPM segments cannot be used with a source that serves tile "
                                "headers and precincts one at a time.");
      }
      if (profile == kProfile0) profile_warning("Profile-0 codestreams may not carry PPM segments.");
      if (ppm_store == nullptr) ppm_store = std::make_unique<PackedHeaderStore>();
      ppm_store->add_segment(*marker);
    } else if (code == marker::TLM) {
      if (tlm_index != nullptr) tlm_index->add_segment(*marker);
      tlm_seen = true;
    } else if (code == marker::COM) {
      keep_comment_segment();
    } else {
      siz->offer_segment(code, marker->length(), marker->bytes(), -1, 0);
    }
  }
  finish_tlm_index();
}

void CodestreamState::note_main_header_end(bool inside_segment) {
  // A scoped source serves the tile headers on their own after a main header that
  // simply ends. Anything else leaves the tiles without data: data cut short, or an
  // EOC before any tile-part (which peers refuse too), reported once a tile is read
  // (the reading mode is set only after building).
  if (scoped_input && !inside_segment) return;
  data_cut = marker->met_end_marker() ? DataCut::main_header_end_marker : DataCut::main_header;
}

void CodestreamState::keep_comment_segment() {
  // Only Latin text (Rcom 1) with at least one byte of text is kept; the text is
  // bounded by the segment's length.
  const int length = marker->length();
  if (length <= 2) return;
  const std::uint16_t rcom = static_cast<std::uint16_t>((marker->bytes()[0] << 8) | marker->bytes()[1]);
  if (rcom != kLatinText) return;
  CommentText(append_comment()).assign(length - 2, marker->bytes() + 2);
}

void CodestreamState::finish_tlm_index() {
  if (tlm_index == nullptr) return;
  if (ppm_store != nullptr) {
    tlm_index.reset();
    if (tlm_seen) {
      report_codestream_warning("The TLM segments are not used, because the codestream "
                                "carries PPM segments.");
    }
    return;
  }
  if (tlm_index->has_segments() && marker->code() == marker::SOT) {
    tlm_index->build(source->span_end() - kSotBytes, table);
  } else {
    tlm_index->clear();
  }
}

// --- Comments the library writes ---------------------------------------------------------

void CodestreamState::ensure_identification_comment() {
  if (identification_handled) return;
  identification_handled = true;
  for (CommentRecord* record = first_comment(); record != nullptr; record = record->next.get()) {
    if (std::strcmp(record->text_or_empty(), kIdentificationText) == 0) return;
  }
  CommentRecord* record = append_comment();
  record->made_by_library = true;
  CommentText(record).append(kIdentificationText);
}

void CodestreamState::size_layer_comment(int layers) {
  for (CommentRecord* record = first_comment(); record != nullptr; record = record->next.get()) {
    if (std::strncmp(record->text_or_empty(), kLayerCommentPrefix, std::strlen(kLayerCommentPrefix)) == 0) {
      remove_comment(record);
      break;
    }
  }
  layer_comment_size =
      static_cast<int>(std::strlen(kLayerCommentHeader)) + kLayerLineLength * layers + 6;
}

void CodestreamState::emit_layer_comment(int layers, const std::int64_t* sizes,
                                         const std::uint16_t* thresholds) {
  if (layer_comment_size == 0) return;
  CommentRecord* record = append_comment();
  record->made_by_library = true;
  CommentText comment(record);
  comment.append(kLayerCommentHeader);
  for (int l = 0; l < layers; ++l) {
    // The 16-bit threshold as the natural log of the slope it stands for.
    const double log_slope = thresholds != nullptr ? (thresholds[l] / 256.0) - 128.0 : 0.0;
    const double bytes = sizes != nullptr ? static_cast<double>(sizes[l]) / area_share : 0.0;
    char line[64];
    std::snprintf(line, sizeof line, "%7.2f %8.0f\n", log_slope, std::fmin(bytes, 99999999.0));
    line[kLayerLineLength] = '\0';
    comment.append(line);
  }
  // The size reserved for it, however many layers are written: the overhead and
  // the layers' targets were planned with it.
  comment.write_segment(nullptr, layer_comment_size);
  record->segment_size = layer_comment_size;
}

}  // namespace jp2codec

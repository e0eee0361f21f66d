// Reading a codestream's main header after SIZ, and the comments that the library
// writes itself (identification and layer information).
#include <algorithm>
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
constexpr int kCommentSegmentOverhead = 6;  // marker, Lcom, Rcom
// Lcom is 16 bits and counts itself and Rcom with the text: a layer comment of more
// lines goes on in further segments, each with the header line.
constexpr int kLayerLinesPerSegment =
    (0xFFFF - 4 - static_cast<int>(sizeof kLayerCommentHeader - 1)) / kLayerLineLength;

// The lines of layer-comment segment `segment` when the comment is planned for
// `layers` layers.
int lines_in_segment(int layers, int segment) {
  return std::min(kLayerLinesPerSegment, layers - segment * kLayerLinesPerSegment);
}

int layer_segment_size(int lines) {
  return static_cast<int>(sizeof kLayerCommentHeader - 1) + kLayerLineLength * lines +
         kCommentSegmentOverhead;
}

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
  const std::size_t prefix = std::strlen(kLayerCommentPrefix);
  for (CommentRecord* record = first_comment(); record != nullptr;) {
    CommentRecord* next = record->next.get();
    if (std::strncmp(record->text_or_empty(), kLayerCommentPrefix, prefix) == 0) remove_comment(record);
    record = next;
  }
  layer_comment_layers = std::max(layers, 1);
  layer_comment_size = 0;
  for (int segment = 0; segment * kLayerLinesPerSegment < layer_comment_layers; ++segment) {
    layer_comment_size += layer_segment_size(lines_in_segment(layer_comment_layers, segment));
  }
}

void CodestreamState::emit_layer_comment(int layers, const std::int64_t* sizes,
                                         const std::uint16_t* thresholds) {
  if (layer_comment_size == 0) return;
  for (int segment = 0; segment * kLayerLinesPerSegment < layer_comment_layers; ++segment) {
    CommentRecord* record = append_comment();
    record->made_by_library = true;
    CommentText comment(record);
    comment.append(kLayerCommentHeader);
    const int first = segment * kLayerLinesPerSegment;
    const int planned = lines_in_segment(layer_comment_layers, segment);
    for (int l = first; l < first + planned && l < layers; ++l) {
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
    record->segment_size = layer_segment_size(planned);
    comment.write_segment(nullptr, record->segment_size);
  }
}

}  // namespace jp2codec

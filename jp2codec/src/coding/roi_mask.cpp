/*
 * Turns a resolution's region-of-interest mask into the masks of its four subbands. A band's
 * reader pulls with fetch_mask_line, which calls the splitter's advance until that band has a line
 * ready. Each advance handles one resolution row: it ORs the rows the synthesis filter reaches,
 * then ORs across columns into the two bands of that row's parity. A band that is never marked
 * wanted, or is detached, gets no lines. Once all four bands are detached, the shared source is
 * detached.
 */
#include "coding/roi_mask.h"

#include <algorithm>
#include <cstring>

#include "messages/internal_error.h"
#include "transform/wavelet_kernel.h"
#include "transform/wavelet_level.h"

namespace jp2codec {

RoiMaskBand::RoiMaskBand(RoiMaskSplitter& splitter, int band, int width, int rows)
    : splitter_(splitter), band_(band), width_(std::max(width, 0)), rows_left_(std::max(rows, 0)) {}

void RoiMaskBand::detach() {
  if (!wanted_) return;
  wanted_ = false;
  ring_.clear();
  ready_ = 0;
  splitter_.band_detached(band_);
}

// Returns null for a band nobody takes, so advance skips it. The ring starts empty and grows two
// lines at a time only while lines stay unread, so a band read in step with the splitter keeps a
// small ring.
std::uint8_t* RoiMaskBand::next_free_line() {
  if (!wanted_) return nullptr;
  // With ready_ equal to the ring size, the next line would overwrite the oldest unread one.
  if (ready_ == static_cast<int>(ring_.size())) {
    // Full: grow by two lines, keeping the ready lines in order from slot 0.
    std::vector<std::vector<std::uint8_t>> grown;
    for (int i = 0; i < ready_; ++i) grown.push_back(std::move(ring_[(first_ + i) % ring_.size()]));
    grown.resize(ring_.size() + 2, std::vector<std::uint8_t>(width_));
    ring_ = std::move(grown);
    first_ = 0;
  }
  std::vector<std::uint8_t>& line = ring_[(first_ + ready_) % ring_.size()];
  ++ready_;
  return line.data();
}

void RoiMaskBand::fetch_mask_line(std::uint8_t* buffer, int width) {
  if (!wanted_ || rows_left_ <= 0) {
    JP2CODEC_INTERNAL_ERROR("a band mask line was asked for beyond the band");
  }
  while (ready_ == 0) splitter_.advance();
  const std::vector<std::uint8_t>& line = ring_[first_];
  std::memcpy(buffer, line.data(), static_cast<std::size_t>(std::min(width, width_)));
  first_ = (first_ + 1) % static_cast<int>(ring_.size());
  --ready_;
  --rows_left_;
}

RoiMaskSplitter::RoiMaskSplitter(const CodecRect& region, int low_half, int high_half,
                                 RoiSource* source)
    : source_(source),
      region_(region),
      low_half_(low_half),
      high_half_(high_half),
      next_row_(region.origin.y),
      next_fetch_(region.origin.y) {
  for (int b = 0; b < 4; ++b) {
    const CodecRect band = band_region(region, b);
    bands_[b] = std::make_unique<RoiMaskBand>(*this, b, band.size.x, band.size.y);
  }
  const int width = std::max(region.size.x, 0);
  // A row needs rows y - reach through y + reach. The reach is at most max(low_half, high_half),
  // so 2 * max + 1 slots hold the whole window without overwriting a row still needed.
  ring_.assign(2 * std::max(low_half, high_half) + 1, std::vector<std::uint8_t>(width));
  scratch_.assign(width, 0);
}

RoiMaskSplitter::~RoiMaskSplitter() {
  if (source_ != nullptr) source_->detach();
}

RoiSource* RoiMaskSplitter::band_source(int band) {
  bands_[band]->mark_wanted();
  return bands_[band].get();
}

void RoiMaskSplitter::band_detached(int band) {
  if (detached_[band]) return;
  detached_[band] = true;
  // The source is detached only when the fourth band is detached. Repeats for the same band are
  // ignored by the guard above.
  if (++detached_count_ == 4 && source_ != nullptr) {
    source_->detach();
    source_ = nullptr;
  }
}

const std::uint8_t* RoiMaskSplitter::ring_row(int y) const {
  return ring_[static_cast<std::size_t>(y - region_.origin.y) % ring_.size()].data();
}

void RoiMaskSplitter::fetch_through(int row) {
  // The ring holds the latest rows fetched, replacing the oldest.
  while (next_fetch_ <= row) {
    auto& line = ring_[static_cast<std::size_t>(next_fetch_ - region_.origin.y) % ring_.size()];
    // Without a source, rows count as outside the region.
    if (source_ != nullptr) {
      source_->fetch_mask_line(line.data(), region_.size.x);
    } else {
      std::fill(line.begin(), line.end(), 0);
    }
    ++next_fetch_;
  }
}

void RoiMaskSplitter::advance() {
  const int y = next_row_;
  const int last = region_.origin.y + region_.size.y - 1;
  if (y > last) JP2CODEC_INTERNAL_ERROR("a mask splitter ran past its resolution");
  // Even absolute rows hold low-pass samples and odd rows hold high-pass ones, so the parity picks
  // both the vertical reach and the bands fed.
  const bool odd = (y & 1) != 0;
  const int reach = odd ? high_half_ : low_half_;
  const int first_needed = std::max(y - reach, region_.origin.y);
  const int last_needed = std::min(y + reach, last);
  fetch_through(last_needed);
  // Vertical dilation.
  std::memcpy(scratch_.data(), ring_row(first_needed), scratch_.size());
  for (int row = first_needed + 1; row <= last_needed; ++row) {
    const std::uint8_t* line = ring_row(row);
    for (std::size_t i = 0; i < scratch_.size(); ++i) scratch_[i] |= line[i];
  }
  // Horizontal dilation into the two bands of this row's parity.
  const int width = region_.size.x;
  for (int i = 0; i < 2; ++i) {
    // Even rows feed LL and HL; odd rows feed LH and HH.
    const int band = (odd ? kBandLH : kBandLL) + i;
    if (detached_[band]) continue;
    std::uint8_t* out = bands_[band]->next_free_line();
    if (out == nullptr) continue;
    // Band sample k sits at region column 2k + j, and j makes the absolute column even for
    // low-pass samples. For example, with origin.x = 5 the low band has j = 1: region column 1 is
    // absolute column 6.
    const int j = (i + (region_.origin.x & 1)) & 1;
    const int half = i == 0 ? low_half_ : high_half_;
    const int count = band_region(region_, band).size.x;
    for (int k = 0; k < count; ++k) {
      // The window is clamped to the region's columns, just as the rows are clamped above.
      const int from = std::max(2 * k + j - half, 0);
      const int to = std::min(2 * k + j + half, width - 1);
      std::uint8_t any = 0;
      for (int c = from; c <= to; ++c) any |= scratch_[c];
      out[k] = any;
    }
  }
  ++next_row_;
}

std::unique_ptr<RoiMaskSplitter> make_roi_splitter(const CodecRect& region, int kernel_id,
                                                   bool reversible, RoiSource* source) {
  const WaveletKernel kernel(kernel_id, reversible);
  int low_half = 0, high_half = 0;
  // filter_taps writes each synthesis filter's half-length into its last argument.
  kernel.filter_taps(WaveletKernel::low_synthesis, low_half);
  kernel.filter_taps(WaveletKernel::high_synthesis, high_half);
  return std::make_unique<RoiMaskSplitter>(region, low_half, high_half, source);
}

}  // namespace jp2codec

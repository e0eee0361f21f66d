// The application's stage factories over the tile handles: the wavelet stages of
// every level and the band coders below them.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "codestream/codestream_state.h"
#include "codestream/held_record.h"
#include "codestream/tile_state.h"
#include "coding/subband_blocks.h"
#include "coding/subband_decoder.h"
#include "coding/subband_encoder.h"
#include "jp2codec/stages.h"
#include "messages/error_report.h"
#include "transform/analysis_stage.h"
#include "transform/synthesis_stage.h"

namespace jp2codec {

namespace {

// The resolution and the ones below it, down to level 0: entry k has level index
// top - k.
std::vector<Resolution> resolutions_from(Resolution top) {
  std::vector<Resolution> chain{top};
  while (chain.back().level_index() > 0) chain.push_back(chain.back().next_lower());
  return chain;
}

// The wavelet levels above level 0, top first, as the tree builders take them.
std::vector<WaveletLevel> levels_of(const std::vector<Resolution>& chain) {
  std::vector<WaveletLevel> levels;
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
    const Resolution& resolution = chain[k];
    WaveletLevel level;
    level.region = resolution.region();
    level.kernel_id = resolution.kernel();
    level.reversible = resolution.is_reversible();
    level.dwt_level = resolution.dwt_level();
    level.needs_roi_mask = resolution.needs_roi_mask();
    level.transposed = resolution.state()->codestream->transpose;
    level.tile_opening = resolution.state()->component->tile->opening;
    if (level.tile_opening == nullptr) level.tile_opening = std::make_shared<const bool>(false);
    level.low_band = chain[k + 1].region();
    level.high_band = resolution.band(kBandHH).region();
    levels.push_back(level);
  }
  return levels;
}

// The reversible path lifts without headroom: on 16-bit lines its bands of deeper
// samples would wrap (or saturate) and decode to other values, with the codestream
// saying lossless. Samples of up to 12 bits, the colour transform's extra bit
// included, stay inside 16 bits through any number of levels. Where no level lies
// between band and line (a component without levels) the lines hold the samples
// themselves: up to 16 bits, or 15 with the colour transform, whose 16-bit forms add
// three samples into one.
constexpr int kDeepest16BitReversibleBits = 12;
constexpr int kDeepest16BitSampleBits = 16;
constexpr int kDeepest16BitColourSampleBits = 15;

// Every stage and band coder of a reversible resolution on 16-bit lines passes here,
// whatever its level (the bands keep the levels they went through when the levels
// above them are discarded).
void check_16bit_reversible(const ResolutionState& resolution, bool use_16bit) {
  const TileComponentState& component = *resolution.component;
  if (!use_16bit || !component.reversible) return;
  // The internal precision carries 4 extra bits on the reversible path, 5 with the
  // colour transform.
  const bool colour = component.extra_bits > 4;
  const int bits = TileComponent(resolution.component).precision(true) - 4;
  const bool through_levels = resolution.dwt_level > 0;
  const int deepest = through_levels ? kDeepest16BitReversibleBits
                      : colour       ? kDeepest16BitColourSampleBits
                                     : kDeepest16BitSampleBits;
  if (bits <= deepest) return;
  report_error("Component " + std::to_string(component.index) + " of tile " + std::to_string(component.tile->number) +
               " needs " + std::to_string(bits) +
               " bits on its reversible path (its precision, and one more with the colour transform), but "
               "16-bit lines hold at most " + std::to_string(deepest) +
               (through_levels ? " through the wavelet levels"
                : colour       ? " of its samples with the colour transform"
                               : " of its samples") +
               ": its stages need 32-bit lines.");
}

// The irreversible path scales every level and quantiser by the normalisation: one
// that is not a finite number above 0 would keep the search for 16-bit headroom
// halving forever (infinity), or give quantisers of infinity or not-a-number whose
// words are undefined (0, NaN) or samples of the wrong sign (negative). Far from 1, the
// bounds, scales and quantisers derived from it leave the float range the same ways.
constexpr double kLeastNormalisation = 1.0 / 4294967296.0;  // 2^-32
constexpr double kLargestNormalisation = 4294967296.0;      // 2^32

void check_normalisation(const TileComponentState& component, float normalisation, const char* factory) {
  if (component.reversible ||
      (normalisation >= kLeastNormalisation && normalisation <= kLargestNormalisation)) {
    return;
  }
  report_error(std::string("The normalisation given to ") + factory + " for component " +
               std::to_string(component.index) + " of tile " + std::to_string(component.tile->number) +
               " must lie between 2^-32 and 2^32 on its irreversible path; it is " + std::to_string(normalisation) +
               ".");
}

}  // namespace

std::unique_ptr<PushStage> make_subband_encoder(Subband band, SampleArena& arena, bool use_16bit,
                                                float normalisation, RoiSource* roi) {
  check_16bit_reversible(*held(band.state()).resolution, use_16bit);
  check_normalisation(*held(band.state()).resolution->component, normalisation, "make_subband_encoder");
  return make_subband_encoder(std::make_unique<SubbandBlocks>(band), arena, use_16bit,
                              normalisation, roi);
}

std::unique_ptr<PullStage> make_subband_decoder(Subband band, SampleArena& arena, bool use_16bit,
                                                float normalisation) {
  check_16bit_reversible(*held(band.state()).resolution, use_16bit);
  check_normalisation(*held(band.state()).resolution->component, normalisation, "make_subband_decoder");
  return make_subband_decoder(std::make_unique<SubbandBlocks>(band), arena, use_16bit,
                              normalisation);
}

std::unique_ptr<PushStage> make_analysis_stage(Resolution resolution, SampleArena& arena,
                                               bool use_16bit, float normalisation,
                                               RoiSource* roi) {
  check_16bit_reversible(held(resolution.state()), use_16bit);
  check_normalisation(*held(resolution.state()).component, normalisation, "make_analysis_stage");
  const std::vector<Resolution> chain = resolutions_from(resolution);
  const int top = resolution.level_index();
  return build_analysis_tree(
      levels_of(chain), arena, use_16bit, normalisation,
      [&](int level_index, int band, const CodecRect&, float scale, RoiSource* mask) {
        return make_subband_encoder(chain[static_cast<std::size_t>(top - level_index)].band(band), arena,
                                    use_16bit, scale, mask);
      },
      roi);
}

std::unique_ptr<PullStage> make_synthesis_stage(Resolution resolution, SampleArena& arena,
                                                bool use_16bit, float normalisation) {
  check_16bit_reversible(held(resolution.state()), use_16bit);
  check_normalisation(*held(resolution.state()).component, normalisation, "make_synthesis_stage");
  const std::vector<Resolution> chain = resolutions_from(resolution);
  const int top = resolution.level_index();
  return build_synthesis_tree(levels_of(chain), arena, use_16bit, normalisation,
                              [&](int level_index, int band, const CodecRect&, float scale) {
                                return make_subband_decoder(
                                    chain[static_cast<std::size_t>(top - level_index)].band(band), arena,
                                    use_16bit, scale);
                              });
}

}  // namespace jp2codec

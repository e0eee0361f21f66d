// The coding stages of a tile-component as the application builds them: the
// analysis tree that takes a resolution's lines down to the band encoders, the
// synthesis tree that makes them again from the band decoders, and the band
// coders themselves. Each is built for a handle of an open tile and destroyed,
// with everything below it, through the returned pointer, before Tile::finish: a line
// given to a stage after its tile was finished is refused through the error sink.
//
// 16-bit lines on the reversible path hold samples of up to 12 bits (the colour
// transform's extra bit included) through wavelet levels, and up to 16 bits (15 with
// the colour transform) in a component without levels; deeper components are
// refused through the error sink and need 32-bit lines. Each stage and band coder
// takes exactly the rows of its region: a line beyond them is an error.
//
// Lines carry level-shifted samples: an unsigned component's samples less
// 2^(precision - 1), signed ones as they are. Reversible lines hold those integers and
// ignore the normalisation. Float lines hold them divided by 2^precision and multiplied
// by the normalisation (1.0: nominally -0.5 .. 0.5); synthesis gives back the same
// scale. Colour transforms are the application's (Tile::uses_colour_transform).
// A line is reserved with its tile-component's reversibility
// (TileComponent::is_reversible) and the stage's 16-bit flag; a line of another kind or
// size, or narrower than the stage's rows, is refused through the error sink.
#ifndef JP2CODEC_STAGES_H
#define JP2CODEC_STAGES_H

#include <memory>

#include "jp2codec/codestream.h"
#include "jp2codec/export.h"
#include "jp2codec/roi_source.h"
#include "jp2codec/samples.h"

namespace jp2codec {

// For the top resolution to be coded; lines are pushed top to bottom. The mask
// source, when given, marks the region of interest at that resolution; it must outlive
// the stages (they fetch from it and detach it when destroyed, or at once when unused).
JP2CODEC_API std::unique_ptr<PushStage> make_analysis_stage(Resolution resolution,
                                                            SampleArena& arena, bool use_16bit,
                                                            float normalisation,
                                                            RoiSource* roi = nullptr);
// For the top resolution wanted; lines are pulled top to bottom.
JP2CODEC_API std::unique_ptr<PullStage> make_synthesis_stage(Resolution resolution,
                                                             SampleArena& arena, bool use_16bit,
                                                             float normalisation);

JP2CODEC_API std::unique_ptr<PushStage> make_subband_encoder(Subband band, SampleArena& arena,
                                                             bool use_16bit, float normalisation,
                                                             RoiSource* roi = nullptr);
JP2CODEC_API std::unique_ptr<PullStage> make_subband_decoder(Subband band, SampleArena& arena,
                                                             bool use_16bit, float normalisation);

}  // namespace jp2codec

#endif  // JP2CODEC_STAGES_H

// The pull stage of one subband: decodes a row of code-blocks when its lines are
// used up, restores the region-of-interest background, dequantises and hands the
// band's lines out one by one.
#ifndef JP2CODEC_CODING_SUBBAND_DECODER_H
#define JP2CODEC_CODING_SUBBAND_DECODER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "coding/band_blocks.h"
#include "jp2codec/samples.h"
#include "tier1/block_decoder.h"

namespace jp2codec {

class SubbandDecoder : public PullStage {
 public:
  SubbandDecoder(std::unique_ptr<BandBlocks> band, SampleArena& arena, bool use_16bit,
                 float normalisation);
  ~SubbandDecoder() override;

  void pull_line(SampleLine& line, bool flag) override;

 private:
  void carve_lines();
  void fill_block_row();
  void restore_background(CodeBlockRecord& record) const;
  void write_block(const CodeBlockRecord& record, int line_column);
  void clear_block(const CodeBlockRecord& record, int line_column);
  // Clears an empty block's part of the lines unless that part is zero still.
  void clear_unless_zero(const CodeBlockRecord& record, int block_column, int line_column);

  // The part of the lines a block column cleared last: lines only change where blocks
  // are written, so a run of empty blocks (common in lossy high bands) clears once.
  struct ZeroedSpan {
    int column = 0;
    int width = 0;
    int rows = 0;
  };

  std::unique_ptr<BandBlocks> band_;
  std::unique_ptr<BlockDecoder> coder_;
  SampleArena& arena_;
  int planes_;        // K
  int coded_planes_;  // K'
  bool reversible_;
  bool use_16bit_;
  float factor_ = 0;
  std::int64_t fixed_factor_ = 0;
  CodecRect region_;
  CodecRect blocks_;
  CodecPoint nominal_;
  CodecPoint first_;
  int block_row_ = 0;
  int lines_buffered_ = 0;
  int next_line_ = 0;
  int band_lines_left_ = 0;
  int line_capacity_ = 0;
  bool carved_ = false;
  std::vector<std::uint8_t*> lines_;
  std::vector<ZeroedSpan> zeroed_;  // per block column
};

std::unique_ptr<PullStage> make_subband_decoder(std::unique_ptr<BandBlocks> band,
                                                SampleArena& arena, bool use_16bit,
                                                float normalisation);

}  // namespace jp2codec

#endif  // JP2CODEC_CODING_SUBBAND_DECODER_H

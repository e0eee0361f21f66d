// Reads one marker code and its segment at a time from a ByteInput, with the
// codec's rules for malformed and unexpected markers. Bad data never ends the
// process here: the read fails, or the offending bytes are skipped with a warning.
#ifndef JP2CODEC_CODESTREAM_MARKER_SEGMENT_H
#define JP2CODEC_CODESTREAM_MARKER_SEGMENT_H

#include <cstdint>
#include <vector>

namespace jp2codec {

class ByteInput;

class MarkerSegment {
 public:
  explicit MarkerSegment(ByteInput& input) : input_(&input) {}
  MarkerSegment(const MarkerSegment&) = delete;
  MarkerSegment& operator=(const MarkerSegment&) = delete;

  // Reads the next marker and its segment. only_from_90: only codes from 0xFF90 are
  // markers (inside packet data). search: bytes are skipped until a marker is found.
  // False, with code 0 and length 0, when no marker could be read.
  bool fetch_next(bool only_from_90, bool search);
  void clone_from(const MarkerSegment& other);

  // Whether the last fetch_next failed because an EOC ended the input (at the end of
  // the data, or followed by more outside recovery mode), as opposed to data that
  // ended without one.
  bool met_end_marker() const { return met_end_marker_; }
  // Whether that EOC came with more data after it.
  bool data_after_end_marker() const { return data_after_end_marker_; }

  // The codestream's recovery mode: an EOC followed by more data is passed over.
  void set_recovery_mode(bool on) { recovery_mode_ = on; }
  void set_input(ByteInput& input) { input_ = &input; }

  std::uint16_t code() const { return code_; }
  // Segment bytes after the 2-byte length field.
  int length() const { return length_; }
  const std::uint8_t* bytes() const { return bytes_.data(); }

 private:
  enum class Outcome { accepted, rejected, retry };

  bool fail();
  // Reads the marker that starts with the 0xFF already taken.
  Outcome read_marker(bool only_from_90, bool scanning, bool& next_starts_with_ff);
  // Reads the 2-byte length of SOT or SOP and checks it; false puts it back.
  bool check_fixed_length(int expected, int& segment_length);
  bool read_segment(int known_length);
  void warn_about(const char* what, std::uint16_t code);

  ByteInput* input_;
  bool recovery_mode_ = false;
  std::uint16_t code_ = 0;
  int length_ = 0;
  std::vector<std::uint8_t> bytes_;
  bool reserved_warned_ = false;
  bool met_end_marker_ = false;
  bool data_after_end_marker_ = false;
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_MARKER_SEGMENT_H

#include "codestream/marker_segment.h"

#include <cstddef>

#include "codestream/byte_input.h"
#include "codestream/markers.h"
#include "jp2codec/messages.h"

namespace jp2codec {

namespace {

constexpr int kSopSegmentLength = 4;
constexpr int kNoLength = -1;

bool is_reserved_marker(std::uint16_t code) { return code >= 0xFF30 && code <= 0xFF3F; }

bool has_no_segment(std::uint16_t code) {
  return code == marker::SOC || code == marker::SOD || code == marker::EOC ||
         code == marker::EPH;
}

}  // namespace

bool MarkerSegment::fail() {
  code_ = 0;
  length_ = 0;
  return false;
}

void MarkerSegment::warn_about(const char* what, std::uint16_t code) {
  WarningMessage warning(kCodecWarningLead);
  warning.add_text(what);
  append_marker_name(code, warning);
}

bool MarkerSegment::fetch_next(bool only_from_90, bool search) {
  code_ = 0;
  length_ = 0;
  met_end_marker_ = data_after_end_marker_ = false;
  if (input_->marker_watch()) {
    input_->set_marker_watch(false);
    if (input_->is_exhausted()) input_->clear_last_byte_ff();
  }
  bool scanning = search;  // also set once a reserved marker has been passed over
  bool starts_with_ff = false;
  for (;;) {
    if (!starts_with_ff) {
      std::uint8_t byte;
      if (!input_->take_byte(byte)) return fail();
      if (byte != 0xFF) {
        if (!scanning) {
          input_->put_back(byte);
          return fail();
        }
        continue;
      }
    }
    starts_with_ff = false;
    const Outcome outcome = read_marker(only_from_90, scanning, starts_with_ff);
    if (outcome == Outcome::accepted) return true;
    if (outcome == Outcome::rejected) return fail();
    scanning = true;
  }
}

MarkerSegment::Outcome MarkerSegment::read_marker(bool only_from_90, bool scanning,
                                                  bool& next_starts_with_ff) {
  std::uint8_t code_byte;
  if (!input_->take_byte(code_byte)) return Outcome::rejected;
  const std::uint16_t code = static_cast<std::uint16_t>(0xFF00 | code_byte);
  // A second 0xFF is no code: it may start the next marker.
  bool valid = code_byte != 0xFF && (!only_from_90 || code_byte > 0x8F);
  int known_length = kNoLength;
  if (valid && (code == marker::SOT || code == marker::SOP)) {
    // A length cut off by the end of the data is wrong too; its bytes and the code
    // go back all the same, so that a reader that can read on again loses nothing.
    valid = check_fixed_length(code == marker::SOT ? kLsot : kSopSegmentLength,
                               known_length);
    if (!valid) warn_about("wrong segment length for ", code);
  }
  if (valid && code == marker::EOC) {
    std::uint8_t following;
    if (!input_->take_byte(following)) {
      met_end_marker_ = true;
      return Outcome::rejected;
    }
    input_->put_back(following);
    data_after_end_marker_ = true;
    if (!recovery_mode_) {
      input_->mark_exhausted();  // EOC ends the input
      met_end_marker_ = true;
      return Outcome::rejected;
    }
    warn_about("data go on after ", code);
    valid = false;
  }
  if (valid && is_reserved_marker(code)) {
    if (!reserved_warned_) warn_about("passed over reserved ", code);
    reserved_warned_ = true;
    return Outcome::retry;
  }
  if (!valid) {
    if (scanning) {
      next_starts_with_ff = code_byte == 0xFF;
      return Outcome::retry;
    }
    input_->put_back(code_byte);
    input_->put_back(0xFF);
    return Outcome::rejected;
  }
  code_ = code;
  if (has_no_segment(code)) return Outcome::accepted;
  if (!marker_has_segment(code)) warn_about("unrecognised ", code);
  return read_segment(known_length) ? Outcome::accepted : Outcome::rejected;
}

bool MarkerSegment::check_fixed_length(int expected, int& segment_length) {
  std::uint8_t length[2];
  int read = 0;
  while (read < 2 && input_->take_byte(length[read])) ++read;
  if (read == 2 && ((length[0] << 8) | length[1]) == expected) {
    segment_length = expected;
    return true;
  }
  while (read > 0) input_->put_back(length[--read]);
  return false;
}

bool MarkerSegment::read_segment(int known_length) {
  int field = known_length;
  if (field == kNoLength) {
    std::uint8_t length[2];
    if (input_->take_bytes(length, 2) != 2) return false;
    field = (length[0] << 8) | length[1];
  }
  const int needed = field - 2;
  if (needed < 0) return false;
  if (bytes_.size() < static_cast<std::size_t>(needed)) bytes_.resize(2 * static_cast<std::size_t>(needed));
  if (input_->take_bytes(bytes_.data(), needed) != needed) return false;
  length_ = needed;
  return true;
}

void MarkerSegment::clone_from(const MarkerSegment& other) {
  code_ = other.code_;
  length_ = other.length_;
  bytes_.assign(other.bytes_.begin(), other.bytes_.begin() + other.length_);
}

}  // namespace jp2codec

// LineWrapSink: wraps message text into indented lines of a fixed width.
#include <algorithm>

#include "jp2codec/messages.h"

namespace jp2codec {

namespace {
constexpr int kMinWidth = 8;
constexpr int kMaxWidth = LineWrapSink::kBufferSize - 4;
constexpr int kTabSpaces = 4;
const char kLineBreak[] = "\n";
}  // namespace

// The clamps keep every line inside the buffer: a line holds at most width + 1
// characters before it is broken. A break must move at least one character of a word
// out of the buffer, so a line's indentation (tabs at line start plus an indent that
// may be raised after them, each at most the maximum indent) stays below the width.
LineWrapSink::LineWrapSink(MessageSink* target, int width, int max_indent)
    : target_(target),
      width_(std::clamp(width, kMinWidth, kMaxWidth)),
      max_indent_(std::clamp(max_indent, 0, (width_ - 1) / 2)) {}

void LineWrapSink::begin_message() {
  if (target_ != nullptr) target_->begin_message();
}

void LineWrapSink::add_wide_text(const char16_t* text) {
  if (target_ == nullptr || text == nullptr || *text == 0) return;
  if (!line_start_) end_line();
  target_->add_wide_text(text);
}

void LineWrapSink::add_text(const char* text) {
  if (target_ == nullptr || text == nullptr) return;
  for (; *text != '\0'; ++text) add_character(*text);
}

void LineWrapSink::add_character(char c) {
  if (c == '\t' && line_start_) {
    add_tab_at_line_start();
    return;
  }
  if (c == '\n') {
    send_buffer();
    target_->add_text(kLineBreak);
    tab_indent_ = 0;
    line_start_ = true;
    refill(indent_);
    return;
  }
  buffer_[length_++] = (c == '\t') ? ' ' : c;
  line_start_ = false;
  if (length_ > width_) break_line();
}

void LineWrapSink::add_tab_at_line_start() {
  const int room = max_indent_ - tab_indent_ - indent_;
  const int spaces = std::clamp(room, 0, kTabSpaces);
  for (int i = 0; i < spaces; ++i) buffer_[length_++] = ' ';
  tab_indent_ += spaces;
}

void LineWrapSink::break_line() {
  int leading = 0;
  while (leading < length_ && buffer_[leading] == ' ') ++leading;
  int cut = length_ - 1;
  while (cut > leading && buffer_[cut] != ' ') --cut;
  if (cut <= leading) cut = width_;  // no space to break at: a hard break in the word
  char piece[2] = {0, 0};
  for (int i = 0; i < cut; ++i) {
    piece[0] = buffer_[i];
    target_->add_text(piece);
  }
  target_->add_text(kLineBreak);
  int rest = cut;
  while (rest < length_ && buffer_[rest] == ' ') ++rest;
  const int carried = length_ - rest;
  char carry[kBufferSize];
  std::copy(buffer_ + rest, buffer_ + length_, carry);
  refill(tab_indent_ + indent_);
  std::copy(carry, carry + carried, buffer_ + length_);
  length_ += carried;
}

void LineWrapSink::flush_text(bool end_of_message) {
  if (target_ == nullptr) return;
  if (!line_start_) end_line();
  target_->flush_text(end_of_message);
}

void LineWrapSink::end_line() {
  send_buffer();
  target_->add_text(kLineBreak);
  refill(tab_indent_ + indent_);
  line_start_ = true;
}

int LineWrapSink::change_indent(int indent) {
  if (!line_start_) flush_text(false);
  const int wanted = std::clamp(indent, 0, max_indent_);
  while (indent_ > wanted && length_ > 0) {
    --length_;
    --indent_;
  }
  indent_ = std::min(indent_, wanted);
  while (indent_ < wanted) {
    buffer_[length_++] = ' ';
    ++indent_;
  }
  return indent_;
}

void LineWrapSink::send_buffer() {
  buffer_[length_] = '\0';
  target_->add_text(buffer_);
}

void LineWrapSink::refill(int spaces) {
  length_ = 0;
  for (int i = 0; i < spaces; ++i) buffer_[length_++] = ' ';
}

}  // namespace jp2codec

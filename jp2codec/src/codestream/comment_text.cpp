#include <algorithm>
#include <cstring>
#include <string>

#include "codestream/codestream_report.h"
#include "codestream/comment_record.h"
#include "codestream/markers.h"
#include "jp2codec/codestream.h"

namespace jp2codec {

namespace {

constexpr int kSegmentOverhead = 6;  // marker, Lcom, Rcom
// Lcom is 16 bits and counts itself and Rcom with the text.
constexpr int kMaxTextBytes = 0xFFFF - 4;

void grow_to(CommentRecord& record, std::uint32_t capacity) {
  auto text = std::make_unique<char[]>(capacity + 1);
  if (record.text) std::memcpy(text.get(), record.text.get(), record.length);
  text[record.length] = '\0';
  record.text = std::move(text);
  record.capacity = capacity;
}

void write_com_segment(ByteOutput& out, const char* text, int length, int padding) {
  out.write_u16(marker::COM);
  out.write_u16(static_cast<std::uint16_t>(length + 4 + padding));
  out.write_u16(kLatinText);
  out.write_bytes(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(length));
  for (int i = 0; i < padding; ++i) out.write_byte(0);
}

// A text longer than one COM segment holds goes on in further segments: readers take
// them in order, and the compression is not lost for the comment's length.
int write_text_segments(const CommentRecord& record, ByteOutput* out) {
  const int length = static_cast<int>(record.length);
  const char* text = record.text_or_empty();
  int total = 0;
  int written = 0;
  do {
    const int part = std::min(kMaxTextBytes, length - written);
    if (out != nullptr) write_com_segment(*out, text + written, part, 0);
    written += part;
    total += part + kSegmentOverhead;
  } while (written < length);
  return total;
}

}  // namespace

void CommentText::assign(int length, const std::uint8_t* bytes) {
  if (record_ == nullptr) return;
  record_->frozen = true;
  if (length < 1 || bytes == nullptr) return;
  const std::uint32_t count = static_cast<std::uint32_t>(length);
  if (!record_->text || record_->capacity < count) {
    record_->length = 0;
    grow_to(*record_, count);
  }
  std::memcpy(record_->text.get(), bytes, count);
  record_->text[count] = '\0';
  record_->length = bytes[count - 1] == 0 ? count - 1 : count;
}

bool CommentText::append(const char* text) {
  if (record_ == nullptr || record_->frozen) return false;
  if (text == nullptr) return true;
  const std::uint32_t added = static_cast<std::uint32_t>(std::strlen(text));
  const std::uint32_t total = record_->length + added;
  if (!record_->text || total > record_->capacity) grow_to(*record_, record_->capacity + total + 80);
  std::memcpy(record_->text.get() + record_->length, text, added + 1);
  record_->length = total;
  return true;
}

const char* CommentText::text() const {
  if (record_ == nullptr) return nullptr;
  return record_->text_or_empty();
}

bool CommentText::is_frozen() const { return record_ == nullptr || record_->frozen; }

int CommentText::write_segment(ByteOutput* out, int requested_size) {
  if (record_ == nullptr) return 0;
  record_->frozen = true;
  if (requested_size == 0) return write_text_segments(*record_, out);
  const int room = std::max(0, requested_size - kSegmentOverhead);
  if (static_cast<int>(record_->length) > room) {
    record_->length = static_cast<std::uint32_t>(room);
    record_->text[room] = '\0';
  }
  const int length = static_cast<int>(record_->length);
  const int padding = room - length;
  if (room > kMaxTextBytes) {
    report_codestream_error("A comment of " + std::to_string(room) +
                            " bytes does not fit in a COM marker segment, which holds at most " +
                            std::to_string(kMaxTextBytes) + " bytes of text.");
  }
  if (out != nullptr) {
    write_com_segment(*out, record_->text_or_empty(), length, padding);
  }
  return room + kSegmentOverhead;
}

}  // namespace jp2codec

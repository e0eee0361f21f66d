// One comment of a codestream (a COM segment with Latin text), owned by the
// CodestreamState and addressed by the application's CommentText handles.
#ifndef JP2CODEC_CODESTREAM_COMMENT_RECORD_H
#define JP2CODEC_CODESTREAM_COMMENT_RECORD_H

#include <cstdint>
#include <memory>

namespace jp2codec {

// Rcom of a COM segment whose text is Latin (ISO 8859-15): the only kind kept.
constexpr std::uint16_t kLatinText = 1;

struct CommentRecord {
  bool frozen = false;
  std::uint32_t capacity = 0;
  std::uint32_t length = 0;
  // The segment size the library fixed the comment to (text cut or zero-padded);
  // 0: the text's own size.
  int segment_size = 0;
  // The library wrote it (identification, layer information): made again for every
  // writing, while the application's comments stay with the image.
  bool made_by_library = false;
  std::unique_ptr<char[]> text;  // capacity + 1 bytes, NUL-terminated, or none
  std::unique_ptr<CommentRecord> next;

  const char* text_or_empty() const { return text ? text.get() : ""; }
};

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_COMMENT_RECORD_H

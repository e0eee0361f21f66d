// Test-only codestreams: a writing codestream over a memory target built from
// attribute texts, and a reading codestream over bytes in memory. Both dispose of
// their state at the end of the scope.
#ifndef JP2CODEC_TESTS_SUPPORT_CODESTREAM_FIXTURES_H
#define JP2CODEC_TESTS_SUPPORT_CODESTREAM_FIXTURES_H

#include <memory>
#include <string>
#include <vector>

#include "jp2codec/codestream.h"
#include "jp2codec/params.h"
#include "support/io_memory_streams.h"

namespace jp2codec::testing {

// A SIZ group with the texts applied (unsigned 8-bit samples, sub-sampling 1 unless
// the texts say otherwise), finalized as an application does before creating a
// codestream.
std::unique_ptr<SizParameters> siz_from_texts(const std::vector<std::string>& siz_texts);

class WritingCodestream {
 public:
  // Creates the codestream from the SIZ texts, applies the other texts to its
  // parameter list and finalizes it.
  WritingCodestream(const std::vector<std::string>& siz_texts,
                    const std::vector<std::string>& other_texts);
  ~WritingCodestream() { codestream.dispose(); }
  WritingCodestream(const WritingCodestream&) = delete;
  WritingCodestream& operator=(const WritingCodestream&) = delete;

  MemoryTarget target;
  Codestream codestream;
};

class ReadingCodestream {
 public:
  explicit ReadingCodestream(Bytes data, std::uint32_t flags = 0, int bytes_per_fetch = 512)
      : source(std::move(data), bytes_per_fetch, flags) {
    codestream.start_decoding(source);
  }
  ~ReadingCodestream() { codestream.dispose(); }
  ReadingCodestream(const ReadingCodestream&) = delete;
  ReadingCodestream& operator=(const ReadingCodestream&) = delete;

  MemorySource source;
  Codestream codestream;
};

// SOC, a main header written from the texts (SIZ texts first), optional extra
// segments spliced in front of the first SOT, then empty tiles and EOC.
Bytes codestream_bytes(const std::vector<std::string>& texts, const Bytes& extra_segments = {});
// Only SOC and the main header of codestream_bytes, no tiles.
Bytes main_header_bytes(const std::vector<std::string>& texts, const Bytes& extra_segments = {});
// One marker segment: code, length field, body.
Bytes segment(std::uint16_t code, const Bytes& body);

}  // namespace jp2codec::testing

#endif  // JP2CODEC_TESTS_SUPPORT_CODESTREAM_FIXTURES_H

// Test-only codestreams; see codestream_fixtures.h.
#include "support/codestream_fixtures.h"

#include <stdexcept>

#include "support/params_codestream.h"

namespace jp2codec::testing {

std::unique_ptr<SizParameters> siz_from_texts(const std::vector<std::string>& siz_texts) {
  auto siz = std::make_unique<SizParameters>();
  for (const std::string& text : siz_texts) {
    if (!siz->apply_text(text.c_str())) throw std::runtime_error("SIZ text not taken: " + text);
  }
  bool is_signed = false;
  if (!siz->read_bool("signed", 0, 0, is_signed)) siz->store_bool("signed", 0, 0, false);
  int precision = 0;
  if (!siz->read_int("precision", 0, 0, precision)) siz->store_int("precision", 0, 0, 8);
  // Sub-sampling 1 on both axes is stored only when the texts set neither subsampling nor
  // component_size; signedness and precision likewise get defaults only when they could not be
  // read.
  if (siz->own_record_count("subsampling") == 0 && siz->own_record_count("component_size") == 0) {
    siz->store_int("subsampling", 0, 0, 1);
    siz->store_int("subsampling", 0, 1, 1);
  }
  siz->finalize();
  return siz;
}

WritingCodestream::WritingCodestream(const std::vector<std::string>& siz_texts,
                                     const std::vector<std::string>& other_texts) {
  auto siz = siz_from_texts(siz_texts);
  // Encoding must start before the parameter root exists, so the non-SIZ texts can only be applied
  // after this call.
  codestream.start_encoding(*siz, target);
  ParameterGroup* root = codestream.get_parameter_root();
  for (const std::string& text : other_texts) {
    if (!root->apply_text(text.c_str())) throw std::runtime_error("text not taken: " + text);
  }
  root->finalize_list();
}

namespace {

Bytes splice_before_first_sot(Bytes codestream, const Bytes& extra, bool cut_tiles) {
  // The main header ends at the first SOT; the segments are walked by their lengths.
  std::size_t position = 2;
  while (position + 4 <= codestream.size()) {
    const int code = (codestream[position] << 8) | codestream[position + 1];
    // Stops at the first SOT or at EOC; the extra bytes go in at that position.
    if (code == 0xFF90 || code == 0xFFD9) break;
    position += 2 + ((codestream[position + 2] << 8) | codestream[position + 3]);
  }
  // When cutting, everything from the first SOT on is dropped, so the extra segments end up at the
  // very end.
  if (cut_tiles) codestream.resize(position);
  codestream.insert(codestream.begin() + static_cast<std::ptrdiff_t>(position), extra.begin(),
                    extra.end());
  return codestream;
}

Bytes write_codestream(const std::vector<std::string>& texts) {
  SizParameters siz;
  // precision=8 comes first so that a later precision text overrides it.
  std::vector<std::string> all = {"precision=8"};
  all.insert(all.end(), texts.begin(), texts.end());
  const std::vector<std::string> unknown = apply_texts_and_build(&siz, all);
  if (!unknown.empty()) throw std::runtime_error("text not taken: " + unknown.front());
  siz.finalize_list();
  return write_header_and_empty_tiles(&siz);
}

}  // namespace

Bytes codestream_bytes(const std::vector<std::string>& texts, const Bytes& extra_segments) {
  return splice_before_first_sot(write_codestream(texts), extra_segments, false);
}

Bytes main_header_bytes(const std::vector<std::string>& texts, const Bytes& extra_segments) {
  return splice_before_first_sot(write_codestream(texts), extra_segments, true);
}

Bytes segment(std::uint16_t code, const Bytes& body) {
  // The length field is the body size plus 2, stored big-endian. A 3-byte body gives a length of 5
  // and 7 bytes in all.
  Bytes bytes = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code),
                 static_cast<std::uint8_t>((body.size() + 2) >> 8),
                 static_cast<std::uint8_t>(body.size() + 2)};
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

}  // namespace jp2codec::testing

// j2c_header OUT.j2c TEXT...: applies the attribute texts, finalizes the parameter list
// and writes the main header followed by one empty tile-part per tile to OUT.j2c.
// A malformed text ends the program with the codec's error message (exit code -1).
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "jp2codec/messages.h"
#include "jp2codec/params.h"
#include "support/params_codestream.h"

namespace {

class StderrSink : public jp2codec::MessageSink {
 public:
  void add_text(const char* text) override { std::fputs(text, stderr); }
  void flush_text(bool end_of_message) override {
    if (end_of_message) std::fputc('\n', stderr);
    std::fflush(stderr);
  }
};

// The codestream for the texts; empty (after saying why) when a text has no taker.
std::vector<std::uint8_t> build_codestream(const std::vector<std::string>& texts) {
  auto siz = std::make_unique<jp2codec::SizParameters>();
  const std::vector<std::string> unknown =
      jp2codec::testing::apply_texts_and_build(siz.get(), texts);
  for (const std::string& text : unknown) {
    std::fprintf(stderr, "j2c_header: no parameter group takes \"%s\"\n", text.c_str());
  }
  if (!unknown.empty()) return {};
  siz->finalize_list();
  return jp2codec::testing::write_header_and_empty_tiles(siz.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: j2c_header OUT.j2c TEXT...\n");
    return 2;
  }
  StderrSink errors;
  StderrSink warnings;
  jp2codec::install_error_sink(&errors);
  jp2codec::install_warning_sink(&warnings);

  std::vector<std::uint8_t> codestream;
  try {
    codestream = build_codestream(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& error) {
    // The test helpers refuse what a codestream cannot hold (more than 65535 tiles).
    std::fprintf(stderr, "j2c_header: %s\n", error.what());
    return 1;
  }
  if (codestream.empty()) return 1;

  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "j2c_header: cannot create %s\n", argv[1]);
    return 1;
  }
  const bool written =
      std::fwrite(codestream.data(), 1, codestream.size(), file) == codestream.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "j2c_header: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

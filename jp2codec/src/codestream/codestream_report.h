// How the codestream, tile and handle code reports: one text per ErrorMessage or
// WarningMessage with the codec's common lead texts.
#ifndef JP2CODEC_CODESTREAM_CODESTREAM_REPORT_H
#define JP2CODEC_CODESTREAM_CODESTREAM_REPORT_H

#include <string>

namespace jp2codec {

// Ends the process (or throws through a throwing error sink); never returns.
[[noreturn]] void report_codestream_error(const std::string& text);
void report_codestream_warning(const std::string& text);

}  // namespace jp2codec

#endif  // JP2CODEC_CODESTREAM_CODESTREAM_REPORT_H

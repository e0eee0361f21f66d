// Reports a failed consistency check anywhere in the codec as an error that names
// the source file and line of the check.
#ifndef JP2CODEC_MESSAGES_INTERNAL_ERROR_H
#define JP2CODEC_MESSAGES_INTERNAL_ERROR_H

namespace jp2codec {

// Composes the error and ends it: the process ends unless the error sink throws.
[[noreturn]] void report_internal_error(const char* what, const char* file, int line);

}  // namespace jp2codec

#define JP2CODEC_INTERNAL_ERROR(what) ::jp2codec::report_internal_error((what), __FILE__, __LINE__)

#endif  // JP2CODEC_MESSAGES_INTERNAL_ERROR_H

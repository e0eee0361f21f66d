// The MessageSink defaults and the two process-wide sinks.
#include "messages/message_sinks.h"

namespace jp2codec {

namespace {
// Null until the application installs a sink; a message composed with a null sink sends nothing.
MessageSink* warning_sink = nullptr;
MessageSink* error_sink = nullptr;
}  // namespace

// Each default ignores its input, so a sink overrides only the calls it needs.
void MessageSink::add_wide_text(const char16_t*) {}
void MessageSink::add_text(const char*) {}
void MessageSink::flush_text(bool) {}
void MessageSink::begin_message() {}

// Installing replaces the pointer without deleting the old sink; null uninstalls.
void install_warning_sink(MessageSink* sink) { warning_sink = sink; }
void install_error_sink(MessageSink* sink) { error_sink = sink; }

MessageSink* installed_warning_sink() { return warning_sink; }
MessageSink* installed_error_sink() { return error_sink; }

}  // namespace jp2codec

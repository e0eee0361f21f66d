// WarningMessage and ErrorMessage: composing one report for the installed sink.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "jp2codec/messages.h"
#include "messages/message_registry.h"
#include "messages/message_sinks.h"

namespace jp2codec {

// The lead that report_composed_error adds as the first text of every codec error, ahead of
// whatever the caller composes.
const char kCodecErrorLead[] = "jp2codec error: ";
const char kCodecWarningLead[] = "jp2codec warning: ";

namespace {
const char kDefaultErrorLead[] = "Error: ";
const char kDefaultWarningLead[] = "Warning: ";
// A text that equals this string exactly is replaced in add_text by the next argument of a
// registered message. With arguments "7\0x\0\0", two markers send "7" and then "x", and any marker
// after that is sent as itself.
const char kArgumentMarker[] = "<#>";

template <typename Char>
const Char* skip_string(const Char* text) {
  while (*text != 0) ++text;
  // Returns the position one past the terminator, which is where the next string starts in a list
  // packed end to end and ended by an empty string.
  return text + 1;
}
}  // namespace

ComposedMessage::ComposedMessage(MessageSink* sink)
    : sink_(sink), exceptions_at_start_(std::uncaught_exceptions()) {
  // Either this flag or the sink's own hex_numbers flag turns add_number to hexadecimal.
  hex_numbers = false;
  if (sink_ != nullptr) sink_->begin_message();
}

void ComposedMessage::add_lead_text(const char* lead_text) {
  if (lead_text != nullptr && *lead_text != '\0') add_text(lead_text);
}

// Sends the registered text first and points the cursor of the record's width at its argument
// list. It returns false, having sent nothing, when no record matches (lead, id).
bool ComposedMessage::add_registered_text(const char* lead_text, int32_t id) {
  const MessageRecord* record = MessageRegistry::instance().find(lead_text, id);
  if (record == nullptr) return false;
  if (record->wide) {
    wide_cursor_ = static_cast<const char16_t*>(record->arguments);
    const auto* text = static_cast<const char16_t*>(record->text);
    // Wide texts go straight to the sink, so a wide text is never taken for the argument marker.
    if (text != nullptr && *text != 0 && sink_ != nullptr) sink_->add_wide_text(text);
  } else {
    narrow_cursor_ = static_cast<const char*>(record->arguments);
    const auto* text = static_cast<const char*>(record->text);
    if (text != nullptr && *text != '\0') add_text(text);
  }
  return true;
}

void ComposedMessage::add_text(const char* text) {
  if (sink_ == nullptr || text == nullptr) return;
  if (std::strcmp(text, kArgumentMarker) == 0) {
    // Once a narrow list is set it is used ahead of any wide one; an exhausted list lets the
    // marker through as plain text.
    if (narrow_cursor_ != nullptr) {
      if (*narrow_cursor_ != '\0') {
        sink_->add_text(narrow_cursor_);
        narrow_cursor_ = skip_string(narrow_cursor_);
        return;
      }
    } else if (wide_cursor_ != nullptr && *wide_cursor_ != 0) {
      sink_->add_wide_text(wide_cursor_);
      wide_cursor_ = skip_string(wide_cursor_);
      return;
    }
  }
  sink_->add_text(text);
}

void ComposedMessage::add_number(int32_t value) {
  // Sixteen characters hold "0x" plus eight hex digits, or a sign plus ten digits: -1 prints as
  // "0xFFFFFFFF" or "-1".
  char digits[16];
  const bool hex = hex_numbers || (sink_ != nullptr && sink_->hex_numbers);
  if (hex) {
    std::snprintf(digits, sizeof digits, "0x%" PRIX32, static_cast<uint32_t>(value));
  } else {
    std::snprintf(digits, sizeof digits, "%" PRId32, value);
  }
  add_text(digits);
}

void ComposedMessage::flush_text(bool) {
  // The sink is always told false: only end_message flushes with true.
  if (sink_ != nullptr) sink_->flush_text(false);
}

WarningMessage::WarningMessage() : ComposedMessage(installed_warning_sink()) {
  add_lead_text(kDefaultWarningLead);
}

WarningMessage::WarningMessage(const char* lead_text)
    : ComposedMessage(installed_warning_sink()) {
  add_lead_text(lead_text);
}

WarningMessage::WarningMessage(const char* lead_text, int32_t id)
    : ComposedMessage(installed_warning_sink()) {
  // A warning with no registered text calls drop_sink rather than composing the fallback text that
  // ErrorMessage uses.
  if (!add_registered_text(lead_text, id)) drop_sink();
}

// A message's composing is left by an exception when the sink refused a piece of
// text; its end then flushes as well as it can without throwing a second exception.
// Exceptions that were in flight before the message began are not its own: a message
// composed during their unwinding ends as any other (its sink's exception leaves it).
bool ComposedMessage::end_message() {
  if (sink_ == nullptr) return true;
  // No new exception is unwinding, so the flush is plain and any exception it throws leaves the
  // noexcept(false) destructor.
  if (std::uncaught_exceptions() <= exceptions_at_start_) {
    sink_->flush_text(true);
    return true;
  }
  // An exception from composing is unwinding, and a second exception escaping a destructor would
  // call std::terminate, so a throwing flush is caught and reported as false.
  try {
    sink_->flush_text(true);
  } catch (...) {
    return false;
  }
  return true;
}

WarningMessage::~WarningMessage() noexcept(false) { end_message(); }

ErrorMessage::ErrorMessage() : ComposedMessage(installed_error_sink()) {
  add_lead_text(kDefaultErrorLead);
}

ErrorMessage::ErrorMessage(const char* lead_text)
    : ComposedMessage(installed_error_sink()) {
  add_lead_text(lead_text);
}

ErrorMessage::ErrorMessage(const char* lead_text, int32_t id)
    : ComposedMessage(installed_error_sink()) {
  if (add_registered_text(lead_text, id)) return;
  // For lead "abc" and id 12 this composes: Unregistered error message (lead text "abc", id 12).
  add_text("Unregistered error message (lead text \"");
  add_text(lead_text != nullptr ? lead_text : "");
  add_text("\", id ");
  char digits[16];
  std::snprintf(digits, sizeof digits, "%" PRId32, id);
  add_text(digits);
  add_text(").");
}

ErrorMessage::~ErrorMessage() noexcept(false) {
  // False means an exception from composing is unwinding, and returning lets it propagate.
  // Otherwise the process ends, even when no error sink is installed.
  if (!end_message()) return;
  std::exit(-1);
}

}  // namespace jp2codec

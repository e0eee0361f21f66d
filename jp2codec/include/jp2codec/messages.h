// Warnings and errors of jp2codec. The application installs one sink for warnings and
// one for errors; every report is composed as a short-lived WarningMessage or
// ErrorMessage that forwards its pieces to the sink installed when it was made.
// An ErrorMessage ends the process (exit code -1) after the sink's final flush_text,
// unless that flush_text throws: the exception then travels out of the library.
#ifndef JP2CODEC_MESSAGES_H
#define JP2CODEC_MESSAGES_H

#include <cstdint>
#include "jp2codec/export.h"

namespace jp2codec {

// Destination of message text. Every operation does nothing unless overridden.
// The destructor may let an exception through, because an error's end throws
// through the message objects derived from this class when the sink throws.
class JP2CODEC_API MessageSink {
 public:
  MessageSink() = default;
  MessageSink(const MessageSink&) = default;
  MessageSink& operator=(const MessageSink&) = default;
  virtual ~MessageSink() noexcept(false) {}

  virtual void add_wide_text(const char16_t* text);
  virtual void add_text(const char* text);
  virtual void flush_text(bool end_of_message);
  virtual void begin_message();

  // Numbers written into text for this sink are hexadecimal when set.
  bool hex_numbers = false;
};

// Opaque record of one registered (lead text, id) message.
struct MessageRecord;

JP2CODEC_API void install_warning_sink(MessageSink* sink);
JP2CODEC_API void install_error_sink(MessageSink* sink);

// Registers the text and the argument list (NUL-terminated strings ended by an empty
// string; may be null) of the message (lead_text, id). The library keeps pointers
// only: the texts must outlive their registration. Registering a pair again
// overwrites its record in place.
JP2CODEC_API const MessageRecord* register_message_text(const char* lead_text, int32_t id,
                                           const char* text, const char* arguments);
JP2CODEC_API const MessageRecord* register_wide_message_text(const char* lead_text, int32_t id,
                                                const char16_t* text,
                                                const char16_t* arguments);

// The lead texts that open every report the library itself makes.
JP2CODEC_API extern const char kCodecErrorLead[];
JP2CODEC_API extern const char kCodecWarningLead[];

// Common part of WarningMessage and ErrorMessage: forwards text to the sink and
// substitutes registered argument strings for pieces that are exactly "<#>".
class JP2CODEC_API ComposedMessage : public MessageSink {
 public:
  ComposedMessage(const ComposedMessage&) = delete;
  ComposedMessage& operator=(const ComposedMessage&) = delete;

  void add_text(const char* text) override;
  void add_number(int32_t value);
  // Always forwards flush_text(false): only the message's end finishes it.
  void flush_text(bool end_of_message) override;

 protected:
  explicit ComposedMessage(MessageSink* sink);
  void add_lead_text(const char* lead_text);
  // Looks (lead_text, id) up; returns false when it is not registered.
  bool add_registered_text(const char* lead_text, int32_t id);
  void drop_sink() { sink_ = nullptr; }
  MessageSink* sink() const { return sink_; }
  // The sink's final flush; false when it threw while an exception was already
  // leaving the message (that one goes on, a second would end the process).
  bool end_message();

 private:
  MessageSink* sink_;
  // Exceptions already in flight when the message began (it may be composed in a
  // destructor run by another's unwinding): only one beyond them leaves the message.
  int exceptions_at_start_;
  const char* narrow_cursor_ = nullptr;
  const char16_t* wide_cursor_ = nullptr;
};

class JP2CODEC_API WarningMessage : public ComposedMessage {
 public:
  WarningMessage();
  explicit WarningMessage(const char* lead_text);
  // An unregistered pair drops the whole warning after begin_message.
  WarningMessage(const char* lead_text, int32_t id);
  ~WarningMessage() noexcept(false) override;
};

class JP2CODEC_API ErrorMessage : public ComposedMessage {
 public:
  ErrorMessage();
  explicit ErrorMessage(const char* lead_text);
  // An unregistered pair adds a text naming the lead text and the id.
  ErrorMessage(const char* lead_text, int32_t id);
  // Flushes the message and ends the process with exit code -1; only a throwing
  // sink makes it leave (by that exception).
  ~ErrorMessage() noexcept(false) override;
};

// Formatting sink between a message source and a target: wraps lines at a width,
// indents continuation lines and expands tabs at line start.
class JP2CODEC_API LineWrapSink : public MessageSink {
 public:
  static constexpr int kBufferSize = 204;

  // width is clamped to 8..200 and max_indent to 0..(width - 1)/2, so that no line, its
  // indentation included, can outgrow the buffer.
  explicit LineWrapSink(MessageSink* target, int width = 79, int max_indent = 40);

  void add_text(const char* text) override;
  void flush_text(bool end_of_message) override;
  void begin_message() override;
  // Wide text is passed on after the pending line, unwrapped.
  void add_wide_text(const char16_t* text) override;
  // Sets the indent of the following lines (clamped to 0..max indent); returns it.
  int change_indent(int indent);

 private:
  void add_character(char c);
  void add_tab_at_line_start();
  void end_line();
  void break_line();
  void send_buffer();
  void refill(int spaces);

  MessageSink* target_;
  int width_;
  int length_ = 0;
  int max_indent_;
  int tab_indent_ = 0;
  int indent_ = 0;
  bool line_start_ = true;
  char buffer_[kBufferSize] = {};
};

}  // namespace jp2codec

#endif  // JP2CODEC_MESSAGES_H

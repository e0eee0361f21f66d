// Read access to the sinks installed by the application.
#ifndef JP2CODEC_MESSAGES_MESSAGE_SINKS_H
#define JP2CODEC_MESSAGES_MESSAGE_SINKS_H

#include "jp2codec/messages.h"

namespace jp2codec {

MessageSink* installed_warning_sink();
MessageSink* installed_error_sink();

}  // namespace jp2codec

#endif  // JP2CODEC_MESSAGES_MESSAGE_SINKS_H

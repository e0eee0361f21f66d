// A finalize in progress. Values a finalize derives were derived from the values it
// read, so its own changes leave nothing due; its normal end clears what was due in
// its object. A finalize left by an error clears nothing.
#ifndef JP2CODEC_PARAMS_FINALIZING_H
#define JP2CODEC_PARAMS_FINALIZING_H

#include "jp2codec/params.h"

namespace jp2codec {

class ParameterGroup::Finalizing {
 public:
  // object: the object being finalized, or null for a walk over the list.
  Finalizing(ParameterGroup* list, ParameterGroup* object);
  ~Finalizing();
  Finalizing(const Finalizing&) = delete;
  Finalizing& operator=(const Finalizing&) = delete;
  void done();

 private:
  ParameterGroup* head_;
  ParameterGroup* object_;
};

}  // namespace jp2codec

#endif  // JP2CODEC_PARAMS_FINALIZING_H

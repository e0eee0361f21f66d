// The block record is part of the public interface; inside the library it is
// included by this name too.
#ifndef JP2CODEC_TIER1_CODE_BLOCK_RECORD_H
#define JP2CODEC_TIER1_CODE_BLOCK_RECORD_H

#include "jp2codec/code_block_record.h"

#endif  // JP2CODEC_TIER1_CODE_BLOCK_RECORD_H

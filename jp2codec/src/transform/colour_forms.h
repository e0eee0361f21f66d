// The numeric forms of the component transforms on raw sample arrays, in place:
// forward maps (R, G, B) to (Y, Db, Dr) or (Y, Cb, Cr), inverse maps back.
#ifndef JP2CODEC_TRANSFORM_COLOUR_FORMS_H
#define JP2CODEC_TRANSFORM_COLOUR_FORMS_H

#include <cstdint>

namespace jp2codec {

// RCT on 32-bit integers (computed wide, stored in 32 bits).
void rct_forward(std::int32_t* c0, std::int32_t* c1, std::int32_t* c2, int count);
void rct_inverse(std::int32_t* c0, std::int32_t* c1, std::int32_t* c2, int count);
// RCT on 16-bit samples, plain code: results wrap to 16 bits.
void rct_forward(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count);
void rct_inverse(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count);
// ICT on 32-bit floats, computed in double precision.
void ict_forward(float* c0, float* c1, float* c2, int count);
void ict_inverse(float* c0, float* c1, float* c2, int count);
// ICT on 16-bit samples, plain code with 14-bit constants.
void ict_forward(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count);
void ict_inverse(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count);

// MMX forms on 16-bit samples (saturating); available when JP2CODEC_HAS_MMX_FORMS
// is set. Only samples below count are written.
void rct_forward_mmx(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count);
void rct_inverse_mmx(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count);
void ict_forward_mmx(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count);
void ict_inverse_mmx(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count);

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_COLOUR_FORMS_H

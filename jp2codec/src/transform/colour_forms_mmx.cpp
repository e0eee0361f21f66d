// MMX forms of the 16-bit component transforms: four samples at a time, every
// addition and subtraction saturating, hi() the upper half of a 16 x 16-bit product.
// The small constants added before each product compensate the truncation of hi().
#include "transform/colour_forms.h"
#include "transform/mmx_support.h"

#if JP2CODEC_HAS_MMX_FORMS

namespace jp2codec {

namespace {

using mmx::hi;
using mmx::splat;

JP2CODEC_MMX_TARGET inline __m64 add(__m64 a, __m64 b) { return _mm_adds_pi16(a, b); }
JP2CODEC_MMX_TARGET inline __m64 sub(__m64 a, __m64 b) { return _mm_subs_pi16(a, b); }
// hi((x + bias) * factor)
JP2CODEC_MMX_TARGET inline __m64 scaled(__m64 x, int bias, int factor) {
  return hi(add(x, splat(bias)), splat(factor));
}

struct RctForward {
  JP2CODEC_MMX_TARGET void apply(__m64& c0, __m64& c1, __m64& c2) const {
    const __m64 r = c0, g = c1, b = c2;
    c0 = _mm_srai_pi16(add(add(add(r, b), g), g), 2);
    c1 = sub(b, g);
    c2 = sub(r, g);
  }
};

struct RctInverse {
  JP2CODEC_MMX_TARGET void apply(__m64& c0, __m64& c1, __m64& c2) const {
    const __m64 y = c0, db = c1, dr = c2;
    const __m64 g = sub(y, _mm_srai_pi16(add(db, dr), 2));
    c0 = add(dr, g);
    c1 = g;
    c2 = add(db, g);
  }
};

struct IctForward {
  JP2CODEC_MMX_TARGET void apply(__m64& c0, __m64& c1, __m64& c2) const {
    const __m64 r = c0, g = c1, b = c2;
    // Y = hi((R + 2) 19595) + hi((B + 4) 7471) + G - hi((G + 1) 27066)
    const __m64 y = sub(add(add(scaled(r, 2, 19595), scaled(b, 4, 7471)), g), scaled(g, 1, 27066));
    const __m64 red_difference = sub(r, y);
    const __m64 blue_difference = sub(b, y);
    c0 = y;
    c1 = sub(blue_difference, scaled(blue_difference, 1, 28551));
    c2 = sub(red_difference, scaled(red_difference, 2, 18791));
  }
};

struct IctInverse {
  JP2CODEC_MMX_TARGET void apply(__m64& c0, __m64& c1, __m64& c2) const {
    const __m64 y = c0, cb = c1, cr = c2;
    c0 = add(add(y, cr), scaled(cr, 1, 26345));
    c2 = add(add(add(y, cb), cb), scaled(cb, -2, -14942));
    c1 = add(add(sub(y, cr), scaled(cr, 2, 18734)), scaled(cb, -2, -22553));
  }
};

}  // namespace

void rct_forward_mmx(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count) {
  mmx::run_in_place(RctForward{}, c0, c1, c2, count);
}

void rct_inverse_mmx(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count) {
  mmx::run_in_place(RctInverse{}, c0, c1, c2, count);
}

void ict_forward_mmx(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count) {
  mmx::run_in_place(IctForward{}, c0, c1, c2, count);
}

void ict_inverse_mmx(std::int16_t* c0, std::int16_t* c1, std::int16_t* c2, int count) {
  mmx::run_in_place(IctInverse{}, c0, c1, c2, count);
}

}  // namespace jp2codec

#endif  // JP2CODEC_HAS_MMX_FORMS

// Which processor features the sample paths use. Each unit asks the processor once,
// when the library is loaded; tests may force either form.
#ifndef JP2CODEC_TRANSFORM_PROCESSOR_FEATURES_H
#define JP2CODEC_TRANSFORM_PROCESSOR_FEATURES_H

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define JP2CODEC_HAS_MMX_FORMS 1
#else
#define JP2CODEC_HAS_MMX_FORMS 0
#endif

namespace jp2codec {

enum class SampleUnit { analysis, synthesis, colour };

// CPUID leaf 1, EDX bit 23. Processors or compilers that cannot be asked count as
// lacking the feature.
bool probe_mmx();

// True when the unit runs its 16-bit paths in the MMX form.
bool mmx_in_use(SampleUnit unit);
// Selects the form of a unit; the MMX form is only selected where it was built.
// Returns the previous choice.
bool use_mmx(SampleUnit unit, bool enable);

}  // namespace jp2codec

#endif  // JP2CODEC_TRANSFORM_PROCESSOR_FEATURES_H

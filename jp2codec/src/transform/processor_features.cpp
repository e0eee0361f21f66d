#include "transform/processor_features.h"

#if JP2CODEC_HAS_MMX_FORMS
#include <cpuid.h>
#endif

namespace jp2codec {

namespace {

// One flag per unit, set while static objects are constructed at load.
bool g_unit_mmx[3] = {probe_mmx(), probe_mmx(), probe_mmx()};

int index_of(SampleUnit unit) { return static_cast<int>(unit); }

}  // namespace

bool probe_mmx() {
#if JP2CODEC_HAS_MMX_FORMS
  constexpr unsigned kMmxBit = 1u << 23;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid checks that CPUID exists and that leaf 1 is offered.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (edx & kMmxBit) != 0;
#else
  return false;
#endif
}

bool mmx_in_use(SampleUnit unit) { return g_unit_mmx[index_of(unit)]; }

bool use_mmx(SampleUnit unit, bool enable) {
  const bool previous = g_unit_mmx[index_of(unit)];
  g_unit_mmx[index_of(unit)] = enable && JP2CODEC_HAS_MMX_FORMS;
  return previous;
}

}  // namespace jp2codec

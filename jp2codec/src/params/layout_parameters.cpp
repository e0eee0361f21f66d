// Layout: how tiles are divided into tile-parts, PLT segments and TLM entries.
#include "jp2codec/params.h"

namespace jp2codec {

namespace {
const char kTilePartDivision[] = "tile_part_division";
const char kWritePlt[] = "write_plt";
const char kTlmEntries[] = "tlm_entries";
}  // namespace

// The four flags follow the ParameterGroup constructor's order: tiles allowed, components not
// allowed, instances allowed, and no segment per component. Every attribute here is
// kNotPerComponent, so store_value refuses it on a component object.
LayoutParameters::LayoutParameters() : ParameterGroup(kGroupName, true, false, true, false) {
  define_attribute(kTilePartDivision,
                   "A new tile-part starts when the resolution (R), layer "
                   "(L) or component (C) changes.",
                   "[R=1|L=2|C=4]", kNotPerComponent);
  define_attribute(kWritePlt, "Write PLT segments in the tile-part headers.", "B",
                   kNotPerComponent);
  define_attribute(kTlmEntries, "Number of TLM entries to reserve in the main header.", "I",
                   kNotPerComponent);
}

// Only the tile-part division and the PLT flag are copied, and both are read with inherit false,
// so a value the source merely inherits is not carried over. tlm_entries is not copied, and the
// transform arguments play no part.
void LayoutParameters::copy_with_transform(ParameterGroup* source, int /*skip_components*/,
                                           int /*discard_levels*/, bool /*transpose*/,
                                           bool /*vertical_flip*/, bool /*horizontal_flip*/) {
  int value = 0;
  bool flag = false;
  if (source->read_int(kTilePartDivision, 0, 0, value, false)) {
    store_int(kTilePartDivision, 0, 0, value);
  }
  if (source->read_bool(kWritePlt, 0, 0, flag, false)) store_bool(kWritePlt, 0, 0, flag);
}

}  // namespace jp2codec

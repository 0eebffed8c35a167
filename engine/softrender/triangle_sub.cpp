// Textured triangle pixels under subtractive blending (mode 3): the amount is subtracted
// with the packed saturating subtract, each channel stopping at zero.
#include "engine/softrender/triangle_amount.h"

namespace raster {
namespace {

template <class Fmt>
using SubRule = AmountRule<Fmt, true>;

}  // namespace

TexSpanFn SelectTexSpanSub(const TexVariant& v) { return SelectTexSpan<SubRule>(v); }

}  // namespace raster

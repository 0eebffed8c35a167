// Textured triangle pixels under additive blending (mode 2): the amount is added with the
// packed saturating add.
#include "engine/softrender/triangle_amount.h"

namespace raster {
namespace {

template <class Fmt>
using AddRule = AmountRule<Fmt, false>;

}  // namespace

TexSpanFn SelectTexSpanAdd(const TexVariant& v) { return SelectTexSpan<AddRule>(v); }

}  // namespace raster

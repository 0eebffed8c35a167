// Textured triangle pixels under alpha blending (mode 1, parameter 1..254): each channel
// moves toward the (tinted) texel by the parameter, weighted by blend weight and alpha.
#include "engine/softrender/triangle_step.h"

namespace raster {
namespace {

template <class Fmt>
using AlphaRule = StepRule<Fmt, false>;

}  // namespace

TexSpanFn SelectTexSpanAlpha(const TexVariant& v) { return SelectTexSpan<AlphaRule>(v); }

}  // namespace raster

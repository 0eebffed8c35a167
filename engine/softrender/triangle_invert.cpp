// Textured triangle pixels under inverted-colour alpha blending (mode 10): each channel
// moves toward its maximum minus the texel (tinted), by the parameter, the blend weight
// and the alpha.
#include "engine/softrender/triangle_step.h"

namespace raster {
namespace {

template <class Fmt>
using InvertRule = StepRule<Fmt, true>;

}  // namespace

TexSpanFn SelectTexSpanInvert(const TexVariant& v) { return SelectTexSpan<InvertRule>(v); }

}  // namespace raster

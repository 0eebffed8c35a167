// The textured span loops of every blend rule, generated from the rules themselves.
#include "engine/softrender/triangle_span.h"

namespace raster {

TexSpanFn SelectTexSpanForRule(int rule, const TexVariant& v) {
  TexSpanFn loop = nullptr;
  softrender::VisitRule(rule, [&](auto r) { loop = SelectTexSpan<decltype(r)>(v); });
  return loop;
}

}  // namespace raster

// Graphics through Direct3D: one pair of triangles per texture tile, texel centres on
// pixel centres, unrotated quads clipped against the draw area with their texture
// coordinates shifted to match.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/d3d_draw.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/system/int_range.h"

namespace {

constexpr int kTriangleList = 4;

// One corner of a tile on its way to the batch.
struct Corner {
  // Position, then coordinates in the graphic's texture, then coordinates in the blend texture.
  float x, y, u, v, bu, bv;
};

struct BlendScale {
  float invWidth, invHeight;  // reciprocals of the blend texture's size
  float placeX, placeY;       // the blend graphic's place in that texture (a cell's, a derived one's)
};

BlendScale CurrentBlendScale() {
  // All zeros is the answer when no blend graphic on the device can be used; the blend coordinates
  // in TileCorners then all become 0.
  BlendScale s{0.0f, 0.0f, 0.0f, 0.0f};
  GraphicRecord* g = GetGraphicRecord(Settings().blendGraphic);
  if (g == nullptr || g->storage == nullptr || g->storage->desc.software || g->drawTileCount < 1) return s;
  // The texture the blend stage samples is its first draw tile's (see the blend state).
  const GraphicDrawTile& first = GraphicDrawTiles(g)[0];
  if (first.tile->textureWidth < 1 || first.tile->textureHeight < 1) return s;
  s.invWidth = 1.0f / static_cast<float>(first.tile->textureWidth);
  s.invHeight = 1.0f / static_cast<float>(first.tile->textureHeight);
  s.placeX = static_cast<float>(first.srcX);
  s.placeY = static_cast<float>(first.srcY);
  return s;
}

// Corners in the tile layout: u of corners 0/1, v of corners 0/2; blend coordinates
// from the graphic-local corner positions.
void TileCorners(const GraphicDrawTile& tile, const BlendScale& blend, Corner out[4]) {
  const float u0 = tile.corners[0].u, u1 = tile.corners[1].u;
  const float v0 = tile.corners[0].v, v2 = tile.corners[2].v;
  // Corners run top-left, top-right, bottom-left, bottom-right, so u alternates with each corner
  // and v changes after the second.
  const float us[4] = {u0, u1, u0, u1};
  const float vs[4] = {v0, v0, v2, v2};
  const GraphicsSettings& s = Settings();
  for (int i = 0; i < 4; ++i) {
    out[i].x = tile.corners[i].x;
    out[i].y = tile.corners[i].y;
    out[i].u = us[i];
    out[i].v = vs[i];
    // This needs the graphic-local position, so it must run before the corners are moved to the
    // screen. With a corner at 32, an offset of 8, a place of 64 and a texture 256 wide, the
    // result is 104 / 256 = 0.40625.
    out[i].bu = (tile.corners[i].x + static_cast<float>(s.blendOffsetX) + blend.placeX) * blend.invWidth;
    out[i].bv = (tile.corners[i].y + static_cast<float>(s.blendOffsetY) + blend.placeY) * blend.invHeight;
  }
}

// Brings texture and blend state in line with this tile and then reserves its six vertices. It
// must come before EmitTile, which writes to the batch without reserving anything itself.
void TilePrologue(const GraphicDrawTile& tile) {
  DeviceStateCache& cache = StateCache();
  if (tile.tile->texture != cache.stage0Texture) G_D3D_SetStage0Texture(tile.tile->texture);
  if (cache.blendDirty || cache.textureDirty) G_D3D_ApplyBlendState(1, nullptr, 0);
  G_D3D_ReserveBatchVertices(6, kTriangleList);
}

// Writes vertices 0..5 = corners 0, 1, 2, 3, 2, 1; only vertices 0 and 3 carry the colour.
template <class V>
void WriteTileVertices(uint8_t* out, const Corner c[4], float z, uint32_t diffuse) {
  // The triangles 0-1-2 and 3-2-1 share the diagonal and wind the same way, so culling treats both
  // alike.
  static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
  V* v = reinterpret_cast<V*>(out);
  for (int i = 0; i < 6; ++i) {
    const Corner& k = c[kOrder[i]];
    v[i].x = k.x;
    v[i].y = k.y;
    v[i].z = z;
    v[i].rhw = 1.0f;
    // The plain vertex type has no blend coordinates, so the choice must be made while compiling.
    if constexpr (std::is_same_v<V, Vertex2DBlend>) {
      v[i].blendU = k.bu;
      v[i].blendV = k.bv;
    }
    v[i].u = k.u;
    v[i].v = k.v;
    // Vertices 0 and 3 are the first of their triangles, which is where flat shading takes its
    // colour. The other four keep whatever the buffer held, so nothing may rely on their colour.
    if (i == 0 || i == 3) v[i].diffuse = diffuse;
  }
}

// Without a write pointer the tile is dropped silently. Sub-format 1 selects the plain vertex; any
// other value is written as the blend vertex, so callers must have ruled out 0.
void EmitTile(const Corner c[4], int subFormat) {
  VertexBatch& batch = Batch();
  if (batch.writePointer == nullptr) return;
  const float z = Settings().vertexZ2D;
  const uint32_t diffuse = Settings().drawDiffuse;
  if (subFormat == 1) WriteTileVertices<Vertex2DTex>(batch.writePointer, c, z, diffuse);
  else WriteTileVertices<Vertex2DBlend>(batch.writePointer, c, z, diffuse);
  G_D3D_CommitBatchVertices(6);
}

struct ClipEdges {
  float left, top, right, bottom;
};

// Pulls corners that lie outside the edges onto them; texture coordinates move by the
// distance over the texture size times the scale (signed: a mirrored draw moves the
// other way).
void ClipAxis(float& p, float& t, float& bt, float lo, float hi, float texSize, float blendInv) {
  // With a low edge of 0 and a texture size of 64, a corner at -10 moves to 0 and its coordinate
  // grows by 10 / 64 = 0.15625, so the visible texels stay where they were.
  if (p < lo) {
    const float d = lo - p;
    t += d / texSize;
    bt += d * blendInv;
    p = lo;
  } else if (p > hi) {
    const float d = p - hi;
    t -= d / texSize;
    bt -= d * blendInv;
    p = hi;
  }
}

// Each corner is clipped on each axis by itself, which keeps the picture right only while the
// quad's sides are parallel to the axes. Rotated draws therefore do not come through here.
void ClipCorners(Corner c[4], const ClipEdges& e, float texW, float texH, const BlendScale& blend) {
  for (int i = 0; i < 4; ++i) {
    Corner& k = c[i];
    ClipAxis(k.x, k.u, k.bu, e.left, e.right, texW, blend.invWidth);
    ClipAxis(k.y, k.v, k.bv, e.top, e.bottom, texH, blend.invHeight);
  }
}

// Device present, scene open, state prepared; the batch's sub-format afterwards.
int OpenGraphicDraw(GraphicRecord* record, int flags) {
  G_D3D_EnsureInScene();
  // State is prepared with the first tile's texture; the tile loops change it when a later tile
  // uses another one.
  G_D3D_PrepareDrawState(&record->storage->desc, record->storage->tiles[0].texture, flags);
  // Sub-format 1 carries the graphic's coordinates only and 2 adds the blend coordinates. Callers
  // that test for 0 draw nothing then and report success.
  return Batch().subFormat;
}

// Right and bottom are exclusive, so touching edges count as outside: with an area from 0 to 640,
// a graphic whose left is 640 has no pixel in it.
bool WhollyOutside(int left, int top, int right, int bottom) {
  const RECT& a = Settings().drawArea;
  return right <= a.left || bottom <= a.top || top >= a.bottom || left >= a.right;
}

bool WhollyInside(int left, int top, int right, int bottom) {
  const RECT& a = Settings().drawArea;
  return left >= a.left && top >= a.top && right <= a.right && bottom <= a.bottom;
}

// The unrotated draw shared by the at and stretched forms.
void DrawUnrotated(GraphicRecord* record, int subFormat, float X, float Y, float sx, float sy, bool clip,
                   const ClipEdges& edges) {
  const BlendScale blend = subFormat == 2 ? CurrentBlendScale() : BlendScale{};
  GraphicDrawTile* tiles = GraphicDrawTiles(record);
  for (int t = 0; t < record->drawTileCount; ++t) {
    const GraphicDrawTile& tile = tiles[t];
    Corner c[4];
    TileCorners(tile, blend, c);
    // Local corners become screen corners here; a negative scale mirrors the tile about X or Y.
    for (Corner& k : c) {
      k.x = X + sx * k.x;
      k.y = Y + sy * k.y;
    }
    if (clip) {
      // The clip distance is in screen pixels, so the texture sizes are scaled as well. At a scale
      // of 2, cutting 10 pixels from a 64-texel texture moves u by 10 / 128, which is 5 texels.
      // The sign of a mirrored scale carries through both divisions and turns the shift round.
      BlendScale scaled{blend.invWidth / sx, blend.invHeight / sy, 0.0f, 0.0f};
      ClipCorners(c, edges, static_cast<float>(tile.tile->textureWidth) * sx,
                  static_cast<float>(tile.tile->textureHeight) * sy, scaled);
    }
    TilePrologue(tile);
    EmitTile(c, subFormat);
  }
}

// Windows of 4 degrees around the multiples of 90 degrees, in radians.
constexpr double kNearAxisBounds[10] = {
    6.213372137099813,  4.782202150464463,  4.642575810304916, 3.2114058236695664, 3.07177948351002,
    1.6406094968746698, 1.5009831567151235, 0.06981317007977318, 6.3529984772593595, -0.06981317007977318,
};

bool NearAxis(double angle) {
  const double* b = kNearAxisBounds;
  // Angles are not reduced to one turn: anything below -4 or above 364 degrees counts as near an
  // axis.
  if (angle < b[9] || angle > b[8]) return true;
  // The bounds pair up from the end of the array, exclusive at both ends. An angle of 92 degrees
  // (about 1.606) lies between entries 6 and 5 and is near; 45 degrees (about 0.785) lies in no
  // window.
  return (angle > b[9] && angle < b[7]) || (angle > b[6] && angle < b[5]) || (angle > b[4] && angle < b[3]) ||
         (angle > b[2] && angle < b[1]) || (angle > b[0] && angle < b[8]);
}

void DropX(Corner c[4]) {
  for (int i = 0; i < 4; ++i) c[i].x -= 0.5f;
}
void DropY(Corner c[4]) {
  for (int i = 0; i < 4; ++i) c[i].y -= 0.5f;
}

// Corner 0 shares its x with corner 2 when the graphic stands upright or upside down, and with
// corner 1 after a quarter turn. EdgeAlignedY tests the same two cases with the pairs exchanged.
bool EdgeAlignedX(const Corner c[4]) {
  return std::fabs(c[0].x - c[2].x) < 0.01f || std::fabs(c[0].x - c[1].x) < 0.01f;
}
bool EdgeAlignedY(const Corner c[4]) {
  return std::fabs(c[0].y - c[1].y) < 0.01f || std::fabs(c[0].y - c[2].y) < 0.01f;
}
bool NearWhole(float v) {
  // The distance is measured from the truncated value, so a number just below a whole one shows up
  // near 1: both 2.9997 and 3.0004 pass.
  const float f = std::fabs(v - std::trunc(v));
  return f < 0.001f || f > 0.999f;
}

}  // namespace

int G_D3D_DrawGraphicAt(GraphicRecord* record, int x, int y, float fx, float fy, int transparency,
                        int keepAlphaTest) {
  // The integer position decides only whether the graphic is outside or needs clipping; the
  // vertices come from the float position. No device gives -1, while a graphic outside the area
  // gives 0.
  if (!G_D3D_HasDevice()) return -1;
  const int sub = OpenGraphicDraw(record, transparency | (keepAlphaTest ? kDrawKeepAlphaTest : 0));
  if (sub == 0) return 0;
  // A plain sum could overflow for a position near the end of the int range and make a far-off
  // graphic look as if it lay elsewhere.
  const int right = SaturatingAdd(x, record->width), bottom = SaturatingAdd(y, record->height);
  const bool inside = WhollyInside(x, y, right, bottom);
  if (!inside && WhollyOutside(x, y, right, bottom)) return 0;
  const float* a = Settings().drawAreaF;
  // Direct3D 9 puts pixel centres on whole coordinates, so moving the quad by half a pixel puts
  // texel centres on them. Clipping is skipped for a graphic wholly inside.
  DrawUnrotated(record, sub, fx - 0.5f, fy - 0.5f, 1.0f, 1.0f, !inside, ClipEdges{a[0], a[1], a[2], a[3]});
  return 0;
}

int G_D3D_DrawGraphicStretched(GraphicRecord* record, int x1, int y1, int x2, int y2, float fx1, float fy1,
                               float fx2, float fy2, int transparency, int keepAlphaTest) {
  if (!G_D3D_HasDevice()) return -1;
  if (x1 == x2 || y1 == y2) return -1;
  // The request to keep the alpha test holds only while the filter mode is not 1.
  const int flags = transparency | (keepAlphaTest && Settings().drawFilterMode != 1 ? kDrawKeepAlphaTest : 0);
  const int sub = OpenGraphicDraw(record, flags);
  if (sub == 0) return 0;
  // Corners may come in reversed order for a mirrored draw. They are sorted only for the area
  // tests, which expect left below right.
  const int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
  const int top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
  const bool inside = WhollyInside(left, top, right, bottom);
  if (!inside && WhollyOutside(left, top, right, bottom)) return 0;
  // The scale keeps the sign of the given order: a graphic 100 wide drawn from 200 to 50 gets
  // -1.5, so its local x of 100 lands on 50 before the half-pixel shift.
  const float sx = (fx2 - fx1) / static_cast<float>(record->width);
  const float sy = (fy2 - fy1) / static_cast<float>(record->height);
  const GraphicsSettings& s = Settings();
  const float mx = static_cast<float>(s.stretchMargin[0]), my = static_cast<float>(s.stretchMargin[1]);
  // The edges move by the same half pixel as the vertices, so that a cut falls on the area's
  // border; the stretch margin shifts them further.
  const ClipEdges edges{s.drawAreaF[0] - 0.5f + mx, s.drawAreaF[1] - 0.5f + my, s.drawAreaF[2] - 0.5f + mx,
                        s.drawAreaF[3] - 0.5f + my};
  DrawUnrotated(record, sub, fx1 - 0.5f, fy1 - 0.5f, sx, sy, !inside, edges);
  return 0;
}

int G_D3D_DrawGraphicRotated(GraphicRecord* record, float fx, float fy, double scale, double angle,
                             int transparency, int turn) {
  if (!G_D3D_HasDevice()) return -1;
  // The test is made in float, as the scale is used below, so a tiny double that rounds to 0 is
  // refused too.
  if (static_cast<float>(scale) == 0.0f) return -1;
  const int sub = OpenGraphicDraw(record, transparency);
  if (sub == 0) return 0;

  float sine = 0.0f, cosine = 1.0f;
  if (angle != 0.0) {
    sine = std::sin(static_cast<float>(angle));
    cosine = std::cos(static_cast<float>(angle));
  }
  const int w = record->width, h = record->height;
  const bool oddW = (w % 2) != 0, oddH = (h % 2) != 0;
  const float wf = static_cast<float>(w), hf = static_cast<float>(h);

  // The local point (hw, hh) is the pivot and (X, Y) is where it lands on the screen. The cases
  // below choose these two so that texels meet pixels for the given size and position.
  float hw = wf * 0.5f, hh = hf * 0.5f, X = fx, Y = fy;
  bool whole = true, fastAllowed = false;
  // A fractional position keeps the plain centre as pivot, without a half-pixel shift; the tile
  // loop then corrects axes whose edges come out on whole pixels.
  if (std::fabs(fx - std::trunc(fx)) >= 0.00001f || std::fabs(fy - std::trunc(fy)) >= 0.00001f) {
    whole = false;
  } else if (scale == 1.0 && !oddW && !oddH) {
    // An even-sized graphic has its centre on a texel border, so the half pixel must come off the
    // position.
    hw = static_cast<float>(w / 2);
    hh = static_cast<float>(h / 2);
    X = fx - 0.5f;
    Y = fy - 0.5f;
  } else if (scale == 1.0 && oddW && oddH) {
    // A width of 33 at x = 100 puts the left edge at 100 - 16.5 = 83.5, which is already a pixel
    // border, so no shift is needed.
    fastAllowed = true;
  } else if (scale == 1.0) {
    // One odd and one even side: texel (w >> 1, h >> 1) on the centre pixel as on the
    // software renderer, at any angle, so the even side's half moves by half a texel in
    // the texture (the turned picture's column w - 1 - (w >> 1)), not on the screen.
    const float turnSign = turn == 1 ? -1.0f : 1.0f;
    // A width of 32 at x = 100 gets a pivot of 16.5 and spans 83.5 to 115.5. Turned, the pivot is
    // 15.5 and the mirrored graphic spans the same columns.
    if (!oddW) hw += 0.5f * turnSign;
    if (!oddH) hh += 0.5f;
  } else {
    X = fx - 0.5f;
    Y = fy - 0.5f;
    fastAllowed = true;
  }
  // The later half-pixel correction at a whole position applies only to a nonzero angle near an
  // axis, and only when a side is odd.
  const bool nearAxis = whole && angle != 0.0 && (oddW || oddH) && NearAxis(angle);
  // Turning mirrors the graphic by negating its horizontal scale, so the pivot stays in place.
  const float sx = static_cast<float>(scale) * (turn == 1 ? -1.0f : 1.0f);
  const float sy = static_cast<float>(scale);

  // Scales about the pivot, rotates, then moves to the screen position. Both offsets are taken
  // before k.x is overwritten, since the new y needs the old x. As y grows downwards, a positive
  // angle turns clockwise.
  auto place = [&](Corner& k) {
    const float a = sx * (k.x - hw), b = sy * (k.y - hh);
    k.x = X + cosine * a - sine * b;
    k.y = Y + sine * a + cosine * b;
  };

  const BlendScale blend = sub == 2 ? CurrentBlendScale() : BlendScale{};
  GraphicDrawTile* tiles = GraphicDrawTiles(record);
  // The short path needs one tile covering the graphic and a pivot at its exact centre. The cases
  // that shift the pivot leave fastAllowed unset.
  if (record->drawTileCount == 1 && fastAllowed) {
    Corner c[4];
    TileCorners(tiles[0], blend, c);
    place(c[0]);
    place(c[1]);
    // Opposite corners are mirror images through the centre: with X = 100, a corner 0 at 90 puts
    // corner 3 at 110. This keeps the quad symmetrical in spite of rounding.
    c[3].x = 2.0f * X - c[0].x;
    c[3].y = 2.0f * Y - c[0].y;
    c[2].x = 2.0f * X - c[1].x;
    c[2].y = 2.0f * Y - c[1].y;
    // Only corners that land on whole pixels move: the odd-sized sprite at a whole
    // position already has its texel centres on pixel centres.
    if (sub == 1 && angle != 0.0 && nearAxis) {
      if (EdgeAlignedX(c) && NearWhole(c[0].x)) DropX(c);
      if (EdgeAlignedY(c) && NearWhole(c[0].y)) DropY(c);
    }
    TilePrologue(tiles[0]);
    EmitTile(c, sub);
    return 0;
  }
  for (int t = 0; t < record->drawTileCount; ++t) {
    Corner c[4];
    TileCorners(tiles[t], blend, c);
    // With several tiles a corner's opposite lies in another tile, so all four are placed one by
    // one about the shared pivot.
    for (Corner& k : c) place(k);
    if (sub == 1 && angle != 0.0) {
      // At a fractional position both axes are tested at any angle; at a whole one only an axis
      // whose side is odd, and only near a right angle.
      const bool testX = !whole || (nearAxis && oddW);
      const bool testY = !whole || (nearAxis && oddH);
      if (testX && EdgeAlignedX(c) && NearWhole(c[0].x)) DropX(c);
      if (testY && EdgeAlignedY(c) && NearWhole(c[0].y)) DropY(c);
    }
    TilePrologue(tiles[t]);
    EmitTile(c, sub);
  }
  return 0;
}

namespace {

// Gives twice the triangle's area, positive when the points run clockwise on the screen: (0, 0),
// (1, 0), (0, 1) gives 1. Zero means that they lie on one line.
float SignedArea(float ax, float ay, float bx, float by, float cx, float cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Texture coordinates of the 8 x 8 grid keep 0.001 pixel inside a tile that does not
// touch its texture's border.
float Inset(float c0, float c3, float p0, float p3, bool atLow, bool atHigh, bool low) {
  if (low ? atLow : atHigh) return 0.0f;
  // The middle factor is texture units per pixel. A u range of 0.25 to 0.5 over 64 pixels gives
  // about 0.0000039, added at the low end and taken off at the high end, so that filtering does
  // not reach the neighbouring texels.
  const float ratio = 0.001f * (c3 - c0) / (p3 - p0);
  return low ? ratio : -ratio;
}

}  // namespace

void G_D3D_DrawGraphicQuadGrid(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               const GraphicDrawTile* tile) {
  DeviceStateCache& cache = StateCache();
  if (tile->tile->texture != cache.stage0Texture) {
    G_D3D_SetStage0Texture(tile->tile->texture);
    G_D3D_ApplyBlendState(1, nullptr, 0);
  }
  const float px[4] = {x1, x2, x3, x4}, py[4] = {y1, y2, y3, y4};
  // Opposite sides may differ by less than one pixel on each axis and still count as parallel.
  auto agree = [](float a, float b) { return std::fabs(a - b) < 1.0f; };
  const bool parallel = agree(x2 - x1, x4 - x3) && agree(y2 - y1, y4 - y3) && agree(x3 - x1, x4 - x2) &&
                        agree(y3 - y1, y4 - y2);
  const int sub = Batch().subFormat;
  // Two triangles map a texture without a visible bend only on a parallelogram. Other shapes go to
  // the 8 x 8 grid below, whose small cells keep the bend small.
  if (parallel && sub == 1) {
    if (cache.blendDirty || cache.textureDirty) G_D3D_ApplyBlendState(1, nullptr, 0);
    G_D3D_ReserveBatchVertices(6, 4);
    if (Batch().writePointer == nullptr) return;
    Corner c[4];
    // Only the texture coordinates survive from this call; the positions are replaced by the given
    // ones.
    TileCorners(*tile, BlendScale{}, c);
    for (int i = 0; i < 4; ++i) {
      c[i].x = px[i];
      c[i].y = py[i];
    }
    EmitTile(c, sub);
    // Given mirrored: turn both triangles round by exchanging vertices 1/2 and 4/5.
    if (SignedArea(x1, y1, x2, y2, x3, y3) <= 0.0f && SignedArea(x4, y4, x3, y3, x2, y2) <= 0.0f) {
      // EmitTile has already moved the write pointer past its six vertices, so they are found
      // again by stepping back six.
      Vertex2DTex* v = reinterpret_cast<Vertex2DTex*>(Batch().writePointer) - 6;
      const uint32_t d0 = v[0].diffuse, d3 = v[3].diffuse;
      Vertex2DTex t = v[1];
      v[1] = v[2];
      v[2] = t;
      t = v[4];
      v[4] = v[5];
      v[5] = t;
      v[0].diffuse = d0;
      v[3].diffuse = d3;
    }
    return;
  }
  // The grid is static and shared by all calls, so its contents last only until the next one. All
  // 64 vertices are written anew before each use.
  static Vertex2DTex grid[64];
  const DrawTileCorner& k0 = tile->corners[0];
  const DrawTileCorner& k3 = tile->corners[3];
  const float u0 = k0.u + Inset(k0.u, k3.u, k0.x, k3.x, k0.u < 0.000001f, k3.u > 0.99999f, true);
  const float u1 = k3.u + Inset(k0.u, k3.u, k0.x, k3.x, k0.u < 0.000001f, k3.u > 0.99999f, false);
  const float v0 = k0.v + Inset(k0.v, k3.v, k0.y, k3.y, k0.v < 0.000001f, k3.v > 0.99999f, true);
  const float v1 = k3.v + Inset(k0.v, k3.v, k0.y, k3.y, k0.v < 0.000001f, k3.v > 0.99999f, false);
  const float z = Settings().vertexZ2D;
  const uint32_t diffuse = Settings().drawDiffuse;
  for (int r = 0; r < 8; ++r) {
    // Eight rows make seven steps, so row 0 lies exactly on corners 1 and 2 and row 7 exactly on
    // corners 3 and 4.
    const float t = static_cast<float>(r) / 7.0f;
    // Finds the points at height t on the left and right sides; the inner loop then steps between
    // them, which gives a bilinear grid.
    const float lx = x1 + t * (x3 - x1), ly = y1 + t * (y3 - y1);
    const float rx = x2 + t * (x4 - x2), ry = y2 + t * (y4 - y2);
    for (int c = 0; c < 8; ++c) {
      const float s = static_cast<float>(c) / 7.0f;
      Vertex2DTex& v = grid[r * 8 + c];
      v.x = lx + s * (rx - lx);
      v.y = ly + s * (ry - ly);
      v.z = z;
      v.rhw = 1.0f;
      v.diffuse = diffuse;
      v.u = u0 + s * (u1 - u0);
      v.v = v0 + t * (v1 - v0);
    }
  }
  G_D3D_DrawVertexGridStrips(8, grid, 8);
}

int G_D3D_DrawGraphicQuad(GraphicRecord* record, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                          int transparency) {
  const auto f = [](int v) { return static_cast<float>(v); };
  // An upright rectangle needs no general quad: corners 1 and 4 describe it fully, and the
  // stretched form can clip it.
  if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
    return G_D3D_DrawGraphicStretched(record, x1, y1, x4, y4, f(x1), f(y1), f(x4), f(y4), transparency, 1);
  // The tiled form calls back here only when a blend graphic is selected, the opposite of this
  // test, so the two cannot call each other endlessly.
  if (Settings().blendGraphic < 0)
    return G_D3D_DrawGraphicQuadTiled(f(x1), f(y1), f(x2), f(y2), f(x3), f(y3), f(x4), f(y4), record, transparency);
  const DeviceCallTable* calls = G_D3D_DeviceCalls();
  if (calls == nullptr) return -1;
  // The quads below go straight to the device, so vertices already waiting in the batch must be
  // drawn first to keep the drawing order.
  G_D3D_FlushVertexBatch(0);
  const int sub = OpenGraphicDraw(record, transparency | kDrawKeepAlphaTest);
  if (sub == 0) return 0;
  const float w = f(record->width), h = f(record->height);
  const float P1x = f(x1), P1y = f(y1), P2x = f(x2), P2y = f(y2), P3x = f(x3), P3y = f(y3), P4x = f(x4), P4y = f(y4);
  // Two affine frames, one from the top-left corner and one from the bottom-right, so
  // that each half of the graphic follows the corners nearest to it.
  auto place = [&](float gx, float gy, float* ox, float* oy) {
    // The border is the diagonal from top-right to bottom-left. Local (0, 0), (w, 0) and (0, h)
    // use the first frame and land on P1, P2 and P3; (w, h) sums to 2, uses the second and lands
    // on P4.
    if (gx / w + gy / h <= 1.0f) {
      *ox = P1x + gx / w * (P2x - P1x) + gy / h * (P3x - P1x);
      *oy = P1y + gx / w * (P2y - P1y) + gy / h * (P3y - P1y);
    } else {
      *ox = P4x + (w - gx) / w * (P3x - P4x) + (h - gy) / h * (P2x - P4x);
      *oy = P4y + (w - gx) / w * (P3y - P4y) + (h - gy) / h * (P2y - P4y);
    }
    *ox -= 0.5f;
    *oy -= 0.5f;
  };
  const BlendScale blend = sub == 2 ? CurrentBlendScale() : BlendScale{};
  const float z = Settings().vertexZ2D;
  const uint32_t diffuse = Settings().drawDiffuse;
  DeviceStateCache& cache = StateCache();
  const uint32_t fvf = BatchFvf(sub);
  // The cached value must change together with the device's, or a later draw would skip a needed
  // change.
  if (cache.fvf != fvf) {
    calls->setFvf(calls->context, fvf);
    cache.fvf = fvf;
  }
  GraphicDrawTile* tiles = GraphicDrawTiles(record);
  for (int t = 0; t < record->drawTileCount; ++t) {
    if (tiles[t].tile->texture != cache.stage0Texture) {
      G_D3D_SetStage0Texture(tiles[t].tile->texture);
      G_D3D_ApplyBlendState(1, nullptr, 0);
    }
    // A blend graphic at border 255 lets nothing through: the batch's flush draws
    // nothing then, and this direct draw must not either.
    if (cache.borderIsOpaque) continue;
    Corner c[4];
    TileCorners(tiles[t], blend, c);
    // The local position is passed by value, so writing the result into the same corner does not
    // disturb the calculation.
    for (Corner& k : c) place(k.x, k.y, &k.x, &k.y);
    // These are the two halves of the strip, both taken clockwise: 0-1-2 and 1-3-2.
    const float a1 = SignedArea(c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y);
    const float a2 = SignedArea(c[1].x, c[1].y, c[3].x, c[3].y, c[2].x, c[2].y);
    // A negative first area always exchanges the corners, whatever the second is; a first area of
    // 0 does so only when the second is not positive. Exchanging corners 1 and 2 reverses the
    // strip's winding, so a mirrored quad is not culled.
    if ((a1 <= 0.0f && a2 <= 0.0f) || ((a1 < 0.0f) != (a2 < 0.0f) && a1 < 0.0f)) {
      const Corner k = c[1];
      c[1] = c[2];
      c[2] = k;
    }
    if (sub == 1) {
      Vertex2DTex v[4];
      // All four vertices get the colour, unlike in WriteTileVertices, because the second triangle
      // of a strip starts at vertex 1.
      for (int i = 0; i < 4; ++i) v[i] = Vertex2DTex{c[i].x, c[i].y, z, 1.0f, diffuse, c[i].u, c[i].v};
      G_D3D_MoveToTargetOrigin(v, 4, sizeof(Vertex2DTex));
      // Primitive type 5 is Direct3D's triangle strip; its four vertices make the two triangles.
      calls->drawPrimitiveUp(calls->context, 5, 2, v, sizeof(Vertex2DTex));
    } else {
      Vertex2DBlend v[4];
      for (int i = 0; i < 4; ++i)
        v[i] = Vertex2DBlend{c[i].x, c[i].y, z, 1.0f, diffuse, 0xFFFFFFFFu, c[i].bu, c[i].bv, c[i].u, c[i].v};
      G_D3D_MoveToTargetOrigin(v, 4, sizeof(Vertex2DBlend));
      calls->drawPrimitiveUp(calls->context, 5, 2, v, sizeof(Vertex2DBlend));
    }
  }
  return 0;
}

int G_D3D_DrawGraphicQuadTiled(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               GraphicRecord* record, int transparency) {
  if (!G_D3D_HasDevice()) return -1;
  if (Settings().blendGraphic >= 0) {
    const auto i = [](float v) {
      // Converting a float beyond the int range is undefined in C++, so such values are held at
      // the ends. The negated comparison is also true for NaN, which therefore becomes the lowest
      // int.
      if (!(v > -2147483648.0f)) return INT32_MIN;  // beyond the int range: its ends
      if (!(v < 2147483648.0f)) return INT32_MAX;
      return static_cast<int>(v);
    };
    return G_D3D_DrawGraphicQuad(record, i(x1), i(y1), i(x2), i(y2), i(x3), i(y3), i(x4), i(y4), transparency);
  }
  OpenGraphicDraw(record, transparency);
  GraphicDrawTile* tiles = GraphicDrawTiles(record);
  if (record->drawTileCount == 1) {
    G_D3D_DrawGraphicQuadGrid(x1, y1, x2, y2, x3, y3, x4, y4, &tiles[0]);
    return 0;
  }
  const float w = static_cast<float>(record->width), h = static_cast<float>(record->height);
  auto map = [&](float gx, float gy, float* ox, float* oy) {
    // A local position becomes a fraction of the graphic's size, then a point between the left and
    // right sides at that height: halfway along both axes gives the average of the four corners.
    const float t = gy / h, s = gx / w;
    const float lx = x1 + t * (x3 - x1), ly = y1 + t * (y3 - y1);
    const float rx = x2 + t * (x4 - x2), ry = y2 + t * (y4 - y2);
    *ox = lx + s * (rx - lx);
    *oy = ly + s * (ry - ly);
  };
  for (int i = 0; i < record->drawTileCount; ++i) {
    float q[8];
    // The results are stored as x, y pairs in corner order. Neighbouring tiles map their shared
    // local corners to the same points, so they meet without a gap.
    for (int k = 0; k < 4; ++k) map(tiles[i].corners[k].x, tiles[i].corners[k].y, &q[k * 2], &q[k * 2 + 1]);
    G_D3D_DrawGraphicQuadGrid(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], &tiles[i]);
  }
  return 0;
}

// Direct3D back ends of the public drawing operations: graphics (at a position,
// stretched, rotated) and untextured shapes (boxes, outlines, lines, circles), written
// into the vertex batch or sent to the device through the call table.
#pragma once
#include <cstdint>

#include "engine/graphics/vertex_batch.h"

struct GraphicRecord;

int G_D3D_DrawGraphicAt(GraphicRecord* record, int x, int y, float fx, float fy, int transparency,
                        int keepAlphaTest);
int G_D3D_DrawGraphicStretched(GraphicRecord* record, int x1, int y1, int x2, int y2, float fx1, float fy1,
                               float fx2, float fy2, int transparency, int keepAlphaTest);
int G_D3D_DrawGraphicRotated(GraphicRecord* record, float x, float y, double scale, double angle,
                             int transparency, int turn);

// The box's last argument is unused; the subtract emulation passes 1.
int G_D3D_DrawBoxFilled(int x1, int y1, int x2, int y2, uint32_t color, int fill);
// Subtractive blending without the device's subtract operation: the rectangle is
// inverted before and after the draw, which then adds.
int BeginSubtractEmulation(const RECT* rect);
int EndSubtractEmulation(const RECT* rect);
int G_D3D_DrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color);
int G_D3D_DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t color);
int G_D3D_DrawCircle(int cx, int cy, int r, uint32_t color, int fill);
// Caller vertices, untextured or from one tile of a graphic.
int G_D3D_DrawUserVertices(GraphicRecord* record, const Vertex2DTex* vertices, int count, int primitiveType,
                           int transparency);

// The ARGB vertex colour of a shape: the 2D draw colour's alpha, its channels times the
// colour's channels / 255.
uint32_t ShapeVertexColor(uint32_t screenColor);

struct GraphicDrawTile;
// Corners top-left, top-right, bottom-left, bottom-right; no half-pixel shift.
int G_D3D_DrawGraphicQuadTiled(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               GraphicRecord* record, int transparency);
void G_D3D_DrawGraphicQuadGrid(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               const GraphicDrawTile* tile);
// The integer form with a blend graphic selected: two affine frames, one strip per tile.
int G_D3D_DrawGraphicQuad(GraphicRecord* record, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                          int transparency);
// A grid of w x h textured vertices, row after row, as joined triangle strips.
int G_D3D_DrawVertexGridStrips(int w, const Vertex2DTex* vertices, int h);

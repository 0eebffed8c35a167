/*
 * Corrects the rectangle proposed while a window edge is dragged. ApplySizingRule takes the frame
 * off to get the client size and limits it to the desktop. With keepSize set it then caps the
 * client at the current scale, otherwise it forces the screen's aspect ratio and stores the new
 * scale in the context. Both paths add the frame back when they write the rectangle.
 */
#include "engine/system/window_sizing.h"

namespace {
enum Edge { kLeft = 1, kRight, kTop, kTopLeft, kTopRight, kBottom, kBottomLeft, kBottomRight };

int ClipTo(int value, int limit) { return value > limit ? limit : value; }

void KeepAspect(RECT* r, int edge, SizingContext* c, int w, int h) {
  const int sw = c->screenWidth, sh = c->screenHeight;
  bool widthLeads;
  if (edge == kLeft || edge == kRight) {
    widthLeads = true;
  } else if (edge == kTop || edge == kBottom) {
    widthLeads = false;
  } else {
    // On a corner the side that is larger relative to the screen leads. With a 640x480 screen and
    // an 800x500 client, 500/480 is below 800/640, so width leads, the height becomes 600 and the
    // scale 1.25.
    widthLeads = static_cast<double>(h) / sh < static_cast<double>(w) / sw;
  }
  if (widthLeads) {
    w = ClipTo(w, c->desktopWidth - c->frameWidth);
    h = w * sh / sw;
    c->scaleX = c->scaleY = static_cast<double>(w) / sw;
  } else {
    h = ClipTo(h, c->desktopHeight - c->frameHeight);
    w = h * sw / sh;
    c->scaleX = c->scaleY = static_cast<double>(h) / sh;
  }
  // The shorter screen side is raised to 128 and the other follows: 640x480 gives 170x128. The
  // scale is taken again from the final width, since the one set above belongs to the rejected
  // size.
  if (w < 128 || h < 128) {
    if (sw > sh) {
      h = 128;
      w = sw * 128 / sh;
    } else {
      w = 128;
      h = sh * 128 / sw;
    }
    c->scaleX = c->scaleY = static_cast<double>(w) / sw;
  }
  const int fw = c->frameWidth, fh = c->frameHeight;
  switch (edge) {
    case kLeft:
      r->left = r->right - w - fw;
      r->bottom = r->top + h + fh;
      break;
    case kRight:
    case kBottom:
    case kBottomRight:
      r->right = r->left + w + fw;
      r->bottom = r->top + h + fh;
      break;
    case kTop:
    case kTopRight:
      r->right = r->left + w + fw;
      r->top = r->bottom - h - fh;
      break;
    case kTopLeft:
      r->left = r->right - w - fw;
      r->top = r->bottom - h - fh;
      break;
    case kBottomLeft:
      r->left = r->right - w - fw;
      r->bottom = r->top + h + fh;
      break;
    default:
      break;
  }
}

// Shrinks an oversized client but lets smaller ones through, and leaves the scale alone. The side
// opposite the dragged edge stays put, so the window does not slide under the mouse.
void KeepWithinLargest(RECT* r, int edge, const SizingContext* c, int w, int h) {
  int largestW = static_cast<int>(c->screenWidth * c->scaleX);
  int largestH = static_cast<int>(c->screenHeight * c->scaleY);
  if (w > largestW) {
    if (edge == kRight || edge == kTopRight || edge == kBottomRight) {
      r->right = r->left + largestW + c->frameWidth;
    } else {
      r->left = r->right - largestW - c->frameWidth;
    }
  }
  if (h > largestH) {
    if (edge == kBottom || edge == kBottomLeft || edge == kBottomRight) {
      r->bottom = r->top + largestH + c->frameHeight;
    } else {
      r->top = r->bottom - largestH - c->frameHeight;
    }
  }
}
}  // namespace

void ApplySizingRule(RECT* proposed, int edge, SizingContext* context) {
  int w = (proposed->right - proposed->left) - context->frameWidth;
  int h = (proposed->bottom - proposed->top) - context->frameHeight;
  w = ClipTo(w, context->desktopWidth - context->frameWidth);
  h = ClipTo(h, context->desktopHeight - context->frameHeight);
  if (context->keepSize) {
    KeepWithinLargest(proposed, edge, context, w, h);
  } else {
    KeepAspect(proposed, edge, context, w, h);
  }
}

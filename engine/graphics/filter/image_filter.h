// Image filters: a rectangle of one graphic filtered into another graphic, or a second
// graphic blended into it, on the device's pixel shaders or on the processor.
#pragma once

enum ImageFilterType : int {
  FilterMono = 0, FilterGauss = 1, FilterDownScale = 2, FilterBrightClip = 3, FilterHsb = 4, FilterInvert = 5,
  FilterLevel = 6, FilterTwoColor = 7, FilterGradientMap = 8, FilterPremultipliedAlpha = 9,
};

enum ImageBlendType : int {
  BlendNormal = 0, BlendRgbaMix = 1, BlendMultiple = 2, BlendDifference = 3, BlendAdd = 4, BlendScreen = 5,
  BlendOverlay = 6, BlendDodge = 7, BlendBurn = 8, BlendDarken = 9, BlendLighten = 10, BlendSoftLight = 11,
  BlendHardLight = 12, BlendExclusion = 13, BlendNormalAlphaCh = 14, BlendAddAlphaCh = 15, BlendMultipleAOnly = 16,
};

// The type's parameters follow as ints (see the pass table). 0 when every pass ran or
// nothing was left to do after clipping, -1 for a refused call or a failed pass.
int RunImageFilter(int blendFlag, int source, int blendGraphic, int destination, int ratio, int type, int x1, int y1,
                   int x2, int y2, int blendX, int blendY, int destX, int destY, ...);
// The same with the parameters in an array of `count` ints.
int RunImageFilterArgs(int blendFlag, int source, int blendGraphic, int destination, int ratio, int type, int x1,
                       int y1, int x2, int y2, int blendX, int blendY, int destX, int destY, const int* params,
                       int count);
// A whole graphic filtered in place.
int ApplyImageFilter(int graphic, int type, ...);

// The graphics start-up check whether a filter may read and write the same graphic;
// sets the in-place flag of the device layer.
int RunInPlaceFilterSelfTest();

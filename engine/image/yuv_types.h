// The YUV frame layouts by name, shared by the converters and their fast-path table.
#pragma once

enum class YuvLayout { Yv12, Nv12, Nv11, Yuy2, Uyvy, Yvyu };

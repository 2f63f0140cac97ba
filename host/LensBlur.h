// The blur the bokeh library gives a blur level, as a portrait stores it: the
// radius of the disc a point at infinity spreads into, as a share of the
// picture's width (GFocus:BlurAtInfinity).
#pragma once

#include <string>

namespace capbokeh {

// The bokeh tuning's blur radius at level 0 (4000 pixels wide) in the parameter
// file under sysroot ("" for the device's own paths), or the library's default.
float BokehRadiusAtLevel0(const std::string& sysroot);

// The share of the picture's width; 0 for a level outside the lens's table.
double BlurAtInfinity(int blurLevel, float radiusAtLevel0);

// The level whose blur at infinity is nearest share (a positive value).
int BlurLevelForBlurAtInfinity(double share, float radiusAtLevel0);

}  // namespace capbokeh

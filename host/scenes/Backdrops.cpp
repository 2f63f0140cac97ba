/*
 * Supplies the backgrounds of the built-in scenes: skies, ground, upright bands, a leafy branch
 * and a moving ball. The classes stay private; scenes get them through the functions at the end,
 * as Sky or SceneObject. For the upright objects, bounds and outline settle where the surface is,
 * and shade then colours the point that was hit using noise. Lengths are in millimetres, with y
 * growing downwards and z away from the camera. Footprints are handed on to the noise along with
 * the coordinates, and seeds are fixed or come from the caller.
 */
#include "Backdrops.h"

namespace capbokeh {
namespace scenes {

namespace {

// A sky coloured by direction alone: a dusk gradient with faint haze, or blue with clouds.
class CloudSky : public Sky {
  public:
    CloudSky(float brightness, bool dusk) : mBrightness(brightness), mDusk(dusk) {}
    Rgb shade(const Vec3& dir, double footprint) const override {
        // Elevation: 0 at the horizon (the middle line), growing upwards.
        const double up = std::max(0.0, -dir.y);
        if (mDusk) {
            Rgb zenith{0.02f, 0.035f, 0.09f}, glow{0.30f, 0.13f, 0.06f};
            float t = Smooth(0.0f, 0.35f, float(up));
            // The footprint is multiplied like dir.x, so it keeps measuring the same patch of sky
            // in the stretched noise coordinates.
            float haze = Fbm(dir.x * 3, up * 8, footprint * 3, 9, 2, 4, 0.5f);
            return Mix(glow, zenith, t) * (mBrightness * (1 + 0.15f * haze));
        }
        // Projects the direction onto a flat cloud layer. The 0.15 keeps the division finite at
        // the horizon, where cy is 1 / 0.15 = 6.7, against 0.87 straight up.
        const double cx = dir.x / (up + 0.15), cy = 1 / (up + 0.15);  // clouds flatten away
        float clouds = Fbm(cx, cy, footprint / (up + 0.15), 3, 1.5, 7, 0.55f);
        // Low noise values leave clear blue and high ones full cloud, with a soft change between
        // them.
        float cover = Smooth(-0.05f, 0.35f, clouds);
        Rgb blue = Mix({0.55f, 0.70f, 0.95f}, {0.22f, 0.42f, 0.92f}, Smooth(0.0f, 0.5f, float(up)));
        Rgb cloud = Rgb{1.0f, 0.98f, 0.96f} * (0.85f + 0.3f * Clamp01(clouds));
        return Mix(blue, cloud, cover) * mBrightness;
    }

  private:
    float mBrightness;
    bool mDusk;
};

// Ground as either a street or a lawn with a path, with an optional shadow over the part nearest
// the camera.
class TexturedGround : public GroundPlane {
  public:
    TexturedGround(double height, float brightness, bool street, double shadowMm,
                   float shadowBrightness)
        : GroundPlane(height),
          mBrightness(brightness),
          mStreet(street),
          mShadowMm(shadowMm),
          mShadowBrightness(shadowBrightness) {}
    Rgb shade(const SurfaceHit& hit, double footprintMm) const override {
        const double x = hit.point.x, z = hit.point.z;
        // The shadow's far edge wavers with x, so that it does not end in a ruler-straight line.
        // Ground nearer than the edge is dimmed by mShadowBrightness.
        const double edge = mShadowMm * (1 + 0.08 * ValueNoise(x * 0.0008, 1, 241));
        const float light = z < edge ? mShadowBrightness : 1.0f;
        return lit(hit, footprintMm) * light;
    }

  private:
    Rgb lit(const SurfaceHit& hit, double footprintMm) const {
        const double f = GroundFootprint(hit, footprintMm);
        const double x = hit.point.x, z = hit.point.z;
        if (mStreet) {
            float grit = Fbm(x, z, f, 201, 0.02, 7, 0.65f);
            Rgb asphalt = Rgb{0.09f, 0.09f, 0.10f} * (0.8f + 0.4f * grit);
            // Lane marks every 6 m, kerbs at +-4 m.
            const bool mark = fabs(x - 400) < 60 && fmod(z, 6000) < 3000;
            // The street is centred on x = 400, which puts the kerbs at x = 4400 and x = -3600,
            // each 300 mm wide. The lane marks are 120 mm wide, 3 m long and 3 m apart.
            const bool kerb = fabs(fabs(x - 400) - 4000) < 150;
            if (mark) asphalt = Rgb{0.55f, 0.55f, 0.5f} * (0.9f + 0.2f * grit);
            if (kerb) asphalt = Rgb{0.3f, 0.3f, 0.3f} * (0.9f + 0.2f * grit);
            return asphalt * mBrightness;
        }
        // A paved path down the middle, grass either side.
        const double edge = 600 + 80 * ValueNoise(z * 0.002, 3, 211);
        // The path is centred on x = -300 and about 600 mm wide to each side, with an edge that
        // wanders along z.
        if (fabs(x + 300) < edge) {
            float stones = Fbm(x, z, f, 221, 0.01, 7, 0.6f);
            return Rgb{0.45f, 0.40f, 0.34f} * ((0.7f + 0.5f * Clamp01(0.5f + stones)) * mBrightness);
        }
        // Stretching x by 3 makes the pattern narrower across than in depth, like blades; the
        // patches below vary over metres instead.
        float blades = Fbm(x * 3, z, f, 231, 0.02, 7, 0.7f);
        float patches = Fbm(x, z, f, 233, 0.0004, 3, 0.5f);
        Rgb grass = Mix({0.08f, 0.20f, 0.04f}, {0.25f, 0.35f, 0.08f}, Clamp01(0.5f + patches));
        return grass * ((0.5f + 1.0f * Clamp01(0.5f + blades)) * mBrightness);
    }

    float mBrightness;
    bool mStreet;
    double mShadowMm;
    float mShadowBrightness;
};

// A flat band across the view standing on the ground: the base of foliage, walls
// and facades.
class Band : public ReliefSurface {
  public:
    // Mind the order: ground comes before roughness here, while Foliage takes them the other way
    // round. Both are double, so a swap would compile.
    Band(double distance, double x0, double x1, double topMm, double groundMm, double roughness,
         float brightness, uint32_t seed)
        : mTop(topMm), mRough(roughness), mBrightness(brightness), mSeed(seed) {
        baseZ = distance;
        left = x0;
        right = x1;
        // Up is negative y, so the bound is raised by twice the roughness to leave room for the
        // peaks of the ragged edge.
        top = topMm - roughness * 2;
        // Reaches 10 mm below the ground line, so that no gap shows at the foot.
        bottom = groundMm + 10;
    }

  protected:
    // Negative inside, positive outside. The largest of the edge distances decides, so a point has
    // to be within all the edges at once.
    double outline(double x, double y) const override {
        const double sides = std::max({left - x, x - right, y - bottom});
        // The ragged top only matters near it.
        if (y > mTop + mRough * 1.5) return std::max(sides, mTop + mRough * 1.5 - y);
        // The edge depends on x only, with bumps about three roughnesses long. The inner max
        // avoids dividing by zero for walls and facades, whose roughness of 0 gives a straight top
        // at mTop.
        double edge = mTop + mRough * Fbm(x, 0, 0, mSeed, 1.0 / std::max(1.0, mRough * 3), 4, 0.5f);
        return std::max(sides, edge - y);
    }
    double mTop, mRough;
    float mBrightness;
    uint32_t mSeed;
};

// Leaves in two scales of noise: one mixes dark and light green, the finer one varies the
// brightness.
class FoliageBand : public Band {
  public:
    using Band::Band;
    Rgb shade(const SurfaceHit& hit, double footprint) const override {
        const double x = hit.point.x, y = hit.point.y;
        const double scale = 1000.0 / baseZ;  // leaves look alike at any distance
        // The frequency falls with distance: 0.024 per mm at 1 m becomes 0.0024 at 10 m. Seeds are
        // offset from mSeed so that the colouring does not repeat the noise of the outline.
        float leaves = Fbm(x, y, footprint, mSeed + 7, 0.024 * scale, 7, 0.72f);
        float speckle = Fbm(x, y, footprint, mSeed + 13, 0.2 * scale, 4, 0.7f);
        Rgb foliage = Mix({0.04f, 0.14f, 0.03f}, {0.32f, 0.40f, 0.09f}, Clamp01(0.5f + leaves));
        return foliage * ((0.45f + 1.0f * Clamp01(0.5f + speckle)) * mBrightness);
    }
};

// Plaster with fine grain and broad stains; the stain frequency of 0.0008 gives features over a
// metre across.
class WallBand : public Band {
  public:
    using Band::Band;
    Rgb shade(const SurfaceHit& hit, double footprint) const override {
        const double x = hit.point.x, y = hit.point.y;
        float plaster = Fbm(x, y, footprint, mSeed + 3, 0.01, 7, 0.6f);
        float stains = Fbm(x, y, footprint, mSeed + 5, 0.0008, 3, 0.5f);
        Rgb wall = Mix({0.62f, 0.55f, 0.45f}, {0.45f, 0.42f, 0.38f}, Clamp01(0.5f + stains));
        return wall * ((0.85f + 0.3f * plaster) * mBrightness);
    }
};

// Brickwork with a regular grid of dark windows, placed by position and not by the seed.
class FacadeBand : public Band {
  public:
    using Band::Band;
    Rgb shade(const SurfaceHit& hit, double footprint) const override {
        const double x = hit.point.x, y = hit.point.y;
        float bricks = Fbm(x, y, footprint, mSeed + 3, 0.006, 6, 0.6f);
        // Dark window frames on a 3 m x 3 m grid.
        const double fx = fmod(fabs(x) + 400, 3000), fy = fmod(fabs(y) + 300, 3000);
        const bool frame = fx < 1400 && fy < 1700;
        Rgb brick = Rgb{0.16f, 0.10f, 0.08f} * (0.8f + 0.4f * bricks);
        return (frame ? Rgb{0.03f, 0.03f, 0.035f} : brick) * mBrightness;
    }
};

// A flat twig: a straight stem with 14 leaves on alternate sides, all laid out once in the
// constructor from the seed.
class BranchSurface : public ReliefSurface {
  public:
    BranchSurface(double distance, double x0, double y0, double x1, double y1, float brightness,
                  uint32_t seed)
        : mX0(x0), mY0(y0), mX1(x1), mY1(y1), mBrightness(brightness) {
        baseZ = distance;
        // The two ends must differ, because the directions below are divided by this length.
        const double length = hypot(x1 - x0, y1 - y0);
        for (int i = 0; i < 14; ++i) {
            Leaf leaf;
            // One leaf in each of 14 equal slots, starting a tenth of the way along the stem; the
            // random part moves it within its slot. The first leaf at 0.5 sits at 0.1 + 0.9 * 0.5
            // / 14 = 0.13.
            const double t = 0.1 + 0.9 * (i + Uniform(i, 0, seed)) / 14;
            const double side = i % 2 ? 1 : -1;
            // Unit vector at right angles to the stem; side flips it for every second leaf.
            const double nx = -(y1 - y0) / length, ny = (x1 - x0) / length;
            leaf.stemX = x0 + (x1 - x0) * t;
            leaf.stemY = y0 + (y1 - y0) * t;
            const double reach = length * (0.10 + 0.06 * Uniform(i, 1, seed));
            // Tilts the leaf forwards or backwards along the stem by up to 0.3 of its reach.
            const double lean = 0.6 * (Uniform(i, 2, seed) - 0.5);
            leaf.tipX = leaf.stemX + (nx * side + (x1 - x0) / length * lean) * reach;
            leaf.tipY = leaf.stemY + (ny * side + (y1 - y0) / length * lean) * reach;
            leaf.width = reach * (0.22 + 0.08 * Uniform(i, 3, seed));
            // A box around the leaf, padded by its width, lets outline skip leaves that are not
            // near the point.
            leaf.left = std::min(leaf.stemX, leaf.tipX) - leaf.width;
            leaf.right = std::max(leaf.stemX, leaf.tipX) + leaf.width;
            leaf.top = std::min(leaf.stemY, leaf.tipY) - leaf.width;
            leaf.bottom = std::max(leaf.stemY, leaf.tipY) + leaf.width;
            mLeaves.push_back(leaf);
        }
        mStemWidth = length * 0.012;
        // Leaves reach 0.16 of the length at most, or about 0.22 with lean and width, so a margin
        // of 0.3 keeps them inside the bounds.
        left = std::min(x0, x1) - length * 0.3;
        right = std::max(x0, x1) + length * 0.3;
        top = std::min(y0, y1) - length * 0.3;
        bottom = std::max(y0, y1) + length * 0.3;
    }

    Rgb shade(const SurfaceHit& hit, double footprint) const override {
        const double x = hit.point.x, y = hit.point.y;
        // The stem is tested first and so covers the leaves where they overlap.
        if (Capsule(x, y, mX0, mY0, mX1, mY1, mStemWidth) < 0) return Rgb{0.12f, 0.08f, 0.05f} * mBrightness;
        float veins = Fbm(x, y, footprint, 301, 0.05, 4, 0.6f);
        return Rgb{0.10f, 0.28f, 0.06f} * ((0.8f + 0.4f * veins) * mBrightness);
    }

  protected:
    // The smallest distance wins, which joins stem and leaves into one shape. Leaves skipped by
    // their box do not count, so outside the shape the value can be larger than the real distance.
    double outline(double x, double y) const override {
        double d = Capsule(x, y, mX0, mY0, mX1, mY1, mStemWidth);
        for (const Leaf& leaf : mLeaves) {
            if (x < leaf.left || x > leaf.right || y < leaf.top || y > leaf.bottom) continue;
            // A leaf: the lens shape between two arcs from stem to tip.
            const double lx = leaf.tipX - leaf.stemX, ly = leaf.tipY - leaf.stemY;
            const double length = hypot(lx, ly);
            const double px = x - leaf.stemX, py = y - leaf.stemY;
            // Position in the leaf's own axes: along runs from stem to tip, across is the sideways
            // offset.
            const double along = (px * lx + py * ly) / length, across = (px * ly - py * lx) / length;
            const double t = along / length;
            if (t < -0.1 || t > 1.1) continue;
            // Half the leaf's breadth at t: zero at both ends and equal to width in the middle, as
            // 2 * sqrt(0.25) = 1. Clamping at 0 keeps the root valid just beyond the ends.
            const double half = leaf.width * 2 * sqrt(std::max(0.0, t * (1 - t)));
            d = std::min(d, std::max(fabs(across) - half, std::max(-along, along - length)));
        }
        return d;
    }

  private:
    struct Leaf {
        double stemX, stemY, tipX, tipY, width;
        double left, right, top, bottom;
    };
    double mX0, mY0, mX1, mY1, mStemWidth = 1;
    float mBrightness;
    std::vector<Leaf> mLeaves;
};

// A striped ball that travels sideways; the one object here whose shape depends on the time.
class Ball : public ReliefSurface {
  public:
    Ball(double distance, double x0, double y0, double radius, double speed)
        : mX0(x0), mY0(y0), mRadius(radius), mSpeed(speed) {
        baseZ = distance;
        // Must be no less than the highest value relief returns, which is the radius at the
        // centre.
        maxRelief = radius;
        // Sets the position and bounds for time 0, so the ball is usable before anyone sets a
        // time.
        setTime(0);
    }
    // The bounds have to move with the centre, or the ball would be cut off at its old place. At
    // 2000 mm/s it is 100 mm further on after 0.05 s.
    void setTime(double seconds) override {
        mX = mX0 + mSpeed * seconds;
        left = mX - mRadius;
        right = mX + mRadius;
        top = mY0 - mRadius;
        bottom = mY0 + mRadius;
    }
    Rgb shade(const SurfaceHit& hit, double) const override {
        const Vec3 n = normal(hit.point.x, hit.point.y);
        const bool stripe = fabs(hit.point.y - mY0) < mRadius * 0.25;
        Rgb paint = stripe ? Rgb{0.9f, 0.85f, 0.1f} : Rgb{0.85f, 0.1f, 0.08f};
        return paint * Lambert(n, {-0.4, -0.6, -0.7}, 0.3f);
    }

  protected:
    double outline(double x, double y) const override {
        return hypot(x - mX, y - mY0) - mRadius;
    }
    // Height above the base plane as a parabola, not a true sphere: the full radius at the centre,
    // 0.75 of it halfway out, and 0 at the rim and beyond.
    double relief(double x, double y) const override {
        const double r2 = (x - mX) * (x - mX) + (y - mY0) * (y - mY0);
        return mRadius * std::max(0.0, 1 - r2 / (mRadius * mRadius));
    }

  private:
    double mX0, mY0, mRadius, mSpeed, mX = 0;
};

}  // namespace

std::unique_ptr<Sky> CloudySky(float brightness) {
    return std::make_unique<CloudSky>(brightness, false);
}
std::unique_ptr<Sky> DuskSky(float brightness) {
    return std::make_unique<CloudSky>(brightness, true);
}
// The first shadowMm of depth are dimmed to shadowBrightness; a brightness of 1 means no visible
// shadow.
std::unique_ptr<SceneObject> Lawn(double heightMm, float brightness, double shadowMm,
                                  float shadowBrightness) {
    return std::make_unique<TexturedGround>(heightMm, brightness, false, shadowMm,
                                            shadowBrightness);
}
std::unique_ptr<SceneObject> Street(double heightMm, float brightness) {
    // No shadow: the depth is 0, and the brightness of 1 would change nothing anyway.
    return std::make_unique<TexturedGround>(heightMm, brightness, true, 0.0, 1.0f);
}
std::unique_ptr<SceneObject> Foliage(double distanceMm, double x0, double x1, double topMm,
                                     double roughness, double groundMm, float brightness,
                                     uint32_t seed) {
    // Roughness and ground change places here to match the constructor of Band.
    return std::make_unique<FoliageBand>(distanceMm, x0, x1, topMm, groundMm, roughness, brightness,
                                         seed);
}
std::unique_ptr<SceneObject> Wall(double distanceMm, double x0, double x1, double topMm,
                                  double groundMm, float brightness, uint32_t seed) {
    // The 0.0 is the roughness, which gives a straight top edge.
    return std::make_unique<WallBand>(distanceMm, x0, x1, topMm, groundMm, 0.0, brightness, seed);
}
std::unique_ptr<SceneObject> Facade(double distanceMm, double x0, double x1, double topMm,
                                    double groundMm, float brightness, uint32_t seed) {
    return std::make_unique<FacadeBand>(distanceMm, x0, x1, topMm, groundMm, 0.0, brightness, seed);
}
std::unique_ptr<SceneObject> Branch(double distanceMm, double x0, double y0, double x1, double y1,
                                    float brightness, uint32_t seed) {
    return std::make_unique<BranchSurface>(distanceMm, x0, y0, x1, y1, brightness, seed);
}
// The centre starts at x0, y0 at time 0; a positive speed moves it towards larger x, and the
// height and distance stay fixed.
std::unique_ptr<SceneObject> MovingBall(double distanceMm, double x0, double y0, double radiusMm,
                                        double speedMmPerS) {
    return std::make_unique<Ball>(distanceMm, x0, y0, radiusMm, speedMmPerS);
}

}  // namespace scenes
}  // namespace capbokeh

#include "Person.h"

#include <vector>

namespace capbokeh {
namespace scenes {

namespace {

// The head, in mm about its centre (y down).
constexpr double kHeadRx = 80, kHeadRy = 108;
constexpr double kHeadRelief = 85;  // the face's front over the head's outline
constexpr double kNoseRelief = 22;
constexpr double kEyeX = 30, kEyeY = 8;
constexpr double kBrowY = -12;
constexpr double kNoseTipY = 40;
constexpr double kMouthY = 72;
constexpr double kChinY = 106;
constexpr double kFaceRx = 64, kFaceCy = 30, kFaceRy = 78;
// The face box's margins: above the hairline and below the chin, of the face's
// height; past each cheek, of its width.
constexpr double kFaceBoxMargin = 0.12, kFaceBoxSides = 0.1;

const Rgb kHair{0.075f, 0.045f, 0.025f};
const Rgb kSkin{0.62f, 0.42f, 0.32f};

double Sq(double x) {
    return x * x;
}

double HeadRho2(double px, double py) {
    return Sq(px / kHeadRx) + Sq(py / kHeadRy);
}

double FaceOutline(double px, double py);

// The cranium above the ears, the face's jaw below them.
double HeadOutline(double px, double py) {
    return std::min(std::max(Ellipse(px, py, 0, 0, kHeadRx, kHeadRy), py - 30),
                    FaceOutline(px, py));
}

double HairlineY(double px) {
    return -38 + 0.011 * px * px + 4 * ValueNoise(px * 0.12, 0.5, 91);
}

// The face oval narrows towards the chin: the jaw.
double FaceOutline(double px, double py) {
    const double below = std::clamp((py - kFaceCy) / kFaceRy, 0.0, 1.0);
    const double rx = kFaceRx * (1 - 0.32 * below * below);
    return (sqrt(Sq(px / rx) + Sq((py - kFaceCy) / kFaceRy)) - 1) * rx;
}

double EarOutline(double px, double py) {
    return Ellipse(fabs(px), py, kHeadRx - 4, 22, 11, 24);
}

double Neck(double px, double py) {
    return RoundedBox(px, py, 0, 135, 36, 48, 12);
}

// Sloping shoulders over a chest that runs out of the picture.
double Torso(double px, double py) {
    // Shoulders fall from the collar.
    const double slope = std::max(0.0, 60 - 0.35 * std::max(0.0, fabs(px) - 45));
    const double shoulders = RoundedBox(px, py + slope, 0, 420, 225, 240, 70);
    const double chest = RoundedBox(px, py, 0, 900, 210, 600, 40);
    return std::min(shoulders, chest);
}

class PersonSurface : public ReliefSurface {
  public:
    explicit PersonSurface(const PersonLook& look) : mLook(look) {
        subject = true;
        baseZ = look.distanceMm + kHeadRelief;
        maxRelief = kHeadRelief + kNoseRelief + 4;
        left = look.headX - 260;
        right = look.headX + 260;
        top = look.headY - kHeadRy - 2;
        bottom = look.headY + 2000;
        double l = std::sqrt(Sq(look.light.x) + Sq(look.light.y) + Sq(look.light.z));
        mLight = {look.light.x / l, look.light.y / l, look.light.z / l};
    }

    // Distance of the surface at a point of the person's plane.
    double depthAt(double x, double y) const { return baseZ - relief(x, y); }

    Rgb shade(const SurfaceHit& hit, double footprint) const override {
        const double px = hit.point.x - mLook.headX, py = hit.point.y - mLook.headY;
        const float lit = Lambert(normal(hit.point.x, hit.point.y), mLight, mLook.ambient);
        return Albedo(px, py, footprint) * lit * mLook.illuminant;
    }

  protected:
    double outline(double x, double y) const override {
        const double px = x - mLook.headX, py = y - mLook.headY;
        double head = std::min(HeadOutline(px, py), EarOutline(px, py));
        return std::min({head, Neck(px, py), Torso(px, py)});
    }

    double relief(double x, double y) const override {
        const double px = x - mLook.headX, py = y - mLook.headY;
        const double rho2 = HeadRho2(px, py);
        if (HeadOutline(px, py) < 0) {
            double r = kHeadRelief * std::max(0.0, 1 - rho2);
            // Nose: a ridge from the brows growing to its tip.
            const double along = std::clamp((py + 2) / (kNoseTipY + 2), 0.0, 1.0);
            const double width = 6 + 5 * along;
            r += kNoseRelief * along * along * exp(-Sq(px / width) - Sq((py - kNoseTipY) / 26));
            // Eye sockets, brow ridge, lips and chin.
            r -= 5 * exp(-Sq((fabs(px) - kEyeX) / 14) - Sq((py - kEyeY) / 9));
            r += 2.5 * exp(-Sq((fabs(px) - kEyeX) / 20) - Sq((py - kBrowY) / 6));
            r += 3 * exp(-Sq(px / 22) - Sq((py - kMouthY - 3) / 8));
            r += 2 * exp(-Sq(px / 16) - Sq((py - kChinY + 10) / 8));
            return r;
        }
        if (EarOutline(px, py) < 0) return 8;
        if (Torso(px, py) >= 0) return 30 * std::max(0.0, 1 - Sq(px / 40));  // the neck
        // Chest and shoulders.
        return 70 * std::max(0.0, 1 - Sq(px / 235)) * std::min(1.0, (py - 150) / 120);
    }

  private:
    Rgb Albedo(double px, double py, double footprint) const {
        const bool head = HeadOutline(px, py) < 0 || EarOutline(px, py) < 0;
        if (head) {
            const bool face = FaceOutline(px, py) < 0 && py > HairlineY(px);
            if (face || (EarOutline(px, py) < 0 && HeadRho2(px, py) >= 0.9)) return Face(px, py, footprint);
            return Hair(px, py, footprint);
        }
        if (Torso(px, py) >= 0) return Skin(px, py, footprint) * 0.92f;
        // A woven shirt: two colours in patches, strong fine weave on top.
        float patches = Smooth(-0.2f, 0.2f, Fbm(px, py, footprint, 41, 0.012, 3, 0.5f));
        float weave = Fbm(px, py, footprint, 47, 0.16, 5, 0.75f);
        Rgb cloth = Mix({0.08f, 0.16f, 0.45f}, {0.55f, 0.22f, 0.06f}, patches);
        return cloth * (0.55f + 0.9f * Clamp01(0.5f + weave));
    }

    static Rgb Skin(double px, double py, double footprint) {
        float pores = Fbm(px, py, footprint, 11, 0.064, 6, 0.6f);
        return kSkin * (0.92f + 0.12f * pores);
    }

    static Rgb Hair(double px, double py, double footprint) {
        // Strands flow down from the crown.
        const double cx = px, cy = py + 130;
        const double along = sqrt(cx * cx + cy * cy);
        const double across = atan2(cx, cy) * along;
        float strands = Fbm(across, along * 0.08, footprint, 23, 0.35, 5, 0.7f);
        return kHair * (0.6f + 0.7f * Clamp01(0.5f + strands));
    }

    static Rgb Face(double px, double py, double footprint) {
        Rgb skin = Skin(px, py, footprint);
        // Cheeks a little redder.
        const float blush = float(exp(-Sq((fabs(px) - 38) / 16) - Sq((py - 52) / 14)));
        skin = Mix(skin, {0.66f, 0.34f, 0.30f}, 0.35f * blush);
        const double ex = fabs(px) - kEyeX, ey = py - kEyeY;
        // Eyes: whites, iris, pupil, the upper lid's line.
        const double eye = Ellipse(ex, ey, 0, 0, 15, 6.5);
        if (eye < 0) {
            const double iris = sqrt(ex * ex + ey * ey);
            if (iris < 2.6) return {0.02f, 0.02f, 0.02f};
            if (iris < 6.2) {
                float ring = Fbm(atan2(ey, ex) * 6, iris, footprint, 61, 1.0, 3, 0.6f);
                return Rgb{0.20f, 0.12f, 0.06f} * (0.8f + 0.5f * ring);
            }
            if (eye > -1.2 && ey < 0) return {0.05f, 0.035f, 0.03f};  // upper lid
            return Rgb{0.80f, 0.78f, 0.74f} * (0.9f + 0.1f * float(-eye / 6.5));
        }
        // Brows: short dark hairs along an arch.
        const double arch = kBrowY - 3 * exp(-Sq(ex / 10));
        const double brow = Ellipse(ex, py, 2, arch, 20, 3.8);
        if (brow < 0) {
            float hairs = Fbm(px * 0.6, py, footprint, 71, 0.5, 3, 0.6f);
            return kHair * (0.7f + 0.6f * Clamp01(0.5f + hairs));
        }
        // Nostrils and the shade under the nose tip.
        if (Ellipse(fabs(px), py, 7, kNoseTipY + 6, 4.2, 2.4) < 0) return skin * 0.25f;
        // Lips: upper and lower, the line between them dark.
        const double mouth = py - kMouthY;
        const double lipHalf = 24 * (1 - Sq(mouth / 12));
        if (fabs(px) < lipHalf && fabs(mouth) < 9) {
            const double line = 1.2 * (1 - Sq(px / 26)) - 0.6;
            if (fabs(mouth - line) < 0.8) return {0.12f, 0.04f, 0.04f};
            const double cupid = -5.5 + 1.5 * exp(-Sq(px / 5));
            if (mouth > cupid) {
                Rgb lip = mouth < line ? Rgb{0.55f, 0.13f, 0.15f} : Rgb{0.66f, 0.18f, 0.19f};
                return lip * (0.92f + 0.1f * Fbm(px, py * 3, footprint, 81, 0.3, 3, 0.6f));
            }
        }
        return skin;
    }

    PersonLook mLook;
    Vec3 mLight;
};

// Loose strands of hair lifting off the head's outline into the background.
class LooseHair : public ReliefSurface {
  public:
    explicit LooseHair(const PersonLook& look) : mLook(look) {
        subject = true;
        baseZ = look.distanceMm + kHeadRelief - 10;
        left = look.headX - kHeadRx - 70;
        right = look.headX + kHeadRx + 70;
        top = look.headY - kHeadRy - 70;
        bottom = look.headY + 60;
        for (int i = 0; i < 90; ++i) {
            Strand s;
            // Over the crown and down both sides to the ears.
            s.angle = -M_PI / 2 + (Uniform(i, 0, 5) * 2 - 1) * 1.75;
            // Mostly along the head's outline, as flyaway hair lies.
            s.length = 8 + 24 * Uniform(i, 1, 5);
            const double bend = 0.3 + 0.6 * Uniform(i, 2, 5);
            s.bend = Uniform(i, 6, 5) < 0.5 ? -bend : bend;
            s.halfWidth = 0.35 + 0.35 * Uniform(i, 3, 5);
            s.start = 0.9 + 0.06 * Uniform(i, 4, 5);
            mStrands.push_back(s);
        }
    }

    Rgb shade(const SurfaceHit& hit, double footprint) const override {
        const float sheen = 0.8f + 0.5f * Fbm(hit.point.x, hit.point.y, footprint, 97, 0.2, 3, 0.5f);
        return kHair * (sheen * (mLook.ambient + 0.5f)) * mLook.illuminant;
    }

  protected:
    double outline(double x, double y) const override {
        const double px = x - mLook.headX, py = y - mLook.headY;
        const double rho = sqrt(HeadRho2(px, py));
        if (rho < 0.88) return 1e9;
        const double theta = atan2(py / kHeadRy, px / kHeadRx);
        const double radiusMm = sqrt(px * px + py * py);
        double best = 1e9;
        for (const Strand& s : mStrands) {
            const double beyond = (rho - s.start) * 95;  // mm out along the strand
            if (beyond < 0 || beyond > s.length) continue;
            const double t = beyond / s.length;
            double d = theta - (s.angle + s.bend * t * t);
            d = remainder(d, 2 * M_PI);
            const double taper = s.halfWidth * (1 - 0.6 * t);
            best = std::min(best, fabs(d) * radiusMm - taper);
        }
        return best;
    }

  private:
    struct Strand {
        double angle, length, bend, halfWidth, start;
    };
    PersonLook mLook;
    std::vector<Strand> mStrands;
};

// A box about the head's centre (mm) in the picture, its corners on the surface.
Box Project(const CameraView& view, const PersonSurface& person, const PersonLook& look, double x0,
            double y0, double x1, double y1) {
    const double ax = look.headX + x0, ay = look.headY + y0;
    const double bx = look.headX + x1, by = look.headY + y1;
    Box box;
    view.project({ax, ay, person.depthAt(ax, ay)}, &box.left, &box.top);
    view.project({bx, by, person.depthAt(bx, by)}, &box.right, &box.bottom);
    return box;
}

}  // namespace

void AddPerson(Scene* scene, const PersonLook& look) {
    scene->objects.push_back(std::make_unique<PersonSurface>(look));
    if (look.looseHair) scene->objects.push_back(std::make_unique<LooseHair>(look));
}

double PersonEyesDistance(const PersonLook& look) {
    return PersonSurface(look).depthAt(look.headX + kEyeX, look.headY + kEyeY);
}

FaceFeatures PersonFeatures(const PersonLook& look, const CameraView& view) {
    const PersonSurface person(look);
    auto box = [&](double x0, double y0, double x1, double y1) {
        return Project(view, person, look, x0, y0, x1, y1);
    };
    FaceFeatures f;
    const Box hairline = box(0, HairlineY(0), 0, kChinY);
    f.hairlineY = hairline.top;
    f.chinY = hairline.bottom;
    // As a face detector frames a face in the picture: a little above the hairline,
    // below the chin and beyond the cheeks at their widest.
    const Box cheeks = box(-kFaceRx, kFaceCy, kFaceRx, kFaceCy);
    const double margin = kFaceBoxMargin * (f.chinY - f.hairlineY);
    const double sides = kFaceBoxSides * (cheeks.right - cheeks.left);
    f.face = {cheeks.left - sides, f.hairlineY - margin, cheeks.right + sides, f.chinY + margin};
    f.leftEye = box(-kEyeX - 15, kEyeY - 6.5, -kEyeX + 15, kEyeY + 6.5);
    f.rightEye = box(kEyeX - 15, kEyeY - 6.5, kEyeX + 15, kEyeY + 6.5);
    f.leftIris = box(-kEyeX - 6.2, kEyeY - 6.2, -kEyeX + 6.2, kEyeY + 6.2);
    f.rightIris = box(kEyeX - 6.2, kEyeY - 6.2, kEyeX + 6.2, kEyeY + 6.2);
    f.leftBrow = box(-kEyeX - 18, kBrowY - 7, -kEyeX + 22, kBrowY + 4);
    f.rightBrow = box(kEyeX - 22, kBrowY - 7, kEyeX + 18, kBrowY + 4);
    f.nose = box(-12, 0, 12, kNoseTipY + 9);
    f.mouth = box(-24, kMouthY - 7, 24, kMouthY + 9);
    // The face holds its parts, whatever depth their corners lie at.
    for (const Box* part : {&f.leftEye, &f.rightEye, &f.leftBrow, &f.rightBrow, &f.nose, &f.mouth}) {
        f.face.left = std::min(f.face.left, part->left);
        f.face.top = std::min(f.face.top, part->top);
        f.face.right = std::max(f.face.right, part->right);
        f.face.bottom = std::max(f.face.bottom, part->bottom);
    }
    return f;
}

}  // namespace scenes
}  // namespace capbokeh

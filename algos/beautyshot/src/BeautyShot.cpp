// libarcsoft_beautyshot: skin smoothing inside the face regions.
#include "BeautyShot.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "algo_call.h"
#include "algo_parallel.h"
#include "beauty_levels.h"
#include "colour_features.h"
#include "face_features.h"
#include "face_finder.h"
#include "face_warps.h"
#include "skin_smoothing.h"
#include "warp_field.h"

namespace {

const char* const kTag = "BeautyShot";
// Threads of the warp's resampling.
constexpr int kThreads = 4;

// A key's position here is its slot in mLevels, and the count below sizes that array and answers
// GetFeatureCount. A key added here is accepted by SetFeatureLevel at once, but has no effect
// until Levels() also passes it on.
const MInt32 kFeatureKeys[] = {BEAUTY_FEATURE_SKIN_SMOOTH, BEAUTY_FEATURE_ENLARGE_EYE,
                               BEAUTY_FEATURE_SLIM_FACE,   BEAUTY_FEATURE_NOSE,
                               BEAUTY_FEATURE_CHIN,        BEAUTY_FEATURE_LIPS,
                               BEAUTY_FEATURE_HAIRLINE,    BEAUTY_FEATURE_EYEBROW_DYE};
constexpr int kFeatureCount = sizeof(kFeatureKeys) / sizeof(kFeatureKeys[0]);

// Gives -1 for a key not in the table. Callers handing on a key from outside must test for that
// before indexing mLevels.
int FeatureIndex(MInt32 key) {
    for (int i = 0; i < kFeatureCount; ++i)
        if (kFeatureKeys[i] == key) return i;
    return -1;
}

// No handles here: the object is the instance. Anything thrown inside counts as
// memory running out, the only failure the caller is told of.
constexpr voalgo::CallCodes kCodes{MOK, MERR_INVALID_PARAM, MERR_INVALID_PARAM,
                                   MERR_BAD_STATE, MERR_NO_MEMORY, MERR_NO_MEMORY};

MRESULT Refuse(MRESULT code, const char* call, const char* why) {
    return voalgo::Refuse(kTag, code, call, why);
}

// Tells a malformed picture (MERR_INVALID_PARAM) from a well-formed one this code doesn't handle
// (MERR_UNSUPPORTED): another format, such as Y16, or an odd size, which the chroma at half
// resolution cannot cover evenly.
MRESULT CheckPicture(const ASVL_OFFSCREEN* picture) {
    if (picture == nullptr) return MERR_INVALID_PARAM;
    if (picture->format != ASVL_PAF_NV12 && picture->format != ASVL_PAF_NV21)
        return MERR_UNSUPPORTED;
    if (picture->width <= 0 || picture->height <= 0) return MERR_INVALID_PARAM;
    if ((picture->width & 1) != 0 || (picture->height & 1) != 0) return MERR_UNSUPPORTED;
    // Both planes need a pitch of at least width bytes: a chroma line holds width / 2 pairs of two
    // bytes, as long as a luma line.
    for (int p = 0; p < 2; ++p)
        if (picture->plane[p] == nullptr || picture->pitch[p] < picture->width ||
            (picture->pitch[p] & 1) != 0)
            return MERR_INVALID_PARAM;
    return MOK;
}

// The view shares the caller's planes, so writing through the destination's view changes the
// caller's picture. NV12 stores Cb before Cr, NV21 the reverse, hence the last value.
voalgo::SkinPicture View(const ASVL_OFFSCREEN& picture) {
    return voalgo::SkinPicture{picture.plane[0], picture.plane[1], picture.pitch[0],
                               picture.pitch[1], picture.format == ASVL_PAF_NV12};
}

// Copies source into destination unless they are the same picture; the chroma
// order follows the destination's format. A whole picture is many megabytes: its
// lines go out to a few threads.
void CopyPicture(const ASVL_OFFSCREEN& source, const ASVL_OFFSCREEN& destination) {
    const bool swap = source.format != destination.format;
    auto copy = [&](int plane, int y) {
        const uint8_t* in = source.plane[plane] + static_cast<size_t>(y) * source.pitch[plane];
        uint8_t* out = destination.plane[plane] + static_cast<size_t>(y) * destination.pitch[plane];
        if (plane == 0 || !swap) {
            // Only width bytes are moved, so padding up to the pitch stays untouched. A line that
            // is already in place is skipped.
            if (in != out) memmove(out, in, source.width);
            return;
        }
        for (int x = 0; x < source.width; x += 2) {
            // Both bytes are read before either is written, so the swap also works when source and
            // destination share a plane but name different formats.
            const uint8_t first = in[x];
            const uint8_t second = in[x + 1];
            out[x] = second;
            out[x + 1] = first;
        }
    };
    voalgo::ParallelFor(source.height / 2, kThreads, [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            copy(0, 2 * line);
            copy(0, 2 * line + 1);
            copy(1, line);
        }
    });
}

// The object is a small state machine around Retouch: Init opens it, SetFeatureLevel and Process
// are refused until then, and UnInit closes it and forgets the levels. Levels persist between
// Process calls, while everything about a picture lives only inside one call.
class BeautyShotImage final : public BeautyShot_Image_Algorithm {
public:
    const char* GetVersion() override { return "libarcsoft_beautyshot reference 1.0"; }
    MInt32 GetFeatureCount() override { return kFeatureCount; }

    // Works before Init too. A chin never set reads as 0 here, although Process treats it as 50.
    MRESULT GetFeatureLevel(MInt32 key, MInt32* level) override {
        int index = FeatureIndex(key);
        if (level == nullptr) return Refuse(MERR_INVALID_PARAM, "GetFeatureLevel", "null level");
        if (index < 0) return Refuse(MERR_UNSUPPORTED, "GetFeatureLevel", "unknown feature");
        *level = mLevels[index];
        return MOK;
    }

    // The destructor is private here and protected in the interface, so this is the callers' one
    // way to destroy the object, which must have come from new. The pointer is dead afterwards.
    MVoid Release() override { delete this; }

    // A repeated Init replaces the mode but keeps the levels already set. Nothing is stored unless
    // both arguments pass.
    MRESULT Init(MInt32 algorithmId, MInt32 beautyMode) override {
        if (algorithmId != BEAUTYSHOT_IMAGE_ALGORITHM_ID)
            return Refuse(MERR_INVALID_PARAM, "Init", "algorithm id");
        if (beautyMode < 0) return Refuse(MERR_INVALID_PARAM, "Init", "beauty mode");
        mBeautyMode = beautyMode;
        mInitialised = true;
        return MOK;
    }

    // A second UnInit in a row is refused. Clearing the levels makes a later Init start from
    // neutral settings; the beauty mode is kept.
    MRESULT UnInit() override {
        if (!mInitialised) return Refuse(MERR_BAD_STATE, "UnInit", "not initialised");
        mInitialised = false;
        std::fill(std::begin(mLevels), std::end(mLevels), 0);
        mChinSet = false;
        return MOK;
    }

    // Clearing mChinSet matters as much as the zeros: a chin level of 0 with the flag still set
    // would mean the strongest shortening.
    MRESULT ResetFeatures() override {
        std::fill(std::begin(mLevels), std::end(mLevels), 0);
        mChinSet = false;
        return MOK;
    }

    MRESULT IsFeatureSupported(MInt32 key) override {
        return FeatureIndex(key) >= 0 ? MOK : MERR_UNSUPPORTED;
    }

    MRESULT SetFeatureLevel(MInt32 key, MInt32 level) override {
        if (!mInitialised) return Refuse(MERR_BAD_STATE, "SetFeatureLevel", "not initialised");
        int index = FeatureIndex(key);
        if (index < 0) return Refuse(MERR_UNSUPPORTED, "SetFeatureLevel", "unknown feature");
        if (level < 0 || level > 100)
            return Refuse(MERR_INVALID_PARAM, "SetFeatureLevel", "level outside 0..100");
        mLevels[index] = level;
        // The flag is set even for level 0, which is how a chosen 0 (0.0 in Levels) differs from
        // one never set (0.5).
        if (key == BEAUTY_FEATURE_CHIN) mChinSet = true;
        return MOK;
    }

    MInt32 GetBeautyMode() override { return mBeautyMode; }

    MRESULT Process(ASVL_OFFSCREEN* source, ASVL_OFFSCREEN* destination, BeautyShotFaces* facesIn,
                    BeautyShotFaces* facesOut, MInt32 rotation, MInt32 region) override {
        // The vectors in Retouch can throw when memory runs out; the guard turns that into a
        // result code, so no exception crosses the interface.
        return voalgo::Guarded(kTag, kCodes, "Process", [&] {
            return Retouch(source, destination, facesIn, facesOut, rotation, region);
        });
    }

private:
    ~BeautyShotImage() = default;

    // Scales the stored levels to 0..1, so 35 becomes 0.35. The lookup is unchecked because each
    // key used here is in kFeatureKeys.
    voalgo::BeautyLevels Levels() const {
        auto level = [&](MInt32 key) { return mLevels[FeatureIndex(key)] / 100.0f; };
        voalgo::BeautyLevels l;
        l.skinSmooth = level(BEAUTY_FEATURE_SKIN_SMOOTH);
        l.enlargeEye = level(BEAUTY_FEATURE_ENLARGE_EYE);
        l.slimFace = level(BEAUTY_FEATURE_SLIM_FACE);
        l.nose = level(BEAUTY_FEATURE_NOSE);
        // A chin never set stays as it is.
        l.chin = mChinSet ? level(BEAUTY_FEATURE_CHIN) : 0.5f;
        l.lips = level(BEAUTY_FEATURE_LIPS);
        l.hairline = level(BEAUTY_FEATURE_HAIRLINE);
        l.eyeBrowDye = level(BEAUTY_FEATURE_EYEBROW_DYE);
        return l;
    }

    MRESULT Retouch(ASVL_OFFSCREEN* source, ASVL_OFFSCREEN* destination, BeautyShotFaces* facesIn,
                    BeautyShotFaces* facesOut, MInt32 rotation, MInt32 region) {
        const char* call = "Process";
        if (!mInitialised) return Refuse(MERR_BAD_STATE, call, "not initialised");
        // All arguments are checked before the first write, so a refused call leaves the
        // destination and facesOut as they were.
        MRESULT result = CheckPicture(source);
        if (result != MOK) return Refuse(result, call, "source");
        result = CheckPicture(destination);
        if (result != MOK) return Refuse(result, call, "destination");
        if (source->width != destination->width || source->height != destination->height)
            return Refuse(MERR_UNSUPPORTED, call, "source and destination differ in size");
        if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
            return Refuse(MERR_INVALID_PARAM, call, "rotation");
        if (region < 0 || region > 2) return Refuse(MERR_INVALID_PARAM, call, "region");
        // The upper bound also keeps the loop below within the fixed face array.
        if (facesIn != nullptr && (facesIn->count < 0 || facesIn->count > BEAUTYSHOT_MAX_FACES))
            return Refuse(MERR_INVALID_PARAM, call, "face count");

        const int width = source->width;
        const int height = source->height;
        const bool wideTones = region == 2;
        voalgo::SkinPicture in = View(*source);
        voalgo::SkinPicture out = View(*destination);
        // The regions to retouch: the given faces within the picture, else the faces
        // found in its skin.
        std::vector<voalgo::SkinBox> boxes;
        // Null or a count of 0 leads to the search. A list whose faces all lie outside the picture
        // does not: nothing is retouched and the picture is just copied.
        if (facesIn != nullptr && facesIn->count > 0) {
            for (int i = 0; i < facesIn->count; ++i) {
                const auto& f = facesIn->face[i];
                // In a picture 1000 wide, a face from -40 to 300 becomes 0 to 300, while one from
                // 1200 to 1400 collapses to 1000 to 1000 and is dropped. Indices in boxes may
                // therefore differ from those in facesIn.
                voalgo::SkinBox box{std::clamp(f.left, 0, width), std::clamp(f.top, 0, height),
                                    std::clamp(f.right, 0, width), std::clamp(f.bottom, 0, height)};
                if (box.right > box.left && box.bottom > box.top) boxes.push_back(box);
            }
        } else if (!voalgo::FindFaces(in, width, height, wideTones, rotation, BEAUTYSHOT_MAX_FACES,
                                      &boxes)) {
            return Refuse(MERR_NO_MEMORY, call, "working memory");
        }

        // Features are read from the source before anything is written, so that a
        // picture retouched in place is retouched as a separate one. Every setting
        // works inside the face's box.
        const voalgo::BeautyLevels levels = Levels();
        // boxes, frames and features run in parallel: index i is the same face in all three.
        std::vector<voalgo::FaceFrame> frames;
        std::vector<voalgo::FaceFeatures> features(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            frames.emplace_back(boxes[i], rotation);
            if (!voalgo::LocateFeatures(in, frames[i], &features[i]))
                return Refuse(MERR_NO_MEMORY, call, "working memory");
        }

        // From here on the destination is written, so a failure in the loop below returns with the
        // picture copied and perhaps partly retouched.
        CopyPicture(*source, *destination);
        for (size_t i = 0; i < boxes.size(); ++i) {
            const voalgo::FaceFrame& frame = frames[i];
            // Smoothing takes both views; colouring and warping then work in place on the
            // destination. The warp must come last, because the features were located in the
            // unwarped face and the lips and brows are coloured at those positions.
            if (!voalgo::SmoothSkin(in, out, width, height, boxes[i], levels.skinSmooth, wideTones))
                return Refuse(MERR_NO_MEMORY, call, "working memory");
            voalgo::ColourLips(out, frame, features[i], levels.lips);
            voalgo::DyeBrows(out, frame, features[i], levels.eyeBrowDye);
            if (!voalgo::WarpFaceBox(out, frame, voalgo::ShapeWarp(features[i], levels), kThreads))
                return Refuse(MERR_NO_MEMORY, call, "working memory");
        }
        // Reached only on success. It reports the clamped boxes, including faces where some
        // features were not found. facesIn is no longer read by now, so one structure may serve as
        // both input and output.
        if (facesOut != nullptr) {
            memset(facesOut, 0, sizeof(*facesOut));
            for (const voalgo::SkinBox& box : boxes) {
                if (facesOut->count == BEAUTYSHOT_MAX_FACES) break;
                facesOut->face[facesOut->count++] = {box.left, box.top, box.right, box.bottom};
            }
        }
        return MOK;
    }

    bool mInitialised = false;
    MInt32 mBeautyMode = 0;
    MInt32 mLevels[kFeatureCount] = {};
    bool mChinSet = false;  // the chin's neutral level is 50, not the 0 of a level never set
};

}  // namespace

// Hands over an object that still needs Init and that the caller must end with Release. *object is
// written only on success.
MRESULT Create_BeautyShot_Image_Algorithm(MInt32 algorithmId, BeautyShot_Image_Algorithm** object) {
    const char* call = "Create_BeautyShot_Image_Algorithm";
    if (object == nullptr) return Refuse(MERR_INVALID_PARAM, call, "null object pointer");
    if (algorithmId != BEAUTYSHOT_IMAGE_ALGORITHM_ID)
        return Refuse(MERR_INVALID_PARAM, call, "algorithm id");
    BeautyShot_Image_Algorithm* created = new (std::nothrow) BeautyShotImage();
    if (created == nullptr) return Refuse(MERR_NO_MEMORY, call, "object");
    *object = created;
    return MOK;
}

// Faces, focus region and beauty settings: sensor-space rectangles of the main
// camera's entry mapped through the zoom crop into image pixels.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "BokehLog.h"
#include "dev_registry.h"
#include "nodeMetaData.h"

namespace voalgo2 {

namespace {

// GetMaxFaceRect compares only this many faces; one further down the list is not considered,
// however large it is.
constexpr int kMaxFaceCandidates = 10;
// GetFaceRect keeps the first faces in list order up to this limit, not the largest ones.
constexpr int kHdrMaxFaces = 8;

struct BeautyFeatureParam {
    const char* name;
    uint32_t key;
    uint32_t flags;  // bit 0: enabled
};

struct BeautyFeatureParams {
    uint32_t count;
    BeautyFeatureParam feature[8];
};
// GetbeautyFeatureInfo writes at most one pair per feature without checking the index, so this
// bound is what keeps it inside BeautyInfo.
static_assert(sizeof(BeautyFeatureParams::feature) / sizeof(BeautyFeatureParam) <= kBeautyInfoPairs,
              "every feature has a pair in BeautyInfo");

// Float to pixel: truncated toward zero, negatives and NaN to 0, saturated
// instead of overflowing.
uint32_t ToPixel(float value) {
    // Negated on purpose: every comparison with NaN is false, so value <= 0.0f would let NaN
    // through to the cast, where the result is undefined.
    if (!(value > 0.0f)) return 0;
    // The limit is 2^32, which a float holds exactly; UINT32_MAX itself would be rounded. Casting
    // a value this large or larger is undefined.
    if (value >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

// An entry is the main one when its own id equals the primary id it carries. The callers go on
// looping after a match, so if several entries match, the last one decides.
bool IsMainCamera(const BokehCameraMetadata& entry) {
    return entry.cameraId == entry.primaryCameraId;
}

// The status is dropped here: an empty array leads to an empty crop, which MapRectToInput refuses
// with -1, so the failure still surfaces there.
ChiRect ActiveArrayOrEmpty(NodeMetaData& accessor, camera_metadata* meta) {
    ChiRect active = {0, 0, 0, 0};
    accessor.GetActiveArraySizeMain(meta, &active);  // a missing record leaves it empty
    return active;
}

// Depends on GetZoomRatio leaving its output untouched on failure; a capture without the tag then
// counts as not zoomed.
float ZoomRatioOrOne(NodeMetaData& accessor, camera_metadata* meta) {
    float zoom = 1.0f;
    accessor.GetZoomRatio(meta, &zoom);
    return zoom;
}

// The part of the active array the user zoom shows, centred on the array's
// origin-based extent. A ratio below 1.0 (or not a number) counts as 1.0: the
// picture never shows more than the whole array.
ChiRect CropForZoom(ChiRect active, float zoom) {
    // Written as a negation so that NaN also ends up as 1.0.
    if (!(zoom >= 1.0f)) zoom = 1.0f;
    ChiRect crop;
    crop.width = ToPixel(static_cast<float>(active.width) / zoom);
    crop.height = ToPixel(static_cast<float>(active.height) / zoom);
    // Float rounding of very wide arrays must not push the crop past the array.
    if (crop.width > active.width) crop.width = active.width;
    if (crop.height > active.height) crop.height = active.height;
    // These unsigned differences would wrap without the clamps above. A 4000 x 3000 array at zoom
    // 2.0 gives a 2000 x 1500 crop at left 1000, top 750.
    crop.left = (active.width - crop.width) >> 1;
    crop.top = (active.height - crop.height) >> 1;
    return crop;
}

ChiRect ZoomCrop(NodeMetaData& accessor, camera_metadata* meta) {
    const ChiRect active = ActiveArrayOrEmpty(accessor, meta);
    return CropForZoom(active, ZoomRatioOrOne(accessor, meta));
}

uint32_t Unsigned(int32_t value) {
    return static_cast<uint32_t>(value);
}

// What both face operations read first: the rotation (a capture without it
// has no faces), the zoom crop and the bokeh record; failures are logged under
// the caller's position.
int32_t ReadFaceInputs(NodeMetaData& accessor, camera_metadata* meta, uint32_t* angle,
                       ChiRect* crop, InputMetadataBokeh* record, const DevSrcPos& at) {
    // The rotation is read first, so its absence ends the call before crop and record are filled;
    // callers may use those two only after status 0.
    int32_t status = accessor.GetRotateAngle(meta, angle);
    if (status != 0) {
        BOKEH_LOGE_AT(at, "GetMetadata err");
        return status;
    }
    *crop = ZoomCrop(accessor, meta);
    status = accessor.GetInputMetadataBokeh(meta, record);
    if (status != 0) BOKEH_LOGE_AT(at, "GetMetadata err");
    return status;
}

}  // namespace

// Returns 0 even when no entry is main, and then leaves activeArray as the caller set it.
// ActiveArrayOrEmpty presets zeros for that reason.
int32_t NodeMetaData::GetActiveArraySizeMain(camera_metadata* meta, ChiRect* activeArray) {
    if (activeArray == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    InputMetadataBokeh record;
    const int32_t status = GetInputMetadataBokeh(meta, &record);
    if (status != 0) {
        BOKEH_LOGE("GetMetadata err");
        return status;
    }
    for (const BokehCameraMetadata& entry : record.cameraMetadata) {
        if (IsMainCamera(entry)) *activeArray = entry.activeArray;
    }
    return 0;
}

// One scale, taken from the widths, serves both axes. Example: crop 2000 x 1500 at (1000, 750) and
// a 1000 x 500 image give scale 0.5, band 1000 and yoff 250. A rectangle of 201 x 300 at (1400,
// 1150) has x = 400 and y = 400, and becomes left 200, top (400 - 250) * 0.5 = 75, width 100,
// height 150.
int32_t NodeMetaData::MapRectToInput(ChiRect rect, ChiRect crop, int width, int height,
                                     __DevImage_Rect* out) {
    // Guards the divisions by crop.width and width below, and returns before out is touched, so
    // callers can preset a fallback rectangle.
    if (out == nullptr || rect.width == 0 || rect.height == 0 || crop.width == 0 ||
        crop.height == 0 || width <= 0 || height <= 0) {
        BOKEH_LOGE("arg err");
        return -1;
    }
    // The coordinates are unsigned, so a start left of or above the crop is set to 0 instead of
    // wrapping to a huge offset.
    const uint32_t x = rect.left > crop.left ? rect.left - crop.left : 0;
    const uint32_t y = rect.top > crop.top ? rect.top - crop.top : 0;
    const float scale = static_cast<float>(width) / static_cast<float>(crop.width);
    // The image shows a band of the crop, centred vertically, of the image's
    // aspect ratio. 64-bit so that large crops cannot overflow.
    const int64_t band = static_cast<int64_t>(crop.width) * height / width;
    int64_t yoff = (static_cast<int64_t>(crop.height) - band) / 2;
    // The band is taller than the crop when the image is relatively taller than the crop; no rows
    // are cut off then.
    if (yoff < 0) yoff = 0;

    out->left = static_cast<int32_t>(ToPixel(roundf(static_cast<float>(x) * scale)));
    // A start at or above the band's first row lands on image row 0.
    if (static_cast<float>(y) > static_cast<float>(yoff)) {
        const float dy = static_cast<float>(static_cast<int64_t>(y) - yoff);
        out->top = static_cast<int32_t>(ToPixel(roundf(dy * scale)));
    } else {
        out->top = 0;
    }
    // Sizes are truncated and then made even by clearing the lowest bit: 100.5 gives 100, 101 also
    // gives 100, and anything below 2 gives 0.
    out->width = static_cast<int32_t>(ToPixel(static_cast<float>(rect.width) * scale) & ~1u);
    out->height = static_cast<int32_t>(ToPixel(static_cast<float>(rect.height) * scale) & ~1u);
    return 0;
}

// Picks the face with the largest area after mapping. An all-zero face with status 0 means that
// the main entry had no usable face; if no entry is main, face keeps the caller's content.
int32_t NodeMetaData::GetMaxFaceRect(camera_metadata* meta, DevImageBuf* image, unsigned int,
                                     unsigned int, AlgoMultiCams::VoFaceRect* face) {
    if (image == nullptr || face == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    uint32_t angle = 0;
    ChiRect crop;
    InputMetadataBokeh record;
    const int32_t status = ReadFaceInputs(*this, meta, &angle, &crop, &record, DEV_HERE);
    if (status != 0) return status;
    const int width = static_cast<int>(image->width);
    const int height = static_cast<int>(image->height);
    for (const BokehCameraMetadata& entry : record.cameraMetadata) {
        if (!IsMainCamera(entry)) continue;
        memset(face, 0, sizeof(*face));
        uint64_t bestArea = 0;
        for (int j = 0; j < entry.faceBlock.faceCount && j < kMaxFaceCandidates; ++j) {
            __DevImage_Rect mapped = {0, 0, 0, 0};
            // The status can be ignored: a refused rectangle leaves mapped at zero, and an area of
            // 0 never beats bestArea.
            MapRectToInput(entry.faceBlock.faces[j], crop, width, height, &mapped);
            // ToPixel can yield values above INT32_MAX, which are negative in the signed fields;
            // going back to unsigned restores them, and the 64-bit product cannot overflow.
            const uint64_t area = uint64_t{Unsigned(mapped.width)} * Unsigned(mapped.height);
            if (area > bestArea) {  // ties keep the earlier face
                *face = AlgoMultiCams::VoFaceRect{mapped.left, mapped.top, mapped.width,
                                                  mapped.height, static_cast<int32_t>(angle)};
                bestArea = area;
            }
        }
    }
    return 0;
}

// Unlike GetMaxFaceRect, this hands over the faces in list order and as edges: left 200 with width
// 100 gives right 300, one past the last column.
int32_t NodeMetaData::GetFaceRect(camera_metadata* meta, DevImageBuf* image, unsigned int,
                                  unsigned int, _tag_VOAI_HDR_FACEINFO* faces) {
    if (image == nullptr || faces == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    uint32_t angle = 0;  // not used, but a capture without it has no face list
    ChiRect crop;
    InputMetadataBokeh record;
    const int32_t status = ReadFaceInputs(*this, meta, &angle, &crop, &record, DEV_HERE);
    if (status != 0) return status;
    const int width = static_cast<int>(image->width);
    const int height = static_cast<int>(image->height);
    for (const BokehCameraMetadata& entry : record.cameraMetadata) {
        if (!IsMainCamera(entry)) continue;
        // Clears the places past count too, and a face that fails to map stays an all-zero
        // rectangle.
        memset(faces, 0, sizeof(*faces));
        int32_t k = 0;
        for (int j = 0; j < entry.faceBlock.faceCount && j < kHdrMaxFaces; ++j) {
            __DevImage_Rect mapped = {0, 0, 0, 0};
            MapRectToInput(entry.faceBlock.faces[j], crop, width, height, &mapped);
            faces->face[k].left = mapped.left;
            faces->face[k].top = mapped.top;
            // Added as unsigned because a signed overflow would be undefined.
            faces->face[k].right =
                static_cast<int32_t>(Unsigned(mapped.left) + Unsigned(mapped.width));
            faces->face[k].bottom =
                static_cast<int32_t>(Unsigned(mapped.top) + Unsigned(mapped.height));
            ++k;  // a face that fails to map still takes its place
        }
        faces->count = k;
    }
    return 0;
}

// A mapping failure returns -1 with region untouched. Without a main entry the result is 0, and
// region is untouched as well.
int32_t NodeMetaData::GetfocusROI(camera_metadata* meta, DevImageBuf* image, unsigned int,
                                  unsigned int, __DevImage_Rect* region) {
    if (meta == nullptr || image == nullptr || region == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    InputMetadataBokeh record;
    memset(&record, 0, sizeof(record));
    const int32_t status = GetInputMetadataBokeh(meta, &record);
    if (status != 0) {
        BOKEH_LOGE("GetMetadata err");
        return status;
    }
    const float zoom = ZoomRatioOrOne(*this, meta);
    int32_t result = 0;
    for (const BokehCameraMetadata& entry : record.cameraMetadata) {
        if (!IsMainCamera(entry)) continue;
        const ChiFocusRegion& af = entry.afRegion;
        // The maxima are inclusive, hence the + 1: xMin 100 and xMax 199 make a width of 100.
        const ChiRect rect = {af.xMin, af.yMin, af.xMax - af.xMin + 1, af.yMax - af.yMin + 1};
        const ChiRect crop = CropForZoom(ActiveArrayOrEmpty(*this, meta), zoom);
        result = MapRectToInput(rect, crop, static_cast<int>(image->width),
                                static_cast<int>(image->height), region);
    }
    return result;
}

int32_t NodeMetaData::GetfocusTP(camera_metadata* meta, DevImageBuf* image, unsigned int a,
                                 unsigned int b, __DevImage_point* point) {
    if (meta == nullptr || image == nullptr || point == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    // Preset because GetfocusROI may leave the region unwritten; the centre then comes out as (0,
    // 0). The point is written whatever the status, so only the status reveals a failure.
    __DevImage_Rect region = {0, 0, 0, 0};
    const int32_t status = GetfocusROI(meta, image, a, b, &region);
    point->x = static_cast<int32_t>(Unsigned(region.left) + Unsigned(region.width) / 2);
    point->y = static_cast<int32_t>(Unsigned(region.top) + Unsigned(region.height) / 2);
    return status;
}

// The first tag that cannot be read ends the call with its status; the pairs found before it stay
// in info and are counted in *count.
int32_t NodeMetaData::GetbeautyFeatureInfo(camera_metadata* meta, BeautyInfo* info, int* count) {
    if (count == nullptr || info == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    // The leading count must match the number of rows, and the row order is the order of the pairs
    // handed out.
    const BeautyFeatureParams features = {8,
                                          {
                                              {"skinSmoothRatio", 0x02010B01, 1},
                                              {"enlargeEyeRatio", 0x02040201, 1},
                                              {"slimFaceRatio", 0x02041501, 1},
                                              {"noseRatio", 0x02040601, 1},
                                              {"chinRatio", 0x02041001, 1},
                                              {"lipsRatio", 0x02040C01, 1},
                                              {"hairlineRatio", 0x02040101, 1},
                                              {"eyeBrowDyeRatio", 0x02020001, 1},
                                          }};
    *count = 0;
    for (uint32_t i = 0; i < features.count; ++i) {
        const BeautyFeatureParam& feature = features.feature[i];
        // A disabled feature is skipped before its tag is read, so that tag may be absent.
        if ((feature.flags & 1) == 0) continue;
        char tagName[256];
        snprintf(tagName, sizeof(tagName), "talvex.beauty.%s", feature.name);
        void* data = nullptr;
        size_t bytes = 0;
        // Asking for at least four bytes keeps the memcpy below inside the value.
        const int32_t status = GetMetaDataOf(meta, tagName, 0, sizeof(int32_t), &data, &bytes);
        if (status != 0) {
            BOKEH_LOGE("GetMetadata err");
            return status;
        }
        int32_t value;
        // Copied rather than dereferenced, since data points into the metadata block and its
        // alignment for an int32_t is not assured.
        memcpy(&value, data, sizeof(value));
        // Zero settings leave no gap: if only slimFaceRatio and chinRatio are set, they take pairs
        // 0 and 1. Pairs from *count on are not written.
        if (value != 0) {
            info->featureKey[*count] = feature.key;
            info->featureValue[*count] = value;
            ++*count;
            BOKEH_LOGI("beauty Feature [%s] [%d]", feature.name, value);
        }
    }
    return 0;
}

}  // namespace voalgo2

// The face beauty library libarcsoft_beautyshot (with libmpbase).
//
// Create_BeautyShot_Image_Algorithm hands out an object; the caller initialises it,
// sets feature levels, processes one picture and releases it (UnInit, then Release).
// Process retouches the face regions: the faces of the face input when it lists
// any, else the faces it finds in the picture's skin. Inside each it locates the
// eyes, brows, nose, lips, jaw, chin and hairline from the picture's content, each
// with a confidence, and applies every feature at its level: skin smoothing, eyes
// enlarged, face slimmed, nose narrowed, chin lengthened or shortened (50 keeps
// it, as does a chin level never set), lips coloured, hairline lowered, brows
// darkened. A feature not found is left as it is.
//
// A face's box is the whole face as a face detector reports it: from a little
// above the hairline to a little below the chin, a little beyond the cheeks (a
// tenth or so of the face's size on each side; the faces the library finds are
// reported so). Every setting works inside the box and fades to nothing at its
// edge: nothing outside it changes. A feature close to the box's edge has less
// room to move and moves less; one the box cuts off is left as it is. The
// rotation (the clockwise turn that stands the picture upright) says which way
// each face looks up. Source and destination may be the same picture. Results
// are MRESULT codes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mpbase.h"

#define BEAUTYSHOT_API __attribute__((visibility("default")))

// The only algorithm this library provides.
#define BEAUTYSHOT_IMAGE_ALGORITHM_ID 11301

// Pixel formats of ASVL_OFFSCREEN::format.
#define ASVL_PAF_NV12 0x801
#define ASVL_PAF_NV21 0x802
#define ASVL_PAF_Y16 0x701

// One picture: the caller's planes, never owned; planes 0 and 1 are used.
struct ASVL_OFFSCREEN {
    uint32_t format;
    int32_t width;
    int32_t height;
    uint8_t* plane[4];
    int32_t pitch[4];  // bytes per line, per plane
};
static_assert(sizeof(ASVL_OFFSCREEN) == 64, "ASVL_OFFSCREEN layout");
static_assert(offsetof(ASVL_OFFSCREEN, width) == 4, "ASVL_OFFSCREEN layout");
static_assert(offsetof(ASVL_OFFSCREEN, height) == 8, "ASVL_OFFSCREEN layout");
static_assert(offsetof(ASVL_OFFSCREEN, plane) == 16, "ASVL_OFFSCREEN layout");
static_assert(offsetof(ASVL_OFFSCREEN, plane) + sizeof(uint8_t*) == 24, "ASVL_OFFSCREEN layout");
static_assert(offsetof(ASVL_OFFSCREEN, pitch) == 48, "ASVL_OFFSCREEN layout");

// Feature keys of SetFeatureLevel; levels are 0 to 100.
#define BEAUTY_FEATURE_SKIN_SMOOTH 0x02010B01
#define BEAUTY_FEATURE_ENLARGE_EYE 0x02040201
#define BEAUTY_FEATURE_SLIM_FACE 0x02041501
#define BEAUTY_FEATURE_NOSE 0x02040601
#define BEAUTY_FEATURE_CHIN 0x02041001
#define BEAUTY_FEATURE_LIPS 0x02040C01
#define BEAUTY_FEATURE_HAIRLINE 0x02040101
#define BEAUTY_FEATURE_EYEBROW_DYE 0x02020001

#define BEAUTYSHOT_MAX_FACES 12

// Faces in pixels of the picture: the face input of Process (count 0: find the
// faces yourself) and the face output (the boxes of the faces retouched).
struct BeautyShotFaces {
    int32_t count;
    struct {
        int32_t left;
        int32_t top;
        int32_t right;  // exclusive
        int32_t bottom;
    } face[BEAUTYSHOT_MAX_FACES];
    uint8_t reserved[8];
};
static_assert(sizeof(BeautyShotFaces) == 204, "BeautyShotFaces layout");

// The object's operations, in slot order.
class BeautyShot_Image_Algorithm {
public:
    virtual const char* GetVersion() = 0;                             // slot 0
    virtual MInt32 GetFeatureCount() = 0;                             // slot 1
    virtual MRESULT GetFeatureLevel(MInt32 key, MInt32* level) = 0;   // slot 2
    virtual MVoid Release() = 0;                                      // slot 3: frees the object
    virtual MRESULT Init(MInt32 algorithmId, MInt32 beautyMode) = 0;  // slot 4
    virtual MRESULT UnInit() = 0;                                     // slot 5
    virtual MRESULT ResetFeatures() = 0;                              // slot 6: all levels to 0
    virtual MRESULT IsFeatureSupported(MInt32 key) = 0;               // slot 7: MOK when it is
    virtual MRESULT SetFeatureLevel(MInt32 key, MInt32 level) = 0;    // slot 8
    virtual MInt32 GetBeautyMode() = 0;                               // slot 9
    // slot 10. rotation: 0, 90, 180 or 270; region: 0 other, 1 CN, 2 India.
    virtual MRESULT Process(ASVL_OFFSCREEN* source, ASVL_OFFSCREEN* destination,
                            BeautyShotFaces* facesIn, BeautyShotFaces* facesOut, MInt32 rotation,
                            MInt32 region) = 0;

protected:
    ~BeautyShot_Image_Algorithm() = default;  // released through Release()
};

// A new object for algorithmId (BEAUTYSHOT_IMAGE_ALGORITHM_ID) in *object.
BEAUTYSHOT_API MRESULT Create_BeautyShot_Image_Algorithm(MInt32 algorithmId,
                                                         BeautyShot_Image_Algorithm** object);

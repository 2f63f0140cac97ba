// Dotted names of the vendor tags a capture carries for the plugin.
#pragma once

namespace capture_metadata {
namespace tag {

// Gives callers constants for the vendor tag names, which find_camera_metadata_vendor_tag turns
// into ids. That lookup compares with strcmp, so each string must match its kVendorTags row
// exactly; a differing letter compiles but is not found. Types and counts are kept in that table,
// not here.
constexpr char kFNumberApplied[] = "talvex.bokeh.fNumberApplied";
constexpr char kMDMode[] = "talvex.bokeh.MDMode";
constexpr char kLighting[] = "talvex.portrait.lighting";
constexpr char kHdrEnabled[] = "talvex.bokeh.hdrEnabled";
constexpr char kAsdEnabled[] = "talvex.ai.asd.enabled";
constexpr char kSceneDetected[] = "talvex.ai.asd.sceneDetected";
constexpr char kLaserDist[] = "talvex.ai.misd.laserDist";
// The tag table fixes this value at 80 bytes, so a record of any other size is refused.
constexpr char kAecFrameControl[] = "org.quic.camera2.statsconfigs.AECFrameControl";
constexpr char kSuperNightEnabled[] = "talvex.bokeh.superNightEnabled";
constexpr char kSupernightMode[] = "talvex.kora.supernight.mode";
constexpr char kBeautyMode[] = "talvex.beauty.beautyMode";
constexpr char kThermalLevel[] = "talvex.thermal.thermalLevel";
constexpr char kUserZoomRatio[] = "talvex.snapshot.userZoomRatio";
constexpr char kFallback[] = "talvex.bokeh.fallback";
constexpr char kStylizationType[] = "com.talvex.sessionparams.stylizationType";
// Fixed at 3584 bytes in the tag table.
constexpr char kInputMetadataBokeh[] = "com.qti.chi.multicamerainputmetadata.InputMetadataBokeh";
constexpr char kSensorBpsGain[] = "com.qti.sensorbps.gain";

// Beauty settings, one 32-bit value each.
constexpr char kBeautySkinSmoothRatio[] = "talvex.beauty.skinSmoothRatio";
// These settings are TYPE_INT32 in the tag table, despite names that might suggest floats.
constexpr char kBeautyEnlargeEyeRatio[] = "talvex.beauty.enlargeEyeRatio";
constexpr char kBeautySlimFaceRatio[] = "talvex.beauty.slimFaceRatio";
constexpr char kBeautyNoseRatio[] = "talvex.beauty.noseRatio";
constexpr char kBeautyChinRatio[] = "talvex.beauty.chinRatio";
constexpr char kBeautyLipsRatio[] = "talvex.beauty.lipsRatio";
constexpr char kBeautyHairlineRatio[] = "talvex.beauty.hairlineRatio";
constexpr char kBeautyEyeBrowDyeRatio[] = "talvex.beauty.eyeBrowDyeRatio";

}  // namespace tag
}  // namespace capture_metadata

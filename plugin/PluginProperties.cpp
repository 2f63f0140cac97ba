/*
 * Reads the system properties into one constant record during static initialisation and hands out
 * a reference to it, so a later change of a property is not seen by the running process.
 */
#include "PluginProperties.h"

#include <cutils/properties.h>

namespace voalgo2 {
namespace {

PluginProperties ReadPluginProperties() {
    PluginProperties properties;
    properties.dump = property_get_int32("persist.vendor.camera.algoengine.tvxcapbokeh.dump", 0);
    properties.debugView = property_get_int32("persist.vendor.camera.voalgo.cb.debugview", 0);
    properties.drawRoi = property_get_int32("persist.vendor.camera.voalgo.cb.drawroi", 0);
    // The default is -1 because 0 is already a setting that forces lite mode.
    properties.liteMode = property_get_int32("persist.vendor.camera.voalgo.cb.LiteMode", -1);
    properties.isSingleCameraDepth =
        property_get_int32("persist.vendor.camera.voalgo.cb.isSingleCameraDepth", -1);
    return properties;
}

const PluginProperties gPluginProperties = ReadPluginProperties();

}  // namespace

const PluginProperties& GetPluginProperties() { return gPluginProperties; }

}  // namespace voalgo2

// Stages of the next build step: HDR, face beauty and the MD engine. Until
// they exist a request that needs one falls back to the first main image.
#include "BokehLog.h"
#include "VoDualCamBokehPlugin.h"

namespace voalgo2 {

int VoDualCamBokehPlugin::ProcessHdr(const ImageList&, DevImageBuf*, const MetadataList&) {
    BOKEH_LOGE("HDR stage not built");
    return -1;
}

int VoDualCamBokehPlugin::ProcessFacebeauty(DevImageBuf*, DevImageBuf*, const MetadataList&) {
    BOKEH_LOGE("face beauty stage not built");
    return -1;
}

int VoDualCamBokehPlugin::RunMDBlur(const ImageList&, const MetadataList&, DevImageBuf*,
                                    DevImageBuf*, DevImageBuf*, DevImageBuf*) {
    BOKEH_LOGE("MD bokeh engine not built");
    return -1;
}

}  // namespace voalgo2

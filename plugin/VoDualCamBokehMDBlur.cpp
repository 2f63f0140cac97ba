// The blur of MD mode: by the MD engine, created on the first MD-mode request
// and kept until destroy.
#include <new>

#include "BokehLog.h"
#include "VoDualCamBokehPlugin.h"
#include "VoMDBokeh.h"

namespace voalgo2 {

int VoDualCamBokehPlugin::RunMDBlur(const ImageList& mains, const MetadataList& metadata,
                                    DevImageBuf* inputMD, DevImageBuf* outputMain,
                                    DevImageBuf* outputDepth, DevImageBuf* source) {
    if (m_pVoMDBokeh == nullptr) {
        m_pVoMDBokeh = new (std::nothrow) VoMDBokeh();
        if (m_pVoMDBokeh == nullptr) {
            BOKEH_LOGE("malloc err");
            return -1;
        }
        m_pVoMDBokeh->MDinit();
    }
    DevImageBuf firstMain = mains[0];
    // The set-up's result is not examined: ProcessMDBokeh refuses without an instance.
    m_pVoMDBokeh->InitMDBokeh(&firstMain, metadata[0], m_MDMode, m_hotMode);
    DevImageBuf md = *inputMD;
    if (md.width == 0) {
        // Without an MD input the last main image stands in for it.
        if (mains.size() == 1) {
            BOKEH_LOGE("main inputNum=%d err", static_cast<int>(mains.size()));
        }
        md = mains.back();
    }
    return m_pVoMDBokeh->ProcessMDBokeh(outputMain, source, &md, outputDepth, metadata[0]);
}

}  // namespace voalgo2

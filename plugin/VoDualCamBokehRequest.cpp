// One capture request: inputs sorted by port and bound without copying
// pixels, the switches of the capture read, outputs bound, the stages run,
// the first main image copied to the output on any failure, the summary sent.
#include <stdio.h>
#include <string.h>

#include <voalgo2/PluginWraper.h>

#include "BokehLog.h"
#include "PluginPerfLockManager.h"
#include "PluginProperties.h"
#include "VoDualCamBokehPlugin.h"
#include "nodeMetaData.h"

namespace voalgo2 {
namespace {

constexpr unsigned int kRequestBoostMs = 3000;
// Forecast for the whole stage run, from depth set-up to blur, as opposed to the separate
// forecasts the HDR stage uses for its library calls.
constexpr unsigned long kRunForecastMs = 5500;
constexpr size_t kSummaryMax = 1024;
constexpr size_t kDumpTagMax = 128;

enum Port : uint32_t { kPortMain = 0, kPortAux = 1, kPortMD = 2 };

// Everything a request binds; records only point into the host's buffers,
// except the scratch depth image of a one-output request.
struct RequestImages {
    // mains and metadata grow together, so metadata[i] belongs to mains[i]. Nothing comparable is
    // kept for auxes.
    VoDualCamBokehPlugin::ImageList mains;
    VoDualCamBokehPlugin::ImageList auxes;
    VoDualCamBokehPlugin::MetadataList metadata;
    // A width of 0 means that no MD image arrived; RunMDBlur tests exactly that before it falls
    // back to the last main image.
    DevImageBuf inputMD;
    DevImageBuf outputMain;
    DevImageBuf outputAux;
    DevImageBuf outputDepth;
    // True when outputDepth owns memory allocated for this request. With three outputs the record
    // refers to the host's buffer, which must not be freed here.
    bool scratchDepth = false;
};

}  // namespace

// Logs and, if dumping is on, saves an input; the image itself is not altered. The index counts
// from 1 for main and aux images and is 0 for the MD image. A second main image at EV -6 gets the
// tag "bokeh_capture_inputMain_2_EV-6".
void VoDualCamBokehPlugin::FetchImage(DevImageBuf* image, camera_metadata* metadata,
                                      const char* name, int index, uint32_t frameNum) {
    int ev = 0;
    if (m_pNodeMetaData != nullptr) m_pNodeMetaData->GetExpValue(metadata, &ev);
    BOKEH_LOGI("get image %s EV=%d %dx%d,stride=%dx%d,fmt=%d", name, ev,
               static_cast<int>(image->width), static_cast<int>(image->height),
               static_cast<int>(image->stride[0]), static_cast<int>(image->sliceHeight[0]),
               static_cast<int>(image->format));
    if (GetPluginProperties().dump != 0) {
        char tag[kDumpTagMax];
        snprintf(tag, sizeof(tag), "bokeh_capture_%s_%d_EV%d", name, index, ev);
        Device->image->DumpImage(image, tag, frameNum, ".NV12");
    }
}

// Failures fall into two groups. Bad arguments, unmatched buffers and missing inputs return a
// non-zero code before any picture is written. Once the outputs are bound, a failing stage is
// covered by copying the first main image, and the function returns 0; the stage's code then shows
// up in the log and in the "ret" field of the summary.
int VoDualCamBokehPlugin::processRequest(ProcessRequestInfo* request) {
    if (request == nullptr) {
        BOKEH_LOGE("arg err");
        return -1;
    }
    if (request->inputBuffers.empty() || m_pNodeMetaData == nullptr) {
        BOKEH_LOGE("invalid param");
        return -1;
    }
    // A local object, so its lifetime spans all the return paths below.
    PluginPerfLockManager boost(kRequestBoostMs, PERF_LOCK_ALGO_NONE);
    NodeMetaData& meta = *m_pNodeMetaData;
    const PluginProperties& properties = GetPluginProperties();
    // The switches of the capture are taken from the first input buffer, whichever port it belongs
    // to.
    camera_metadata* requestMetadata = request->inputBuffers[0].pMetadata;

    // The switches are members and outlive a request. Each is reset before its getter runs, so
    // that a getter which writes nothing cannot leave the previous capture's value in force.
    m_superNightEnabled = 0;
    meta.GetSuperNightEnabled(requestMetadata, &m_superNightEnabled);
    m_MDMode = 0;
    meta.GetMDMode(requestMetadata, &m_MDMode);
    int thermalLevel = 0;
    meta.GetThermalLevel(requestMetadata, &thermalLevel);
    // A property of 0 or more overrides the thermal level and sets both modes alike: 0 turns both
    // off, 1 turns both on. A negative property leaves the choice to the thermal level: level 3
    // gives lite mode without hot mode, level 5 gives both.
    if (properties.liteMode >= 0) {
        m_liteMode = m_hotMode = properties.liteMode != 0 ? 1 : 0;
    } else {
        m_liteMode = thermalLevel >= 2 ? 1 : 0;
        m_hotMode = thermalLevel >= 5 ? 1 : 0;
    }
    BOKEH_LOGI("thermalLevel %d, LiteMode %d", thermalLevel, m_liteMode);
    m_bokeh2xFallback = 0;
    meta.GetFallbackStatus(requestMetadata, &m_bokeh2xFallback);
    BeautyInfo beauty;
    memset(&beauty, 0, sizeof(beauty));
    int beautyCount = 0;
    meta.GetbeautyFeatureInfo(requestMetadata, &beauty, &beautyCount);
    // The count alone decides whether the beauty stage runs; the record read beside it is not used
    // further here.
    m_beautyEnabled = beautyCount > 0 ? 1 : 0;

    RequestImages images;
    // The zero fill carries meaning: width 0 marks an absent MD image, and a null first plane
    // tells BindOutputs that the scratch allocation produced nothing.
    memset(&images.inputMD, 0, sizeof(images.inputMD));
    memset(&images.outputMain, 0, sizeof(images.outputMain));
    memset(&images.outputAux, 0, sizeof(images.outputAux));
    memset(&images.outputDepth, 0, sizeof(images.outputDepth));
    for (ImageParams& buffer : request->inputBuffers) {
        // Unknown ports are passed over before matching, so a buffer this plugin does not use
        // cannot fail the request.
        if (buffer.portId != kPortMain && buffer.portId != kPortAux && buffer.portId != kPortMD) {
            continue;
        }
        DevImageBuf image;
        memset(&image, 0, sizeof(image));
        const long match = Device->image->MatchToImage(&buffer, &image);
        if (match != 0) {
            BOKEH_LOGE("Match buffer err");
            // No output is bound at this point, so there is nothing to copy a fallback picture
            // into and the code goes straight to the host.
            return static_cast<int>(match);
        }
        if (buffer.portId == kPortMain) {
            images.mains.push_back(image);
            images.metadata.push_back(buffer.pMetadata);
            // The address of the last element is good until the next push_back, which may move the
            // vector's storage. FetchImage uses it at once, and it must not be kept.
            FetchImage(&images.mains.back(), buffer.pMetadata, "inputMain",
                       static_cast<int>(images.mains.size()), request->frameNum);
        } else if (buffer.portId == kPortAux) {
            images.auxes.push_back(image);
            FetchImage(&images.auxes.back(), buffer.pMetadata, "inputAux",
                       static_cast<int>(images.auxes.size()), request->frameNum);
        } else {
            // One slot only: if several buffers arrive on this port, the last one wins.
            images.inputMD = image;
            FetchImage(&images.inputMD, buffer.pMetadata, "inputMD", 0, request->frameNum);
        }
    }
    // The stages and the debug views index mains[0], auxes[0] and metadata[0] without checking
    // again; this test is what permits it.
    if (images.mains.empty() || images.auxes.empty()) {
        BOKEH_LOGE("invalid param");
        return -1;
    }

    m_hdrEnabled = 0;
    meta.GetHdrEnabled(requestMetadata, &m_hdrEnabled);
    // A single image cannot be merged, so the switch is cleared and the capture continues as an
    // ordinary portrait. It must happen before the stages run, because RunStages also uses the
    // switch to choose the picture to blur.
    if (m_hdrEnabled == 1 && images.mains.size() <= 1) {
        m_hdrEnabled = 0;
        BOKEH_LOGE("HDR is enabled, but main input num is %d",
                   static_cast<int>(images.mains.size()));
    }
    BOKEH_LOGI("hdrEnabled %d, BeautyEnabled %d superNightEnabled %d m_bokeh2xFallback %d",
               m_hdrEnabled, m_beautyEnabled, m_superNightEnabled, m_bokeh2xFallback);

    int status = BindOutputs(request, &images.outputMain, &images.outputAux, &images.outputDepth,
                             &images.scratchDepth);
    // A plain return leaks nothing: the scratch allocation is the last step of BindOutputs, and no
    // failure can follow it.
    if (status != 0) return status;
    // With one output, outputAux is the same buffer as outputMain. The copies and dumps of a
    // separate aux picture therefore depend on this flag.
    const bool threeOutputs = request->outputBuffers.size() == 3;

    long costTime = 0;
    bool stageFailed = false;
    // Values 1 to 3 replace the stages by a view of the inputs: the first aux image, the first
    // main image, or the main image with the aux image merged in. Status is still 0 from
    // BindOutputs, so overlay, dumps and summary follow as after a successful run, with a cost
    // time of 0.
    const int debugView = properties.debugView;
    if (debugView == 1) {
        Device->image->Copy(&images.outputMain, &images.auxes[0]);
    } else if (debugView == 2) {
        Device->image->Copy(&images.outputMain, &images.mains[0]);
    } else if (debugView == 3) {
        Device->image->Copy(&images.outputMain, &images.mains[0]);
        Device->image->Merge(&images.outputMain, &images.auxes[0], 2);
    } else {
        status = RunStages(images.mains, images.auxes, images.metadata, &images.inputMD,
                           &images.outputMain, &images.outputAux, &images.outputDepth, threeOutputs,
                           request->frameNum, &costTime);
        stageFailed = status != 0;
    }

    // Freeing before the dumps is fine, as the depth dump is made for three outputs only and the
    // scratch image exists for one.
    if (images.scratchDepth) Device->image->Free(&images.outputDepth);

    // The overlay is drawn before the dump, so a dumped main output shows the regions as well.
    // After a failed stage both are skipped, and the copy of the first main image goes out
    // unmarked.
    if (!stageFailed) {
        if (properties.drawRoi != 0)
            DrawRegions(&images.mains[0], images.metadata[0], &images.outputMain);
        if (properties.dump != 0) {
            Device->image->DumpImage(&images.outputMain, "bokeh_capture_outputMain",
                                     request->frameNum, ".NV12");
            if (threeOutputs) {
                Device->image->DumpImage(&images.outputAux, "bokeh_capture_outputAux",
                                         request->frameNum, ".NV12");
                Device->image->DumpImage(&images.outputDepth, "bokeh_capture_outputDepth",
                                         request->frameNum, ".Y16");
            }
        }
    }
    if (status != 0) {
        BOKEH_LOGE("ProcessBuffer MEMCOPY =%d", status);
        Device->image->Copy(&images.outputMain, &images.mains[0]);
    }

    if (m_nodeInterface.resultCallback != nullptr) {
        // The MD engine is set up with m_hotMode, not m_liteMode, so in MD mode the summary
        // reports that value. Overwriting the member has no lasting effect, since the next request
        // works it out again.
        if (m_MDMode != 0) m_liteMode = m_hotMode;
        char summary[kSummaryMax];
        memset(summary, 0, sizeof(summary));
        // snprintf cuts the text at the buffer's size and always terminates it. The count is the
        // one before this request, so the first capture reports processCount 0.
        snprintf(summary, sizeof(summary),
                 "voDualBokeh:{processCount:%d blurLevel:%d beautyEnabled:%d hdrEnabled:%d "
                 "seBokeh:%d liteMode:%d mdMode:%d fallback:%d costTime:%d ret:%d}",
                 m_processCount, m_blurLevel, m_beautyEnabled, m_hdrEnabled, m_superNightEnabled,
                 m_liteMode, m_MDMode, m_bokeh2xFallback, static_cast<int>(costTime), status);
        m_nodeInterface.resultCallback(m_nodeInterface.owner, request->frameNum, request->timeStamp,
                                       summary);
    }
    // Captures that fell back to the main image are counted too; requests that returned early are
    // not.
    m_processCount++;
    return 0;
}

// Three outputs are taken as main, aux and depth in that order. One output serves as both main and
// aux, with a scratch image for depth. With any other number above zero, just the main image is
// bound and the other two records stay zeroed.
int VoDualCamBokehPlugin::BindOutputs(ProcessRequestInfo* request, DevImageBuf* outputMain,
                                      DevImageBuf* outputAux, DevImageBuf* outputDepth,
                                      bool* scratchDepth) {
    std::vector<ImageParams>& outputs = request->outputBuffers;
    if (outputs.empty()) {
        BOKEH_LOGE("Match buffer err");
        return -1;
    }
    long status = Device->image->MatchToImage(&outputs[0], outputMain);
    if (status != 0) {
        BOKEH_LOGE("Match buffer err");
        return static_cast<int>(status);
    }
    LogOutput("main", *outputMain);
    if (outputs.size() == 3) {
        // The bitwise OR makes both matches run and keeps a failure of either. If both fail, the
        // codes blend, for example 1 and 2 into 3, so the value is good for a zero test but need
        // not be a code that a match returned.
        status = Device->image->MatchToImage(&outputs[1], outputAux) |
                 Device->image->MatchToImage(&outputs[2], outputDepth);
        if (status != 0) {
            BOKEH_LOGE("Match buffer err");
            return static_cast<int>(status);
        }
        LogOutput("aux", *outputAux);
        LogOutput("depth", *outputDepth);
    } else if (outputs.size() == 1) {
        // The same host buffer is matched a second time, so outputAux and outputMain share their
        // pixels. The HDR and beauty stages then write their picture where the blur will later put
        // its result.
        status = Device->image->MatchToImage(&outputs[0], outputAux);
        if (status != 0) {
            BOKEH_LOGE("Match buffer err");
            return static_cast<int>(status);
        }
        Device->image->Alloc(outputDepth, outputs[0].width, outputs[0].planeStride,
                             outputs[0].height, outputs[0].sliceHeight, 0,
                             static_cast<DevImage_Format>(outputs[0].format),
                             DEV_TRACE("outputDepth"));
        // The result is not examined: a failed allocation leaves an empty record,
        // which the depth stage refuses; only a block that exists is released.
        *scratchDepth = outputDepth->plane[0] != nullptr;
    }
    return 0;
}

void VoDualCamBokehPlugin::LogOutput(const char* which, const DevImageBuf& image) {
    BOKEH_LOGI("output %s width: %d, height: %d, stride: %d, scanline: %d, format: %d", which,
               static_cast<int>(image.width), static_cast<int>(image.height),
               static_cast<int>(image.stride[0]), static_cast<int>(image.sliceHeight[0]),
               static_cast<int>(image.format));
}

// Depth comes first and is computed from the captured images, not from the HDR or beauty picture.
// InitDepth also has to precede the HDR stage, which reads m_pCurMetadata. The first failing stage
// ends the run, and processRequest then supplies the fallback picture.
int VoDualCamBokehPlugin::RunStages(const ImageList& mains, const ImageList& auxes,
                                    const MetadataList& metadata, DevImageBuf* inputMD,
                                    DevImageBuf* outputMain, DevImageBuf* outputAux,
                                    DevImageBuf* outputDepth, bool threeOutputs, uint32_t frameNum,
                                    long* costTime) {
    Device->detector->Begin(m_detectorRun, DEV_DETECTOR_CALLER, "BokehPlugin", kRunForecastMs);
    int status = InitDepth(mains, auxes, outputMain, outputAux, outputDepth, metadata);
    if (status != 0) {
        BOKEH_LOGE("InitBokeh err %d", status);
        return status;
    }
    int depthSize = 0;
    // ProcessDepth takes a writable record while the list is const. The copy duplicates the
    // record, not the pixels.
    DevImageBuf firstAux = auxes[0];
    status = ProcessDepth(mains, &firstAux, outputDepth, &depthSize);
    if (status != 0) {
        BOKEH_LOGE("Bokeh ProcessDepth failed=%d", status);
        return status;
    }
    status = RunHdrAndBeauty(mains, metadata, outputAux, frameNum);
    if (status != 0) return status;

    DevImageBuf firstMain = mains[0];
    // If HDR or beauty ran, its picture lies in outputAux and is the one to blur; otherwise the
    // blur reads the first main image directly.
    DevImageBuf* source = (m_beautyEnabled == 1 || m_hdrEnabled == 1) ? outputAux : &firstMain;
    status = RunBlur(mains, auxes, metadata, inputMD, outputMain, outputAux, outputDepth, source,
                     depthSize);
    // Hands the host an unblurred picture in the aux output when neither HDR nor beauty has
    // written one. It precedes the status check, so it happens even if the blur failed. With a
    // single output it must not run, because the copy would land on the blurred result.
    if (m_beautyEnabled != 1 && m_hdrEnabled != 1 && threeOutputs) {
        Device->image->Copy(outputAux, &firstMain);
    }
    if (status != 0) {
        BOKEH_LOGE("LibProcess err %d", status);
        return status;
    }
    *costTime = Device->detector->End(m_detectorRun);
    return 0;
}

int VoDualCamBokehPlugin::RunHdrAndBeauty(const ImageList& mains, const MetadataList& metadata,
                                          DevImageBuf* outputAux, uint32_t frameNum) {
    if (m_hdrEnabled == 1) {
        Device->mutex->Lock(m_mutexHdr_Id);
        const int status = ProcessHdr(mains, outputAux, metadata);
        // Unlocking comes before the status check, so that the error return cannot leave the lock
        // held and block other plugin objects. The beauty stage below follows the same order.
        Device->mutex->Unlock(m_mutexHdr_Id);
        if (status != 0) {
            BOKEH_LOGE("Bokeh ProcessHdr failed=%d", status);
            return status;
        }
    }
    if (m_beautyEnabled == 1) {
        const bool dump = GetPluginProperties().dump != 0;
        Device->mutex->Lock(m_mutexFacebeauty_Id);
        int status;
        if (m_hdrEnabled == 1) {
            // In place on the HDR picture.
            if (dump) {
                Device->image->DumpImage(outputAux, "bokeh_beautycapture_intputAux", frameNum,
                                         ".NV12");
            }
            status = ProcessFacebeauty(outputAux, outputAux, metadata);
        } else {
            DevImageBuf firstMain = mains[0];
            if (dump) {
                Device->image->DumpImage(&firstMain, "bokeh_beautycapture_intputMain", frameNum,
                                         ".NV12");
            }
            // Without HDR the beauty stage reads the captured image and writes to outputAux, so
            // the host's input keeps its pixels as the source for a later fallback.
            status = ProcessFacebeauty(&firstMain, outputAux, metadata);
        }
        Device->mutex->Unlock(m_mutexFacebeauty_Id);
        if (status != 0) {
            BOKEH_LOGE("Bokeh ProcessFacebeauty failed=%d", status);
            return status;
        }
    }
    return 0;
}

int VoDualCamBokehPlugin::RunBlur(const ImageList& mains, const ImageList& auxes,
                                  const MetadataList& metadata, DevImageBuf* inputMD,
                                  DevImageBuf* outputMain, DevImageBuf* outputAux,
                                  DevImageBuf* outputDepth, DevImageBuf* source, int depthSize) {
    // Mode 0 takes the capture bokeh library, any other value the MD engine. The MD path receives
    // neither the aux images nor depthSize.
    if (m_MDMode == 0) {
        // The set-up's result is not examined: ProcessBokeh refuses without an instance.
        InitBokeh(mains, auxes, outputMain, outputAux, outputDepth, metadata);
        return ProcessBokeh(outputMain, source, outputDepth, depthSize);
    }
    return RunMDBlur(mains, metadata, inputMD, outputMain, outputDepth, source);
}

// Debug overlay of the focus point, focus area and face. Its reads do not
// decide the fallback: a capture without a focus region keeps its portrait.
void VoDualCamBokehPlugin::DrawRegions(DevImageBuf* firstMain, camera_metadata* metadata,
                                       DevImageBuf* outputMain) {
    // Dereferenced without a test because processRequest has already refused requests that lack
    // the metadata reader.
    NodeMetaData& meta = *m_pNodeMetaData;
    InputMetadataBokeh bokehRecord;
    memset(&bokehRecord, 0, sizeof(bokehRecord));
    // The request's own metadata: in a debug view no stage has set m_pCurMetadata,
    // which may still point into a previous request's buffers.
    meta.GetInputMetadataBokeh(metadata, &bokehRecord);
    __DevImage_Rect focusArea = {0, 0, 0, 0};
    meta.GetfocusROI(metadata, firstMain, bokehRecord.fovConfig, bokehRecord.generateModelConfig,
                     &focusArea);
    __DevImage_point focusPoint = {0, 0};
    meta.GetfocusTP(metadata, firstMain, bokehRecord.fovConfig, bokehRecord.generateModelConfig,
                    &focusPoint);
    AlgoMultiCams::VoFaceRect face;
    memset(&face, 0, sizeof(face));
    meta.GetMaxFaceRect(metadata, firstMain, bokehRecord.fovConfig, bokehRecord.generateModelConfig,
                        &face);
    // DrawRect expects the general rectangle type, so the face's left, top, width and height are
    // carried over in that order.
    const __DevImage_Rect faceRect = {face.left, face.top, face.width, face.height};
    Device->image->DrawPoint(outputMain, focusPoint, 10, 0);
    Device->image->DrawRect(outputMain, focusArea, 5, 5);
    Device->image->DrawRect(outputMain, faceRect, 2, 50);
}

}  // namespace voalgo2

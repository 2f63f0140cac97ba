#include "Calibration.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#include <VoalgoCaptureDepth.h>

#include "HostError.h"
#include "OutputFolder.h"

namespace capbokeh {

const char kCalibrationDevicePath[] = "/data/vendor/camera/com.talvex.dcal.wu.data";

uint32_t Crc32(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> CalibrationBlob(const StereoRig& rig) {
    VoDepthCalibration calibration;
    memset(&calibration, 0, sizeof(calibration));
    calibration.magic = VOALGO_CALIB_MAGIC;
    calibration.version = VOALGO_CALIB_VERSION;
    calibration.size = VOALGO_CALIB_SIZE;
    calibration.calibWidth = rig.main.width;
    calibration.calibHeight = rig.main.height;
    calibration.baselineMm = float(rig.baselineMm);
    calibration.focalLengthPx = float(rig.mainFocalPx);
    // Both cameras see the same field, centred: at infinity aux column 0 is main column 0.
    calibration.auxOffsetX = 0.0f;
    calibration.auxOffsetY = 0.0f;
    calibration.auxScale =
        float((rig.mainFocalPx / rig.main.width) / (rig.auxFocalPx / rig.aux.width));
    std::vector<uint8_t> blob(sizeof(calibration));
    memcpy(blob.data(), &calibration, sizeof(calibration));
    const uint32_t crc = Crc32(blob.data(), offsetof(VoDepthCalibration, crc32));
    memcpy(blob.data() + offsetof(VoDepthCalibration, crc32), &crc, sizeof(crc));
    return blob;
}

void WriteCalibration(const std::string& sysroot, const StereoRig& rig) {
    std::filesystem::path path = std::filesystem::path(sysroot + kCalibrationDevicePath);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::vector<uint8_t> blob = CalibrationBlob(rig);
    WriteAtomically(path.string(), [&](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
        out.flush();
        if (!out) throw HostError("cannot write " + temporary + ": " + strerror(errno));
    });
}

}  // namespace capbokeh

/*
 * Turns the description of a two-camera rig into calibration values, packs them into a fixed-size
 * blob and stores it under a sysroot. Each step calls the one before: writing builds the blob, and
 * the blob is built from the derived values. Measurements the rig leaves out are replaced by
 * defaults on the way, so an empty rig still gives a full calibration.
 */
#include "Calibration.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#include "HostError.h"
#include "OutputFolder.h"

namespace capbokeh {

const char kCalibrationDevicePath[] = "/data/vendor/camera/com.talvex.dcal.wu.data";

voalgo::CalibrationValues RigCalibration(const RigDescription& rig, Size main, Size aux) {
    voalgo::CalibrationValues values;
    values.calibWidth = main.width;
    values.calibHeight = main.height;
    const double focal = rig.focalPx.value_or(0.8 * main.width);
    // Without its own focal length the aux is given main's field of view: main 4000 and aux 1600
    // wide give 3200 and 1280.
    const double auxFocal = rig.auxFocalPx.value_or(focal * aux.width / main.width);
    values.baselineMm = float(rig.baselineMm.value_or(values.baselineMm));
    values.focalLengthPx = float(focal);
    // Main pixels per aux pixel; the optical axes meet at the pictures' centres, the
    // aux image sits verticalOffsetPx lower.
    const double k = focal / auxFocal;
    values.auxScale = float(k * aux.width / main.width);
    // Pixel centres run from 0 to width - 1, hence the halves of width - 1. With widths 4000 and
    // 1600 and k 2.5 the offset is 1999.5 - 1998.75 = 0.75.
    values.auxOffsetX = float((main.width - 1) / 2.0 - k * (aux.width - 1) / 2.0);
    values.auxOffsetY = float((main.height - 1) / 2.0 - k * (aux.height - 1) / 2.0 +
                              rig.verticalOffsetPx.value_or(0));
    values.auxRollDeg = float(rig.rollDeg.value_or(0));
    values.nearestMm = float(rig.nearestMm.value_or(0));
    values.auxExposureRatio = float(rig.auxExposureRatio.value_or(1));
    values.auxGainR = float(rig.auxGainR.value_or(1));
    values.auxGainB = float(rig.auxGainB.value_or(1));
    values.mainVignetting = float(rig.mainVignetting.value_or(1));
    values.auxVignetting = float(rig.auxVignetting.value_or(1));
    values.noiseSigmaIso100 = float(rig.noiseSigmaIso100.value_or(0));
    return values;
}

std::array<uint8_t, VOALGO_CALIB_SIZE> CalibrationBlob(const RigDescription& rig, Size main,
                                                       Size aux) {
    return voalgo::BuildCalibration(RigCalibration(rig, main, aux));
}

void WriteCalibration(const std::string& sysroot, const RigDescription& rig, Size main, Size aux) {
    // Joined as strings because the device path is absolute: path's operator/ would drop the
    // sysroot.
    std::filesystem::path path = std::filesystem::path(sysroot + kCalibrationDevicePath);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const auto blob = CalibrationBlob(rig, main, aux);
    WriteAtomically(path.string(), [&](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
        // Flushed before the test, since buffered bytes could otherwise fail in the destructor,
        // which reports nothing.
        out.flush();
        if (!out) throw HostError("cannot write " + temporary + ": " + strerror(errno));
    });
}

}  // namespace capbokeh

// Writes a dual-camera calibration blob:
//   make_calibration OUT [calibWidth calibHeight baselineMm focalPx offsetX offsetY scale]
#include <stdio.h>
#include <stdlib.h>

#include "calibration_blob.h"

int main(int argc, char** argv) {
    // Either OUT alone or OUT with all seven values; a partial list is refused so that no value
    // lands in the wrong field.
    if (argc != 2 && argc != 9) {
        fprintf(stderr,
                "usage: %s OUT [calibWidth calibHeight baselineMm focalPx offsetX offsetY "
                "scale]\n",
                argv[0]);
        return 2;
    }
    // With OUT alone the blob is built from these values just as the struct constructs them.
    voalgo::CalibrationValues values;
    if (argc == 9) {
        values.calibWidth = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
        values.calibHeight = static_cast<uint32_t>(strtoul(argv[3], nullptr, 10));
        values.baselineMm = strtof(argv[4], nullptr);
        values.focalLengthPx = strtof(argv[5], nullptr);
        values.auxOffsetX = strtof(argv[6], nullptr);
        values.auxOffsetY = strtof(argv[7], nullptr);
        values.auxScale = strtof(argv[8], nullptr);
    }
    auto blob = voalgo::BuildCalibration(values);
    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    // The result is kept rather than acted on at once, so that the file is closed in either case.
    // Buffered bytes may reach the disk only in fclose, so its failure counts as a failed write
    // too.
    bool written = fwrite(blob.data(), 1, blob.size(), out) == blob.size();
    if (fclose(out) != 0 || !written) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}

// Writes an MD calibration file: make_md_calibration OUT LENS MD_SHARE RADIUS_SCALE
#include <stdio.h>
#include <stdlib.h>

#include "calibration_blob.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s OUT LENS MD_SHARE RADIUS_SCALE\n", argv[0]);
        return 2;
    }
    // The lens is passed on as text; only the two numbers after it are parsed.
    VoMdCalibration calib =
        voalgo::BuildMdCalibration(argv[2], strtof(argv[3], nullptr), strtof(argv[4], nullptr));
    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    // The struct goes out byte for byte, so the file has the layout and byte order of the machine
    // that runs the tool.
    bool written = fwrite(&calib, 1, sizeof(calib), out) == sizeof(calib);
    if (fclose(out) != 0 || !written) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}

// capture.json from any bytes: a description is read, or refused with a
// HostError that names the file; nothing else may escape. What is read
// writes out and reads back the same.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "CaptureDescription.h"
#include "HostError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    capbokeh::CaptureDescription capture;
    try {
        capture = capbokeh::ParseCapture(text, "fuzz.json");
    } catch (const capbokeh::HostError& error) {
        if (std::string(error.what()).rfind("fuzz.json: ", 0) != 0) abort();  // unnamed file
        return 0;
    }
    const std::string written = capbokeh::CaptureToJson(capture);
    const capbokeh::CaptureDescription again = capbokeh::ParseCapture(written, "written.json");
    if (capbokeh::CaptureToJson(again) != written) abort();
    return 0;
}

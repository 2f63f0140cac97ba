// What the fuzz targets share: quiet logs, a metadata block built from fuzzed
// values, and every read the plugin makes of a block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <capture_metadata/MetadataBlock.h>

#include "nodeMetaData.h"

namespace capbokeh_fuzz {

// Log lines go nowhere; the offline log is emptied, so that a long run keeps
// its memory. Call once per input: one input in sixteen formats its lines
// (error level), the others filter them, which keeps the run fast.
void QuietLogs(const uint8_t* data, size_t size);

// A block of the tags a capture carries, each present or not, with fuzzed
// values (the records' bytes included): always well formed.
capture_metadata::MetadataBlock FuzzedBlock(FuzzedDataProvider& input);

// Every getter of the accessor on meta, for an image of width x height.
void ReadEverything(voalgo2::NodeMetaData& accessor, camera_metadata* meta, uint32_t width,
                    uint32_t height);

}  // namespace capbokeh_fuzz

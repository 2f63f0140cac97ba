// Camera metadata blocks from any bytes, as a host receives them: validated
// first; a block that passes is read by every getter of the plugin's
// accessor, edited entry by entry and must still pass afterwards. The
// second half of the inputs builds a block from fuzzed values instead.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <system/camera_metadata.h>

#include "fuzz_support.h"

namespace {

voalgo2::NodeMetaData& Accessor() {
    static voalgo2::NodeMetaData* accessor = [] {
        auto* made = new voalgo2::NodeMetaData();
        made->Init(0, 0);
        return made;
    }();
    return *accessor;
}

void MustStayValid(const camera_metadata_t* block, size_t size) {
    if (validate_camera_metadata_structure(block, &size) != CAMERA_METADATA_OK) abort();
}

// Updates and deletes on a block that passed; each leaves it passing.
void Edit(camera_metadata_t* block, size_t size, FuzzedDataProvider& input) {
    for (int step = 0; step < 4 && input.remaining_bytes() > 0; step++) {
        const size_t entries = get_camera_metadata_entry_count(block);
        if (entries == 0) return;
        const size_t index = input.ConsumeIntegralInRange<size_t>(0, entries);  // one past too
        if (input.ConsumeBool()) {
            const size_t count = input.ConsumeIntegralInRange<size_t>(0, 64);
            std::vector<uint8_t> value = input.ConsumeBytes<uint8_t>(count * 8);
            value.resize(count * 8);
            update_camera_metadata_entry(block, index, value.data(), count, nullptr);
        } else {
            delete_camera_metadata_entry(block, index);
        }
        MustStayValid(block, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    capbokeh_fuzz::QuietLogs(data, size);
    if (size < 1) return 0;
    if (data[0] & 1) {
        FuzzedDataProvider input(data + 1, size - 1);
        capture_metadata::MetadataBlock block = capbokeh_fuzz::FuzzedBlock(input);
        MustStayValid(block.get(), get_camera_metadata_size(block.get()));
        capbokeh_fuzz::ReadEverything(Accessor(), block.get(), 64 + data[0], 48 + data[0]);
        return 0;
    }
    // The block's bytes in aligned memory of exactly their size.
    const size_t blockSize = size - 1;
    std::vector<uint64_t> storage((blockSize + 7) / 8 + 1);
    memcpy(storage.data(), data + 1, blockSize);
    auto* block = reinterpret_cast<camera_metadata_t*>(storage.data());
    if (validate_camera_metadata_structure(block, &blockSize) != CAMERA_METADATA_OK) return 0;
    capbokeh_fuzz::ReadEverything(Accessor(), block, 640, 480);
    camera_metadata_t* copy = clone_camera_metadata(block);
    if (copy == nullptr) abort();
    MustStayValid(copy, get_camera_metadata_size(copy));
    free_camera_metadata(copy);
    FuzzedDataProvider edits(data, size);
    Edit(block, blockSize, edits);
    return 0;
}

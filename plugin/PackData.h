// Calibration files read whole into a memory-pool block, as the plugin and the
// MD engine keep them.
#pragma once

namespace voalgo2 {

// Reads the file at path (cut to 127 characters) into a pool block named
// blockName; 0 with *data and *size set, -2 for a missing out-pointer, -1 when
// the file is missing, empty or cannot be read (nothing is handed out then).
int GetPackData(const char* path, const char* blockName, void** data, unsigned long* size);

// Returns the block to the pool and clears the slot; always 0.
int FreePackData(void** data);

}  // namespace voalgo2

// CRC-32 (IEEE 802.3, reflected, as zlib's crc32) of a byte run.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace voalgo {

uint32_t Crc32(const void* data, size_t size);

}  // namespace voalgo

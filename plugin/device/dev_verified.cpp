/*
 * Computes two checksums with one table lookup per input byte. Each 256-entry table holds the
 * outcome of eight bit steps for every byte value, so the checksum loops need no inner bit loop.
 * The finished functions are handed out through the m_dev_verified table.
 */
#include "dev_verified.h"

#include <stdint.h>

namespace {

struct Crc16Table {
    uint16_t entry[256];
};

constexpr Crc16Table MakeCrc16Table() {
    Crc16Table table{};
    for (unsigned int i = 0; i < 256; i++) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; bit++) {
            // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth step
            // drops the top bit and leaves 0x1021.
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table.entry[i] = crc;
    }
    return table;
}

struct Crc32Table {
    uint32_t entry[256];
};

constexpr Crc32Table MakeCrc32Table() {
    Crc32Table table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i;
        // Bits leave at the low end here, so entry 128 shifts down to 1 in seven steps and becomes
        // 0xEDB88320 in the eighth.
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table.entry[i] = crc;
    }
    return table;
}

constexpr Crc16Table kCrc16 = MakeCrc16Table();
Crc32Table gCrc32 = MakeCrc32Table();

}  // namespace

unsigned short DevVerified_Crc16(unsigned char* data, unsigned int length, unsigned short seed) {
    uint16_t crc = seed;
    for (unsigned int i = 0; i < length; i++) {
        crc = static_cast<uint16_t>(kCrc16.entry[(data[i] ^ (crc >> 8)) & 0xFF] ^
                                    ((crc << 8) & 0xFFFF));
    }
    return crc;
}

unsigned int DevVerified_Crc32(unsigned char* data, unsigned int length, unsigned int seed) {
    // Undoing the final inversion lets an earlier result be passed as the seed to continue over
    // the next block; seed 0 starts from 0xFFFFFFFF, and length 0 returns the seed.
    uint32_t crc = ~seed;
    for (unsigned int i = 0; i < length; i++) crc = gCrc32.entry[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

const __DEV_VERIFIED m_dev_verified = {DevVerified_Crc16, DevVerified_Crc32};

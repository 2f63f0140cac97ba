// CRC-16 (polynomial 0x1021, MSB first) and reflected CRC-32.
#pragma once

#include "dev_settings.h"

// The result is the raw register with no final inversion, so it can seed the call for the next
// block.
DEV_API unsigned short DevVerified_Crc16(unsigned char* data, unsigned int length,
                                         unsigned short seed);
// Pass 0 to begin and the previous result to continue; the inversions are handled inside.
DEV_API unsigned int DevVerified_Crc32(unsigned char* data, unsigned int length,
                                       unsigned int seed);

struct __DEV_VERIFIED {
    unsigned short (*Crc16)(unsigned char*, unsigned int, unsigned short);
    unsigned int (*Crc32)(unsigned char*, unsigned int, unsigned int);
};

extern DEV_API const __DEV_VERIFIED m_dev_verified;

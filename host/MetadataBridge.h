// The EXIF and XMP work of libexiv2 behind a C interface. libexiv2 is built for
// GCC's standard library; a build against another one (libc++) compiles this file
// alone for GCC's, so no C++ library type may cross this interface.
#pragma once

#include <stddef.h>

extern "C" {

struct MetadataPair {
    const char* key;    // "Exif.Photo.FNumber", "Xmp.GDepth.Near"
    const char* value;  // as text, parsed by the tag's type ("140/100" for a rational)
};

// Registers an XMP namespace under prefix; 0, or -1 when it cannot be.
int MetadataRegisterNamespace(const char* uri, const char* prefix);

// Replaces the metadata of the JPEG at path: the EXIF of exifSource (null, or a file
// without readable EXIF: none) without its thumbnail, then every pair of set
// assigned and every pair of fill assigned where its key is missing; and the XMP
// of xmp. Returns 0, or -1 with a message in error.
int MetadataWrite(const char* path, const char* exifSource, const MetadataPair* set,
                  size_t setCount, const MetadataPair* fill, size_t fillCount,
                  const MetadataPair* xmp, size_t xmpCount, char* error, size_t errorSize);

// The XMP packet of the pairs (compact, no packet wrapper), to be released with
// MetadataFree; null when they do not encode.
char* MetadataEncodeXmp(const MetadataPair* xmp, size_t count);

// Calls each for every property of the XMP packet; -1 when it does not parse.
int MetadataDecodeXmp(const char* packet, size_t size,
                      void (*each)(const char* key, const char* value, void* context),
                      void* context);

// The EXIF value of key in the file at path as a number; fallback when it has none.
double MetadataExifNumber(const char* path, const char* key, double fallback);

void MetadataFree(void* text);

}  // extern "C"

/*
 * Reads, rewrites and encodes EXIF and XMP through libexiv2 for callers limited to C types.
 * Library exceptions are caught here and become a return code, a null pointer or the fallback,
 * since they must not cross the interface either. MetadataWrite and MetadataExifNumber both get
 * their EXIF from SourceExif, which treats an unreadable file as one without tags. A custom XMP
 * prefix has to go through MetadataRegisterNamespace before keys use it.
 */
#include "MetadataBridge.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exiv2/exiv2.hpp>
#include <string>

// libexiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

void Fail(char* error, size_t errorSize, const char* what) {
    if (error != nullptr && errorSize > 0) snprintf(error, errorSize, "%s", what);
}

char* Copy(const std::string& text) {
    char* out = static_cast<char*>(malloc(text.size() + 1));
    // size() + 1 takes the terminating zero along. The buffer comes from malloc because
    // MetadataFree releases it with free; a failed malloc is passed on as null.
    if (out != nullptr) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

Exiv2::ExifData SourceExif(const char* source) {
    if (source == nullptr || *source == '\0') return {};
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source);
        image->readMetadata();
        return image->exifData();
    } catch (const Exiv2::AnyError&) {
        return {};  // a picture without readable metadata (a raw frame)
    }
}

}  // namespace

extern "C" {

int MetadataRegisterNamespace(const char* uri, const char* prefix) {
    try {
        try {
            // ns() throws for an unknown prefix, which leads on to the registration; a repeated
            // call with the same pair ends here.
            if (Exiv2::XmpProperties::ns(prefix) == uri) return 0;
        } catch (const Exiv2::AnyError&) {
            // not registered yet
        }
        Exiv2::XmpProperties::registerNs(uri, prefix);
        // libexiv2 keeps its own copies of the names until they are unregistered.
        static const bool released = atexit([] { Exiv2::XmpProperties::unregisterNs(); }) == 0;
        (void)released;
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int MetadataWrite(const char* path, const char* exifSource, const MetadataPair* set,
                  size_t setCount, const MetadataPair* fill, size_t fillCount,
                  const MetadataPair* xmp, size_t xmpCount, char* error, size_t errorSize) {
    try {
        // The EXIF is copied out before path is rewritten, so exifSource and path may name the
        // same file.
        Exiv2::ExifData exif = SourceExif(exifSource);
        Exiv2::ExifThumb(exif).erase();
        for (size_t i = 0; i < setCount; ++i) exif[set[i].key] = std::string(set[i].value);
        // Runs after set, so a key in both lists keeps the value from set.
        for (size_t i = 0; i < fillCount; ++i)
            if (exif.findKey(Exiv2::ExifKey(fill[i].key)) == exif.end())
                exif[fill[i].key] = std::string(fill[i].value);
        Exiv2::XmpData xmpData;
        for (size_t i = 0; i < xmpCount; ++i) xmpData[xmp[i].key] = std::string(xmp[i].value);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        // Loads what the file holds first, because writeMetadata writes back the image's whole
        // metadata: a comment or IPTC data not read here would be lost.
        image->readMetadata();
        image->setExifData(exif);
        image->setXmpData(xmpData);
        image->writeMetadata();
        return 0;
    } catch (const std::exception& e) {
        Fail(error, errorSize, e.what());
        return -1;
    }
}

char* MetadataEncodeXmp(const MetadataPair* xmp, size_t count) {
    try {
        Exiv2::XmpData data;
        for (size_t i = 0; i < count; ++i) data[xmp[i].key] = std::string(xmp[i].value);
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, data, Exiv2::XmpParser::omitPacketWrapper |
                                                       Exiv2::XmpParser::useCompactFormat) != 0)
            return nullptr;
        return Copy(packet);
    } catch (const std::exception&) {
        return nullptr;
    }
}

int MetadataDecodeXmp(const char* packet, size_t size,
                      void (*each)(const char* key, const char* value, void* context),
                      void* context) {
    try {
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, std::string(packet, size)) != 0) return -1;
        // The strings are temporaries that last for one call, so the callback has to copy what it
        // keeps.
        for (const Exiv2::Xmpdatum& datum : data)
            each(datum.key().c_str(), datum.toString().c_str(), context);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

double MetadataExifNumber(const char* path, const char* key, double fallback) {
    try {
        const Exiv2::ExifData exif = SourceExif(path);
        // A malformed key throws here and also ends in fallback.
        auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? fallback : double(it->toFloat());
    } catch (const std::exception&) {
        return fallback;
    }
}

void MetadataFree(void* text) {
    free(text);
}

}  // extern "C"

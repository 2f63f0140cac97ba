/*
 * Writes portraits as JPEGs that carry the original picture and a depth map in their XMP, and
 * reads them back. WritePortrait writes the JPEG, has the metadata bridge add EXIF and a small
 * standard XMP packet, and then inserts the large base64 images itself as an extended packet; this
 * order matters, because each step edits the file the one before it left. ReadPortrait joins the
 * two packets again through an MD5 digest and decodes the images. DepthForPortrait and DisparityOf
 * convert between 16-bit disparity and the 8-bit map, both linear in disparity.
 */
#include "PortraitFile.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <nettle/md5.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "HostError.h"
#include "ImageFiles.h"
#include "MetadataBridge.h"

namespace capbokeh {

namespace {

// Keys elsewhere use the prefixes that RegisterNamespaces ties to these addresses, as in
// Xmp.GDepth.Near.
const char kGDepth[] = "http://ns.google.com/photos/1.0/depthmap/";
const char kGImage[] = "http://ns.google.com/photos/1.0/image/";
const char kGFocus[] = "http://ns.google.com/photos/1.0/focus/";
const char kXmpNote[] = "http://ns.adobe.com/xmp/note/";
const char kOwn[] = "http://ns.talvex.com/photos/1.0/capbokeh/";

// JPEG APP1 signatures of standard and extended XMP.
const std::string kStandardXmp("http://ns.adobe.com/xap/1.0/\0", 29);
// The length is given so that the closing zero byte counts as part of the signature; built from
// the literal alone, the string would stop before it.
const std::string kExtendedXmp("http://ns.adobe.com/xmp/extension/\0", 35);
// The GUID is an MD5 digest as 32 hex digits. With it a full segment has room for 65458 bytes of
// the packet.
constexpr size_t kGuidBytes = 32;
// A segment holds 65535 bytes with its length field; the extended header takes 75.
constexpr size_t kExtendedChunk = 65535 - 2 - 35 - kGuidBytes - 8;

void RegisterNamespaces() {
    // The static makes this run once, even with several threads. If a registration throws, the
    // next call tries again.
    static const bool registered = [] {
        const std::pair<const char*, const char*> spaces[] = {
            {kGDepth, "GDepth"}, {kGImage, "GImage"}, {kGFocus, "GFocus"},
            {kXmpNote, "xmpNote"}, {kOwn, "Capbokeh"}};
        for (const auto& [uri, prefix] : spaces)
            if (MetadataRegisterNamespace(uri, prefix) != 0)
                throw HostError(std::string("cannot register the XMP namespace ") + uri);
        return true;
    }();
    (void)registered;
}

// A character's position is its 6-bit value; Base64 reads the table forwards and FromBase64 turns
// it round.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Empty for text that is not base64.
std::vector<uint8_t> FromBase64(const std::string& text) {
    int8_t value[256];
    // -1 marks the characters outside the alphabet.
    memset(value, -1, sizeof(value));
    for (int i = 0; i < 64; ++i) value[uint8_t(kBase64[i])] = int8_t(i);
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        // Padding ends the data, and whatever follows it is ignored.
        if (c == '=') break;
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        if (value[uint8_t(c)] < 0) return {};
        // Four characters of 6 bits fill three bytes: TWFu has the values 19, 22, 5 and 46, which
        // make the bytes 77, 97 and 110.
        bits = bits << 6 | uint32_t(value[uint8_t(c)]);
        if (++count == 4) {
            bytes.insert(bytes.end(), {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
            bits = 0;
            count = 0;
        }
    }
    // One character left over holds only 6 bits, too few for a byte, so the text counts as
    // damaged.
    if (count == 1) return {};
    // Two characters left over hold 12 bits, of which the upper 8 make one byte; three hold 18
    // bits and make two bytes. The spare low bits are dropped.
    if (count >= 2) bytes.push_back(uint8_t(bits >> (6 * count - 8)));
    if (count == 3) bytes.push_back(uint8_t(bits >> 2));
    return bytes;
}

using Metadata = std::vector<std::pair<std::string, std::string>>;

// The pairs point into the strings of metadata, which must stay alive and unchanged for as long as
// they are used.
std::vector<MetadataPair> Pairs(const Metadata& metadata) {
    std::vector<MetadataPair> pairs;
    for (const auto& [key, value] : metadata) pairs.push_back({key.c_str(), value.c_str()});
    return pairs;
}

// Gives 32 upper-case digits. ReadXmp compares this text exactly, so a change of case would make
// portraits already written lose their extended packet.
std::string Md5Hex(const std::string& text) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof(digest), digest);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
    return hex;
}

// Keeps six significant digits: 1.23456789 is written as 1.23457.
std::string Number(double value) {
    std::ostringstream text;
    text.precision(6);
    text << value;
    return text.str();
}

// The local time now, or for reproducible outputs the UTC time SOURCE_DATE_EPOCH gives.
std::string ExifTimeNow() {
    time_t when = time(nullptr);
    struct tm parts;
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    char* end = nullptr;
    const long long given = epoch != nullptr ? strtoll(epoch, &end, 10) : -1;
    // The variable counts only when all of its text is a number that is not negative; otherwise
    // the local time stands.
    if (epoch != nullptr && end != epoch && *end == '\0' && given >= 0) {
        when = time_t(given);
        gmtime_r(&when, &parts);
    } else {
        localtime_r(&when, &parts);
    }
    char text[32];
    strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &parts);
    return text;
}

// Code 6 tells a viewer to turn the picture 90 degrees clockwise and 8 to turn it the other way.
// Any angle not listed, negative ones included, counts as upright.
uint16_t ExifOrientation(int degrees) {
    switch (degrees) {
        case 90: return 6;
        case 180: return 3;
        case 270: return 8;
        default: return 1;
    }
}

// What the portrait's EXIF holds beside the source's: set replaces, fill adds where
// the source has nothing (the date, the orientation and the ISO of the capture).
struct ExifChanges {
    Metadata set;
    Metadata fill;
};

ExifChanges Exif(const PortraitExtras& extras, const Picture& picture) {
    ExifChanges exif;
    const std::string now = ExifTimeNow();
    exif.fill = {{"Exif.Photo.DateTimeOriginal", now},
                 {"Exif.Photo.DateTimeDigitized", now},
                 {"Exif.Image.DateTime", now},
                 {"Exif.Image.Orientation", std::to_string(ExifOrientation(extras.orientation))}};
    // An ISO of 0 or less means it is not known, and nothing is written for it.
    if (extras.iso > 0) exif.fill.push_back({"Exif.Photo.ISOSpeedRatings", std::to_string(extras.iso)});
    // EXIF stores the aperture as a fraction, so 1.8 becomes 180/100; lround keeps a product just
    // below 180 from turning into 179.
    if (extras.fNumber > 0)
        exif.set.push_back({"Exif.Photo.FNumber", std::to_string(lround(extras.fNumber * 100)) + "/100"});
    exif.set.push_back({"Exif.Image.Software", "capbokeh"});
    // These replace the source's values, since the source may have had another size than this
    // picture.
    exif.set.push_back({"Exif.Photo.PixelXDimension", std::to_string(picture.width)});
    exif.set.push_back({"Exif.Photo.PixelYDimension", std::to_string(picture.height)});
    return exif;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot open " + path + ": " + strerror(errno));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Flushing before the check brings out errors that would otherwise appear only when the stream
    // closes.
    out.flush();
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
}

void PutBigEndian(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(uint8_t(value >> (8 * i)));
}

// Holds positions only, so a segment is valid just as long as the JPEG bytes it was found in stay
// unchanged.
struct Segment {
    size_t at;      // the marker's offset
    size_t length;  // the whole segment, marker included
    uint8_t marker;
};

// The segments before the scan; a JPEG without a start of image gives none.
std::vector<Segment> Segments(const std::vector<uint8_t>& jpeg) {
    std::vector<Segment> segments;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return segments;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        // After the start of the scan comes compressed data without length fields, so the walk
        // cannot go on.
        if (marker == 0xDA || marker == 0xD9) break;
        // The stored length counts its own two bytes but not the marker: a field of 16 means 18
        // bytes in the file. A length that is too small or runs past the end stops the walk, and
        // the segments found so far are kept.
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        segments.push_back({at, 2 + length, marker});
        at += 2 + length;
    }
    return segments;
}

// The 4 bytes skipped are the marker and the length field. The length is tested first so that
// memcmp stays inside the segment.
bool Starts(const std::vector<uint8_t>& jpeg, const Segment& s, const std::string& signature) {
    return s.marker == 0xE1 && s.length >= 4 + signature.size() &&
           memcmp(jpeg.data() + s.at + 4, signature.data(), signature.size()) == 0;
}

// Puts the extended packet in APP1 segments right after the standard XMP.
void AddExtendedXmp(const std::string& path, const std::string& packet, const std::string& guid) {
    std::vector<uint8_t> jpeg = ReadBytes(path);
    // Without a standard XMP segment the packet goes right behind the two bytes of the start of
    // image.
    size_t insertAt = 2;
    for (const Segment& s : Segments(jpeg))
        if (Starts(jpeg, s, kStandardXmp)) insertAt = s.at + s.length;
    std::vector<uint8_t> segments;
    // A packet of 100000 bytes becomes two segments, with 65458 bytes at offset 0 and 34542 at
    // offset 65458.
    for (size_t offset = 0; offset < packet.size(); offset += kExtendedChunk) {
        const size_t chunk = std::min(kExtendedChunk, packet.size() - offset);
        segments.insert(segments.end(), {0xFF, 0xE1});
        // For a full chunk this is 65535, the most that two bytes can hold, so nothing can be
        // added to the header without shrinking kExtendedChunk.
        PutBigEndian(&segments, uint32_t(2 + kExtendedXmp.size() + kGuidBytes + 8 + chunk), 2);
        segments.insert(segments.end(), kExtendedXmp.begin(), kExtendedXmp.end());
        segments.insert(segments.end(), guid.begin(), guid.end());
        // Each segment repeats the size of the whole packet and gives its own offset, which is how
        // ReadXmp puts the pieces in place whatever their order.
        PutBigEndian(&segments, uint32_t(packet.size()), 4);
        PutBigEndian(&segments, uint32_t(offset), 4);
        segments.insert(segments.end(), packet.begin() + long(offset),
                        packet.begin() + long(offset + chunk));
    }
    // All segments go in with one insertion, so insertAt stays correct.
    jpeg.insert(jpeg.begin() + long(insertAt), segments.begin(), segments.end());
    WriteBytes(path, jpeg);
}

using Xmp = std::map<std::string, std::string>;

std::string Text(const Xmp& xmp, const std::string& key) {
    auto it = xmp.find(key);
    return it == xmp.end() ? std::string() : it->second;
}

// Adds to what xmp already holds, and a key that comes again replaces the earlier value. ReadXmp
// relies on this to join its two packets.
void Decode(const std::string& packet, Xmp* xmp) {
    MetadataDecodeXmp(
        packet.data(), packet.size(),
        [](const char* key, const char* value, void* into) { (*static_cast<Xmp*>(into))[key] = value; },
        xmp);
}

// A missing key and text that is no number both give 0, which ReadPortrait treats as not present.
double Real(const Xmp& xmp, const std::string& key) {
    const std::string text = Text(xmp, key);
    return text.empty() ? 0 : strtod(text.c_str(), nullptr);
}

// The standard XMP packet and the extended one its GUID names, joined.
Xmp ReadXmp(const std::vector<uint8_t>& jpeg) {
    std::string standard;
    std::map<std::string, std::string> extended;  // by GUID
    for (const Segment& s : Segments(jpeg)) {
        const char* body = reinterpret_cast<const char*>(jpeg.data() + s.at + 4);
        if (Starts(jpeg, s, kStandardXmp)) {
            standard.assign(body + kStandardXmp.size(), s.length - 4 - kStandardXmp.size());
        } else if (Starts(jpeg, s, kExtendedXmp) &&
                   s.length >= 4 + kExtendedXmp.size() + kGuidBytes + 8) {
            // Behind the signature stand the 32-byte GUID, the total size, this piece's offset,
            // and from byte 40 on the piece itself.
            const uint8_t* head = jpeg.data() + s.at + 4 + kExtendedXmp.size();
            const std::string guid(reinterpret_cast<const char*>(head), kGuidBytes);
            const uint32_t total = uint32_t(head[32]) << 24 | uint32_t(head[33]) << 16 |
                                   uint32_t(head[34]) << 8 | head[35];
            const uint32_t offset = uint32_t(head[36]) << 24 | uint32_t(head[37]) << 16 |
                                    uint32_t(head[38]) << 8 | head[39];
            const size_t chunk = s.length - 4 - kExtendedXmp.size() - kGuidBytes - 8;
            std::string& whole = extended[guid];
            // The first piece of a GUID sizes the buffer with zero bytes. A piece that never comes
            // leaves its zeros behind, and the digest check below then turns the packet down.
            if (whole.size() != total) whole.assign(total, '\0');
            if (size_t(offset) + chunk <= total) whole.replace(offset, chunk, reinterpret_cast<const char*>(head + 40), chunk);
        }
    }
    Xmp xmp;
    // Only the standard packet says which extended packet belongs to the picture, so without it
    // the extended ones are ignored.
    if (standard.empty()) return xmp;
    Decode(standard, &xmp);
    const std::string guid = Text(xmp, "Xmp.xmpNote.HasExtendedXMP");
    auto it = extended.find(guid);
    // The extended packet joins only when its own digest equals the GUID. A damaged or foreign one
    // is left out without an error, and the standard values remain.
    if (!guid.empty() && it != extended.end() && Md5Hex(it->second) == guid) Decode(it->second, &xmp);
    return xmp;
}

}  // namespace

std::string Base64(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve(4 * ((bytes.size() + 2) / 3));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t bits = uint32_t(bytes[i]) << 16;
        if (n > 1) bits |= uint32_t(bytes[i + 1]) << 8;
        if (n > 2) bits |= bytes[i + 2];
        // n bytes give n + 1 characters and the rest is padding: the single byte 77 becomes TQ==.
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? kBase64[(bits >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// Takes disparities in sixteenths, with 0 for unknown, and gives a map in which 0 is nearest and
// 255 farthest. Samples are picked, not averaged, since averaging would mix the 0 of unknown
// places into real values.
PortraitDepth DepthForPortrait(const Picture16& disparity, double disparityMetres, int width,
                               int height) {
    PortraitDepth depth;
    depth.disparityMetres = disparityMetres;
    depth.map = Picture(width, height, 1);
    std::vector<uint16_t> samples(size_t(width) * height);
    std::vector<uint32_t> histogram(65536);
    size_t known = 0;
    for (int y = 0; y < height; ++y) {
        // Picks the source row under the middle of the output row: 8 rows brought down to 4 use
        // rows 1, 3, 5 and 7.
        const int sy = std::min(disparity.height - 1, (2 * y + 1) * disparity.height / (2 * height));
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(disparity.width - 1, (2 * x + 1) * disparity.width / (2 * width));
            const uint16_t d = disparity.at(sx, sy);
            samples[size_t(y) * width + x] = d;
            // Unknown samples stay out of the histogram, so they cannot pull the range towards 0.
            if (d == 0) continue;
            ++histogram[d];
            ++known;
        }
    }
    // The range leaves out the rarest outliers, which would cost the 8 bits their precision.
    const size_t cut = known / 500;
    // Both stay at 1 when no disparity is known at all, and the steps below then make the range 1
    // to 2.
    uint16_t lowest = 1, highest = 1;
    // With 10000 known samples the cut is 20, so the 20 lowest are passed over and the value
    // holding the 21st becomes the lower end. The second loop does the same from the top.
    for (size_t d = 1, seen = 0; d < histogram.size(); ++d)
        if ((seen += histogram[d]) > cut) {
            lowest = uint16_t(d);
            break;
        }
    for (size_t d = histogram.size() - 1, seen = 0; d > 0; --d)
        if ((seen += histogram[d]) > cut) {
            highest = uint16_t(d);
            break;
        }
    // One known disparity: it is the nearest, the unknown rest lies behind it.
    if (highest == lowest && highest > 1) lowest = uint16_t(highest - 1);
    // Still equal only when both are 1. The ends must differ, because the scaling below divides by
    // their distance.
    if (highest == lowest) highest = uint16_t(lowest + 1);
    const double dmin = double(lowest) / 16, dmax = double(highest) / 16;
    // Distance is disparityMetres divided by disparity, so the largest disparity gives the nearest
    // distance: with 20 and disparities from 4 to 10 the range is 2 to 5 metres.
    depth.nearMetres = disparityMetres / dmax;
    depth.farMetres = disparityMetres / dmin;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Unknown samples go to the far end, and outliers beyond the range are moved to its nearer
        // end.
        const double d = samples[i] == 0 ? dmin : std::clamp(samples[i] / 16.0, dmin, dmax);
        // With a range of 4 to 10, disparity 7 gives 127.5 and is stored as 128.
        depth.map.pixels[i] = uint8_t(lround(255 * (dmax - d) / (dmax - dmin)));
    }
    return depth;
}

// Undoes the scaling of DepthForPortrait, up to the rounding to 8 bits: a stored 128 in a range of
// 4 to 10 comes back as about 6.99. Results are in whole units, not sixteenths, and both distances
// must be above 0.
std::vector<float> DisparityOf(const PortraitDepth& depth) {
    const double dmax = depth.disparityMetres / depth.nearMetres;
    const double dmin = depth.disparityMetres / depth.farMetres;
    std::vector<float> out(depth.map.pixels.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(dmax - depth.map.pixels[i] / 255.0 * (dmax - dmin));
    return out;
}

void WritePortrait(const std::string& path, const Picture& picture, const PortraitExtras& extras) {
    // Comes first, because the metadata steps below edit the file at path.
    WriteJpeg(path, picture);
    RegisterNamespaces();
    Metadata xmp, extended;
    if (extras.original) {
        xmp.push_back({"Xmp.GImage.Mime", "image/jpeg"});
        // Image data goes into the extended packet, since a standard packet has to fit into a
        // single segment.
        extended.push_back({"Xmp.GImage.Data", Base64(EncodeJpeg(*extras.original))});
    }
    if (extras.depth) {
        const PortraitDepth& d = *extras.depth;
        xmp.insert(xmp.end(), {{"Xmp.GDepth.Format", "RangeInverse"},
                               {"Xmp.GDepth.Near", Number(d.nearMetres)},
                               {"Xmp.GDepth.Far", Number(d.farMetres)},
                               {"Xmp.GDepth.Units", "m"},
                               {"Xmp.GDepth.MeasureType", "OpticalAxis"},
                               {"Xmp.GDepth.Mime", "image/png"}});
        extended.push_back({"Xmp.GDepth.Data", Base64(EncodePng(d.map))});
        const std::vector<float> disparity = DisparityOf(d);
        // Moves the focus point from picture to map pixels: 2000 in a picture 4000 wide is 500 in
        // a map 1000 wide. The clamp keeps a point on or past the edge inside the map.
        const int mx = std::clamp(d.focusX * d.map.width / std::max(1, picture.width), 0,
                                  d.map.width - 1);
        const int my = std::clamp(d.focusY * d.map.height / std::max(1, picture.height), 0,
                                  d.map.height - 1);
        // The focus point is stored as a fraction of the picture, so it does not depend on the
        // map's size. The focal distance comes from the map at that point and so carries its 8-bit
        // rounding.
        xmp.insert(xmp.end(),
                   {{"Xmp.GFocus.FocalPointX", Number(double(d.focusX) / picture.width)},
                    {"Xmp.GFocus.FocalPointY", Number(double(d.focusY) / picture.height)},
                    {"Xmp.GFocus.FocalDistance",
                     Number(d.disparityMetres / disparity[size_t(my) * d.map.width + mx])}});
        if (d.blurAtInfinity > 0) xmp.push_back({"Xmp.GFocus.BlurAtInfinity", Number(d.blurAtInfinity)});
        xmp.insert(xmp.end(), {{"Xmp.Capbokeh.DisparityMetres", Number(d.disparityMetres)},
                               {"Xmp.Capbokeh.FocusX", std::to_string(d.focusX)},
                               {"Xmp.Capbokeh.FocusY", std::to_string(d.focusY)}});
    }
    std::string packet;
    if (!extended.empty()) {
        const std::vector<MetadataPair> pairs = Pairs(extended);
        char* encoded = MetadataEncodeXmp(pairs.data(), pairs.size());
        if (encoded == nullptr)
            throw HostError("cannot write " + path + ": the depth and picture do not encode");
        // The text is copied before the bridge frees its own buffer.
        packet = encoded;
        MetadataFree(encoded);
        // The digest covers the exact bytes of the packet, so packet must not change between here
        // and AddExtendedXmp.
        xmp.push_back({"Xmp.xmpNote.HasExtendedXMP", Md5Hex(packet)});
    }
    const ExifChanges exif = Exif(extras, picture);
    const std::vector<MetadataPair> set = Pairs(exif.set), fill = Pairs(exif.fill),
                                    standard = Pairs(xmp);
    char error[512] = "";
    if (MetadataWrite(path.c_str(), extras.exifSource.empty() ? nullptr : extras.exifSource.c_str(),
                      set.data(), set.size(), fill.data(), fill.size(), standard.data(),
                      standard.size(), error, sizeof(error)) != 0)
        throw HostError("cannot write " + path + ": " + error);
    // Must follow MetadataWrite, because the extended segments are placed behind the standard XMP
    // which that call puts into the file.
    if (!packet.empty()) AddExtendedXmp(path, packet, Md5Hex(packet));
}

// A JPEG without this metadata gives just its picture. Depth data that is there but lacks a needed
// value throws instead of being dropped.
PortraitContents ReadPortrait(const std::string& path) {
    PortraitContents contents;
    contents.picture = ReadJpeg(path);
    // The prefixes must be known before a packet is decoded, as the keys looked up below contain
    // them.
    RegisterNamespaces();
    contents.fNumber = MetadataExifNumber(path.c_str(), "Exif.Photo.FNumber", 0);
    const Xmp xmp = ReadXmp(ReadBytes(path));
    const std::vector<uint8_t> original = FromBase64(Text(xmp, "Xmp.GImage.Data"));
    if (!original.empty()) contents.original = DecodeJpeg(original, path + " (GImage)");
    const std::vector<uint8_t> map = FromBase64(Text(xmp, "Xmp.GDepth.Data"));
    // A map in any other format is passed over, since DisparityOf only fits values linear in
    // disparity.
    if (!map.empty() && Text(xmp, "Xmp.GDepth.Format") == "RangeInverse") {
        PortraitDepth depth;
        depth.map = DecodePng(map, path + " (GDepth)");
        depth.nearMetres = Real(xmp, "Xmp.GDepth.Near");
        depth.farMetres = Real(xmp, "Xmp.GDepth.Far");
        depth.disparityMetres = Real(xmp, "Xmp.Capbokeh.DisparityMetres");
        // Turns the stored fraction back into pixels of this picture.
        depth.focusX = int(lround(Real(xmp, "Xmp.GFocus.FocalPointX") * contents.picture.width));
        depth.focusY = int(lround(Real(xmp, "Xmp.GFocus.FocalPointY") * contents.picture.height));
        const double blur = Real(xmp, "Xmp.GFocus.BlurAtInfinity");
        // A blur that is missing, negative or not finite becomes 0, the value for which
        // WritePortrait stores nothing.
        depth.blurAtInfinity = blur > 0 && isfinite(blur) ? blur : 0;
        // Numbers that are missing read as 0 and are caught here, before DisparityOf would divide
        // by a distance of 0.
        if (depth.map.channels != 1 || depth.nearMetres <= 0 ||
            depth.farMetres < depth.nearMetres || depth.disparityMetres <= 0)
            throw HostError("the depth stored in " + path + " is not complete");
        contents.depth = std::move(depth);
    }
    return contents;
}

}  // namespace capbokeh

#include "PortraitFile.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include <nettle/md5.h>

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <map>
#include <sstream>

#include "HostError.h"
#include "ImageFiles.h"

namespace capbokeh {

namespace {

const char kGDepth[] = "http://ns.google.com/photos/1.0/depthmap/";
const char kGImage[] = "http://ns.google.com/photos/1.0/image/";
const char kGFocus[] = "http://ns.google.com/photos/1.0/focus/";
const char kXmpNote[] = "http://ns.adobe.com/xmp/note/";
const char kOwn[] = "http://ns.talvex.com/photos/1.0/capbokeh/";

// JPEG APP1 signatures of standard and extended XMP.
const std::string kStandardXmp("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string kExtendedXmp("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr size_t kGuidBytes = 32;
// A segment holds 65535 bytes with its length field; the extended header takes 75.
constexpr size_t kExtendedChunk = 65535 - 2 - 35 - kGuidBytes - 8;

void RegisterNamespaces() {
    static const bool registered = [] {
        const std::pair<const char*, const char*> spaces[] = {
            {kGDepth, "GDepth"}, {kGImage, "GImage"}, {kGFocus, "GFocus"},
            {kXmpNote, "xmpNote"}, {kOwn, "Capbokeh"}};
        for (const auto& [uri, prefix] : spaces) {
            try {
                if (Exiv2::XmpProperties::ns(prefix) == uri) continue;
            } catch (const Exiv2::AnyError&) {
            }
            Exiv2::XmpProperties::registerNs(uri, prefix);
        }
        return true;
    }();
    (void)registered;
}

std::vector<uint8_t> FromBase64(const std::string& text) {
    std::vector<uint8_t> bytes(text.size() * 3 / 4 + 3);
    const long n = Exiv2::base64decode(text.c_str(), reinterpret_cast<char*>(bytes.data()),
                                       bytes.size());
    if (n < 0) return {};
    bytes.resize(size_t(n));
    return bytes;
}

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

std::string Number(double value) {
    std::ostringstream text;
    text.precision(6);
    text << value;
    return text.str();
}

std::string ExifTime(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

uint16_t ExifOrientation(int degrees) {
    switch (degrees) {
        case 90: return 6;
        case 180: return 3;
        case 270: return 8;
        default: return 1;
    }
}

// The source's EXIF, or what the capture knows when it has none.
Exiv2::ExifData Exif(const PortraitExtras& extras, const Picture& picture) {
    Exiv2::ExifData exif;
    if (!extras.exifSource.empty()) {
        try {
            Exiv2::Image::AutoPtr source = Exiv2::ImageFactory::open(extras.exifSource);
            source->readMetadata();
            exif = source->exifData();
        } catch (const Exiv2::AnyError&) {
            // A picture without readable metadata (a raw frame) gets the capture's.
        }
    }
    // The source's thumbnail shows the unblurred picture.
    Exiv2::ExifThumb(exif).erase();
    if (exif.empty() || exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal")) == exif.end()) {
        const std::string now = ExifTime(time(nullptr));
        exif["Exif.Image.DateTime"] = now;
        exif["Exif.Photo.DateTimeOriginal"] = now;
        exif["Exif.Photo.DateTimeDigitized"] = now;
    }
    if (exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) == exif.end())
        exif["Exif.Image.Orientation"] = ExifOrientation(extras.orientation);
    if (exif.findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings")) == exif.end() && extras.iso > 0)
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(extras.iso);
    if (extras.fNumber > 0)
        exif["Exif.Photo.FNumber"] = Exiv2::URational(uint32_t(lround(extras.fNumber * 100)), 100);
    exif["Exif.Image.Software"] = "capbokeh";
    exif["Exif.Photo.PixelXDimension"] = uint32_t(picture.width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(picture.height);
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
    out.flush();
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
}

void PutBigEndian(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(uint8_t(value >> (8 * i)));
}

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
        if (marker == 0xDA || marker == 0xD9) break;
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        segments.push_back({at, 2 + length, marker});
        at += 2 + length;
    }
    return segments;
}

bool Starts(const std::vector<uint8_t>& jpeg, const Segment& s, const std::string& signature) {
    return s.marker == 0xE1 && s.length >= 4 + signature.size() &&
           memcmp(jpeg.data() + s.at + 4, signature.data(), signature.size()) == 0;
}

// Puts the extended packet in APP1 segments right after the standard XMP.
void AddExtendedXmp(const std::string& path, const std::string& packet, const std::string& guid) {
    std::vector<uint8_t> jpeg = ReadBytes(path);
    size_t insertAt = 2;
    for (const Segment& s : Segments(jpeg))
        if (Starts(jpeg, s, kStandardXmp)) insertAt = s.at + s.length;
    std::vector<uint8_t> segments;
    for (size_t offset = 0; offset < packet.size(); offset += kExtendedChunk) {
        const size_t chunk = std::min(kExtendedChunk, packet.size() - offset);
        segments.insert(segments.end(), {0xFF, 0xE1});
        PutBigEndian(&segments, uint32_t(2 + kExtendedXmp.size() + kGuidBytes + 8 + chunk), 2);
        segments.insert(segments.end(), kExtendedXmp.begin(), kExtendedXmp.end());
        segments.insert(segments.end(), guid.begin(), guid.end());
        PutBigEndian(&segments, uint32_t(packet.size()), 4);
        PutBigEndian(&segments, uint32_t(offset), 4);
        segments.insert(segments.end(), packet.begin() + long(offset),
                        packet.begin() + long(offset + chunk));
    }
    jpeg.insert(jpeg.begin() + long(insertAt), segments.begin(), segments.end());
    WriteBytes(path, jpeg);
}

std::string Text(const Exiv2::XmpData& xmp, const std::string& key) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    return it == xmp.end() ? std::string() : it->toString();
}

double Real(const Exiv2::XmpData& xmp, const std::string& key) {
    const std::string text = Text(xmp, key);
    return text.empty() ? 0 : strtod(text.c_str(), nullptr);
}

// The standard XMP packet and the extended one its GUID names, joined.
Exiv2::XmpData ReadXmp(const std::vector<uint8_t>& jpeg) {
    std::string standard;
    std::map<std::string, std::string> extended;  // by GUID
    for (const Segment& s : Segments(jpeg)) {
        const char* body = reinterpret_cast<const char*>(jpeg.data() + s.at + 4);
        if (Starts(jpeg, s, kStandardXmp)) {
            standard.assign(body + kStandardXmp.size(), s.length - 4 - kStandardXmp.size());
        } else if (Starts(jpeg, s, kExtendedXmp) &&
                   s.length >= 4 + kExtendedXmp.size() + kGuidBytes + 8) {
            const uint8_t* head = jpeg.data() + s.at + 4 + kExtendedXmp.size();
            const std::string guid(reinterpret_cast<const char*>(head), kGuidBytes);
            const uint32_t total = uint32_t(head[32]) << 24 | uint32_t(head[33]) << 16 |
                                   uint32_t(head[34]) << 8 | head[35];
            const uint32_t offset = uint32_t(head[36]) << 24 | uint32_t(head[37]) << 16 |
                                    uint32_t(head[38]) << 8 | head[39];
            const size_t chunk = s.length - 4 - kExtendedXmp.size() - kGuidBytes - 8;
            std::string& whole = extended[guid];
            if (whole.size() != total) whole.assign(total, '\0');
            if (size_t(offset) + chunk <= total) whole.replace(offset, chunk, reinterpret_cast<const char*>(head + 40), chunk);
        }
    }
    Exiv2::XmpData xmp;
    if (standard.empty()) return xmp;
    Exiv2::XmpParser::decode(xmp, standard);
    const std::string guid = Text(xmp, "Xmp.xmpNote.HasExtendedXMP");
    auto it = extended.find(guid);
    if (!guid.empty() && it != extended.end() && Md5Hex(it->second) == guid) {
        Exiv2::XmpData more;
        Exiv2::XmpParser::decode(more, it->second);
        for (const Exiv2::Xmpdatum& datum : more) xmp.add(datum);
    }
    return xmp;
}

}  // namespace

std::string Base64(const std::vector<uint8_t>& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    if (Exiv2::base64encode(bytes.data(), bytes.size(), text.data(), text.size()) != 1)
        throw HostError("cannot encode the portrait's embedded data");
    text.resize(strlen(text.c_str()));
    return text;
}

PortraitDepth DepthForPortrait(const Picture16& disparity, double disparityMetres, int width,
                               int height) {
    PortraitDepth depth;
    depth.disparityMetres = disparityMetres;
    depth.map = Picture(width, height, 1);
    std::vector<uint16_t> samples(size_t(width) * height);
    std::vector<uint32_t> histogram(65536);
    size_t known = 0;
    for (int y = 0; y < height; ++y) {
        const int sy = std::min(disparity.height - 1, (2 * y + 1) * disparity.height / (2 * height));
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(disparity.width - 1, (2 * x + 1) * disparity.width / (2 * width));
            const uint16_t d = disparity.at(sx, sy);
            samples[size_t(y) * width + x] = d;
            if (d == 0) continue;
            ++histogram[d];
            ++known;
        }
    }
    // The range leaves out the rarest outliers, which would cost the 8 bits their precision.
    const size_t cut = known / 500;
    uint16_t lowest = 1, highest = 1;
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
    if (highest == lowest) highest = uint16_t(lowest + 1);
    const double dmin = double(lowest) / 16, dmax = double(highest) / 16;
    depth.nearMetres = disparityMetres / dmax;
    depth.farMetres = disparityMetres / dmin;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double d = samples[i] == 0 ? dmin : std::clamp(samples[i] / 16.0, dmin, dmax);
        depth.map.pixels[i] = uint8_t(lround(255 * (dmax - d) / (dmax - dmin)));
    }
    return depth;
}

std::vector<float> DisparityOf(const PortraitDepth& depth) {
    const double dmax = depth.disparityMetres / depth.nearMetres;
    const double dmin = depth.disparityMetres / depth.farMetres;
    std::vector<float> out(depth.map.pixels.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(dmax - depth.map.pixels[i] / 255.0 * (dmax - dmin));
    return out;
}

void WritePortrait(const std::string& path, const Picture& picture, const PortraitExtras& extras) {
    WriteJpeg(path, picture);
    RegisterNamespaces();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        image->setExifData(Exif(extras, picture));

        Exiv2::XmpData xmp, extended;
        if (extras.original) {
            xmp["Xmp.GImage.Mime"] = "image/jpeg";
            extended["Xmp.GImage.Data"] = Base64(EncodeJpeg(*extras.original));
        }
        if (extras.depth) {
            const PortraitDepth& d = *extras.depth;
            xmp["Xmp.GDepth.Format"] = "RangeInverse";
            xmp["Xmp.GDepth.Near"] = Number(d.nearMetres);
            xmp["Xmp.GDepth.Far"] = Number(d.farMetres);
            xmp["Xmp.GDepth.Units"] = "m";
            xmp["Xmp.GDepth.MeasureType"] = "OpticalAxis";
            xmp["Xmp.GDepth.Mime"] = "image/png";
            extended["Xmp.GDepth.Data"] = Base64(EncodePng(d.map));
            xmp["Xmp.GFocus.FocalPointX"] = Number(double(d.focusX) / picture.width);
            xmp["Xmp.GFocus.FocalPointY"] = Number(double(d.focusY) / picture.height);
            const std::vector<float> disparity = DisparityOf(d);
            const int mx = std::clamp(d.focusX * d.map.width / std::max(1, picture.width), 0,
                                      d.map.width - 1);
            const int my = std::clamp(d.focusY * d.map.height / std::max(1, picture.height), 0,
                                      d.map.height - 1);
            xmp["Xmp.GFocus.FocalDistance"] =
                Number(d.disparityMetres / disparity[size_t(my) * d.map.width + mx]);
            xmp["Xmp.Capbokeh.DisparityMetres"] = Number(d.disparityMetres);
            xmp["Xmp.Capbokeh.FocusX"] = std::to_string(d.focusX);
            xmp["Xmp.Capbokeh.FocusY"] = std::to_string(d.focusY);
        }
        std::string packet;
        if (!extended.empty()) {
            if (Exiv2::XmpParser::encode(packet, extended, Exiv2::XmpParser::omitPacketWrapper |
                                                               Exiv2::XmpParser::useCompactFormat) != 0)
                throw HostError("cannot write " + path + ": the depth and picture do not encode");
            xmp["Xmp.xmpNote.HasExtendedXMP"] = Md5Hex(packet);
        }
        image->setXmpData(xmp);
        image->writeMetadata();
        if (!packet.empty()) AddExtendedXmp(path, packet, Md5Hex(packet));
    } catch (const Exiv2::AnyError& error) {
        throw HostError("cannot write " + path + ": " + error.what());
    }
}

PortraitContents ReadPortrait(const std::string& path) {
    PortraitContents contents;
    contents.picture = ReadJpeg(path);
    RegisterNamespaces();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto fNumber = exif.findKey(Exiv2::ExifKey("Exif.Photo.FNumber"));
        if (fNumber != exif.end()) contents.fNumber = fNumber->toFloat();
        const Exiv2::XmpData xmp = ReadXmp(ReadBytes(path));
        const std::vector<uint8_t> original = FromBase64(Text(xmp, "Xmp.GImage.Data"));
        if (!original.empty()) contents.original = DecodeJpeg(original, path + " (GImage)");
        const std::vector<uint8_t> map = FromBase64(Text(xmp, "Xmp.GDepth.Data"));
        if (!map.empty() && Text(xmp, "Xmp.GDepth.Format") == "RangeInverse") {
            PortraitDepth depth;
            depth.map = DecodePng(map, path + " (GDepth)");
            depth.nearMetres = Real(xmp, "Xmp.GDepth.Near");
            depth.farMetres = Real(xmp, "Xmp.GDepth.Far");
            depth.disparityMetres = Real(xmp, "Xmp.Capbokeh.DisparityMetres");
            depth.focusX = int(lround(Real(xmp, "Xmp.GFocus.FocalPointX") * contents.picture.width));
            depth.focusY =
                int(lround(Real(xmp, "Xmp.GFocus.FocalPointY") * contents.picture.height));
            if (depth.map.channels != 1 || depth.nearMetres <= 0 ||
                depth.farMetres < depth.nearMetres || depth.disparityMetres <= 0)
                throw HostError("the depth stored in " + path + " is not complete");
            contents.depth = std::move(depth);
        }
    } catch (const Exiv2::AnyError& error) {
        throw HostError("cannot read the metadata of " + path + ": " + error.what());
    }
    return contents;
}

}  // namespace capbokeh

// Pixel operations and dump files of the image module.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "dev_image.h"
#include "dev_image_log.h"
#include "device.h"

namespace {

// Writes images and raw data to dump files, scales and thins images, converts between 4:2:0 and
// RGBA, and draws points and rectangles. Each public function first checks its arguments, logs a
// refusal and returns a negative code, then walks the planes line by line through their strides.
// Dumping takes its line sizes from one layout helper, and both drawing functions send their
// writes through one clipping helper. The functions keep no state between calls; files and time
// come from the global Device table, which must be set up before a dump.
const char kDumpDir[] = "/data/vendor/camera";
// Size of the whole path with its terminator; snprintf cuts a longer one at 127 characters, which
// can lose the end of the name.
constexpr size_t kDumpNameMax = 128;

bool IsNv420(uint32_t format) {
    return format == DEV_IMAGE_FORMAT_YUV420NV21 || format == DEV_IMAGE_FORMAT_YUV420NV12;
}

const char* Text(const char* s) { return s != nullptr ? s : ""; }

uint8_t Clamp255(double value) {
    // Truncation toward zero first, then the range.
    const long truncated = static_cast<long>(value);
    if (truncated < 0) return 0;
    if (truncated > 255) return 255;
    return static_cast<uint8_t>(truncated);
}

struct DumpPlane {
    uint32_t bytesPerLine;
    uint32_t lines;
};

// Bytes per line and lines of each plane a dump writes; false for a format
// that is not dumped.
bool DumpLayout(const DevImageBuf* image, DumpPlane planes[2], uint32_t* count) {
    const uint32_t w = image->width;
    const uint32_t h = image->height;
    switch (image->format) {
        case DEV_IMAGE_FORMAT_Y8:
            *count = 1;
            planes[0] = {w, h};
            return true;
        case DEV_IMAGE_FORMAT_YUV422NV16:
            *count = 2;
            planes[0] = {w, h};
            planes[1] = {w, h};
            return true;
        case DEV_IMAGE_FORMAT_YUV420NV21:
        case DEV_IMAGE_FORMAT_YUV420NV12:
            *count = 2;
            planes[0] = {w, h};
            planes[1] = {w, h / 2};
            return true;
        case DEV_IMAGE_FORMAT_RAWPLAIN10:
            *count = 1;
            // Four 10-bit pixels take five bytes, so a width of 4000 gives 5000 bytes per line.
            planes[0] = {(5 * w) >> 2, h};
            return true;
        case DEV_IMAGE_FORMAT_RAWPLAIN16:
        case DEV_IMAGE_FORMAT_Y16:
            *count = 1;
            planes[0] = {2 * w, h};
            return true;
        case DEV_IMAGE_FORMAT_YUV420P010:
            *count = 2;
            // Each sample takes two bytes. At 1920x1080 this gives 1080 luma lines of 3840 bytes,
            // then 540 chroma lines of the same length, since a chroma line holds 960 pairs.
            planes[0] = {2 * w, h};
            planes[1] = {2 * w, h / 2};
            return true;
        default:
            return false;
    }
}

// Fills count bytes of one line with value, clipped to the plane's lines
// and columns, so that no placement can write outside the image.
void FillClipped(uint8_t* plane, uint32_t stride, long line, long column, long count, uint8_t value,
                 long lines, long columns) {
    // Arguments are signed so that callers can pass positions left of or above the image and have
    // them cut here.
    if (line < 0 || line >= lines) return;
    if (column < 0) {
        // The left cut shortens the run by what lies outside: column -3 with count 10 becomes
        // column 0 with count 7. It must come before the right-hand cut, which relies on the final
        // column.
        count += column;
        column = 0;
    }
    if (column + count > columns) count = columns - column;
    // A run wholly outside ends up zero or negative here; cast to size_t, a negative count would
    // make memset write far beyond the plane.
    if (count <= 0) return;
    memset(plane + static_cast<size_t>(line) * stride + column, value, static_cast<size_t>(count));
}

}  // namespace

long DevImage_DumpImage(DevImageBuf* image, const char* tag, unsigned int index, const char* name) {
    if (image == nullptr) {
        DEV_IMAGE_LOGE("buf addr err");
        return -2;
    }
    if (name == nullptr) {
        DEV_IMAGE_LOGE("name err");
        return -2;
    }
    if (image->width == 0) {
        DEV_IMAGE_LOGE("width err");
        return -2;
    }
    if (image->height == 0) {
        DEV_IMAGE_LOGE("height err");
        return -2;
    }
    DumpPlane planes[2] = {};
    uint32_t planeCount = 0;
    const bool supported = DumpLayout(image, planes, &planeCount);
    // Planes are checked before the file is opened, so a missing plane leaves no empty file
    // behind. Only the planes the layout uses are looked at.
    for (uint32_t p = 0; supported && p < planeCount; p++) {
        if (image->plane[p] == nullptr) {
            DEV_IMAGE_LOGE("buf addr err");
            return -2;
        }
    }
    char time[DEV_TIME_STR_MAX] = {};
    Device->time->GetTimeStr(time);
    char fileName[kDumpNameMax];
    snprintf(fileName, sizeof(fileName), "%s/%s_%s_%dx%d_FORMAT_%d_%d_%s", kDumpDir, Text(tag),
             time, static_cast<int>(image->width), static_cast<int>(image->height),
             static_cast<int>(image->format), static_cast<int>(index), name);
    long file = 0;
    Device->file->Open(&file, fileName, DEV_TRACE("dirFileName"));
    // The handle starts at 0 and success is judged by it having changed, not by what Open returns.
    if (file == 0) {
        DEV_IMAGE_LOGE("open file err");
        return -2;
    }
    // The format is refused only after opening, so an unsupported image still goes through Open
    // and Close, and the file must be closed on this path too.
    if (!supported) {
        DEV_IMAGE_LOGE("format not support");
        Device->file->Close(&file);
        return -1;
    }
    // Runs on across planes, so the file is tightly packed whatever the strides are. A 1920x1080
    // NV21 image puts its chroma at byte 2073600 and ends at 3110400.
    long offset = 0;
    for (uint32_t p = 0; p < planeCount; p++) {
        for (uint32_t line = 0; line < planes[p].lines; line++) {
            uint8_t* start = image->plane[p] + static_cast<size_t>(line) * image->stride[p];
            Device->file->Write(file, start, planes[p].bytesPerLine, offset);
            offset += planes[p].bytesPerLine;
        }
    }
    Device->file->Close(&file);
    DEV_IMAGE_LOGI("DUMP IMAGE:[%s]", fileName);
    return 0;
}

long DevImage_DumpData(void* data, unsigned int size, const char* tag, unsigned int index,
                       const char* name) {
    if (data == nullptr) {
        DEV_IMAGE_LOGE("buf addr err");
        return -2;
    }
    if (name == nullptr) {
        DEV_IMAGE_LOGE("name err");
        return -2;
    }
    char time[DEV_TIME_STR_MAX] = {};
    Device->time->GetTimeStr(time);
    char fileName[kDumpNameMax];
    snprintf(fileName, sizeof(fileName), "%s/%s_%s_%d_%s", kDumpDir, Text(tag), time,
             static_cast<int>(index), name);
    // The result of WriteOnce is handed straight to the caller, so unlike DevImage_DumpImage a
    // success is not reported as 0.
    return Device->file->WriteOnce(fileName, data, size, 0);
}

long DevImage_ReSize(DevImageBuf* dst, DevImageBuf* src) {
    if (src == nullptr || dst == nullptr) {
        DEV_IMAGE_LOGE("arg err");
        return -2;
    }
    if (dst->format != src->format) {
        DEV_IMAGE_LOGE("format err");
        return -2;
    }
    // An empty source has no pixel to take.
    if (dst->width == 0 || dst->height == 0 || src->width == 0 || src->height == 0) {
        DEV_IMAGE_LOGE("width height err");
        return -2;
    }
    // Equal sizes need no scaling, and going to DevImage_Copy before the format test lets formats
    // other than Y8 through in that case.
    if (dst->width == src->width && dst->height == src->height) return DevImage_Copy(dst, src);
    if (src->format != DEV_IMAGE_FORMAT_Y8) {
        DEV_IMAGE_LOGE("format not support");
        return -1;
    }
    if (src->plane[0] == nullptr || dst->plane[0] == nullptr) {
        DEV_IMAGE_LOGE("arg err");
        return -2;
    }
    // 16.16 fixed point; 64 bits so wide images do not wrap, and the last
    // index of a large enlargement is held inside the source.
    const uint64_t xStep = (static_cast<uint64_t>(src->width) << 16) / dst->width + 1;
    const uint64_t yStep = (static_cast<uint64_t>(src->height) << 16) / dst->height + 1;
    uint64_t y = 0;
    for (uint32_t j = 0; j < dst->height; j++, y += yStep) {
        const uint64_t sourceLine = std::min<uint64_t>(y >> 16, src->height - 1);
        const uint8_t* in = src->plane[0] + sourceLine * src->stride[0];
        uint8_t* out = dst->plane[0] + static_cast<size_t>(j) * dst->stride[0];
        uint64_t x = 0;
        for (uint32_t i = 0; i < dst->width; i++, x += xStep) {
            // Takes the nearest earlier pixel without blending. The limit matters when the added 1
            // builds up: from 2 to 100000 pixels the step is 2, and the last x of 199998 would
            // select pixel 3 of a two-pixel line.
            out[i] = in[std::min<uint64_t>(x >> 16, src->width - 1)];
        }
    }
    return 0;
}

long DevImage_Merge(DevImageBuf* dst, DevImageBuf* src, int factor) {
    if (src == nullptr || dst == nullptr) {
        DEV_IMAGE_LOGE("arg err");
        return -2;
    }
    // Chroma bytes are copied in the order they have, so the two 4:2:0 formats cannot be mixed
    // here.
    if (dst->format != src->format) {
        DEV_IMAGE_LOGE("format err");
        return -2;
    }
    if (dst->width == 0 || dst->height == 0 || src->width == 0 || src->height == 0) {
        DEV_IMAGE_LOGE("width height err");
        return -2;
    }
    // Zero must not reach the loops below, since a step of 0 would read the same pixel over and
    // over. A factor of 1 is not a special case: it copies what fits.
    if (factor <= 0) return DevImage_Copy(dst, src);
    if (!IsNv420(src->format)) {
        DEV_IMAGE_LOGE("format not support");
        return -1;
    }
    for (int p = 0; p < 2; p++) {
        if (src->plane[p] == nullptr || dst->plane[p] == nullptr) {
            DEV_IMAGE_LOGE("arg err");
            return -2;
        }
    }
    const uint32_t f = static_cast<uint32_t>(factor);
    // The result is bounded by the destination, so a small one is not overrun.
    uint8_t* out = dst->plane[0];
    uint32_t outLines = 0;
    // Two counters run side by side, one over source lines in steps of the factor and one over
    // lines written. With factor 2 a 1920x1080 source fills 960x540 pixels; the rest of a larger
    // destination keeps its old content.
    for (uint32_t line = 0; line < src->height && outLines < dst->height; line += f, outLines++) {
        const uint8_t* in = src->plane[0] + static_cast<size_t>(line) * src->stride[0];
        uint32_t n = 0;
        for (uint32_t x = 0; x < src->width && n < dst->width; x += f) out[n++] = in[x];
        out += dst->stride[0];
    }
    out = dst->plane[1];
    outLines = 0;
    // Chroma is thinned by whole pairs, because stepping over single bytes would mix U with V. At
    // width 1920 and factor 2, 480 of the 960 pairs are taken, giving 960 bytes to match the 960
    // luma pixels.
    const uint32_t pairs = src->width / 2;
    for (uint32_t line = 0; line < src->height / 2 && outLines < dst->height / 2;
         line += f, outLines++) {
        const uint8_t* in = src->plane[1] + static_cast<size_t>(line) * src->stride[0];
        uint32_t n = 0;
        // Testing n + 1 keeps the second byte of a pair inside a destination of odd width.
        for (uint32_t pair = 0; pair < pairs && n + 1 < dst->width; pair += f, n += 2) {
            out[n] = in[2 * pair];
            out[n + 1] = in[2 * pair + 1];
        }
        out += dst->stride[0];
    }
    return 0;
}

namespace {

// The checks both colour conversions share; 0 when the arguments are usable.
long CheckConversion(const char* y, const char* uv, const char* rgba, int width, int height) {
    if (y == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return -2;
    }
    if (uv == nullptr) {
        DEV_IMAGE_LOGE("puv addr err");
        return -2;
    }
    if (rgba == nullptr) {
        DEV_IMAGE_LOGE("rgba addr err");
        return -2;
    }
    if (width <= 0) {
        DEV_IMAGE_LOGE("width err");
        return -2;
    }
    if (height <= 0) {
        DEV_IMAGE_LOGE("height err");
        return -2;
    }
    return 0;
}

}  // namespace

// Both conversions expect V in the first byte of a chroma pair and U in the second, the NV21
// order. The RGBA side has no stride: it is one packed block of width * height * 4 bytes. Strides
// are not checked, so they must suit the width.
long DevImage_Yuv420sp2Rgba(char* y, char* uv, char* rgba, int yStride, int uvStride, int width,
                            int height) {
    const long checked = CheckConversion(y, uv, rgba, width, height);
    if (checked != 0) return checked;
    auto* out = reinterpret_cast<uint8_t*>(rgba);
    for (int r = 0; r < height; r++) {
        const auto* luma = reinterpret_cast<const uint8_t*>(y) + static_cast<long>(r) * yStride;
        const auto* chroma =
            reinterpret_cast<const uint8_t*>(uv) + static_cast<long>(r / 2) * uvStride;
        for (int c = 0; c < width; c++, out += 4) {
            const double Y = luma[c];
            // Dividing and multiplying by 2 rounds down to the start of a pair, so pixels 4 and 5
            // both read bytes 4 and 5. With Y 81 and both chroma bytes 238, v and u are 110, and
            // the sums 206.4, -26.3 and 304.5 end as 206, 0 and 255.
            const double v = chroma[(c / 2) * 2] - 128.0;
            const double u = chroma[(c / 2) * 2 + 1] - 128.0;
            out[0] = Clamp255(Y + 1.13983 * v);
            out[1] = Clamp255(Y - 0.39465 * u - 0.5806 * v);
            out[2] = Clamp255(Y + 2.03211 * u);
            out[3] = 255;
        }
    }
    return 0;
}

long DevImage_Rgba2Yuv420sp(char* y, char* uv, char* rgba, int yStride, int uvStride, int width,
                            int height) {
    const long checked = CheckConversion(y, uv, rgba, width, height);
    if (checked != 0) return checked;
    const auto* in = reinterpret_cast<const uint8_t*>(rgba);
    for (int r = 0; r < height; r++) {
        auto* luma = reinterpret_cast<uint8_t*>(y) + static_cast<long>(r) * yStride;
        auto* chroma = reinterpret_cast<uint8_t*>(uv) + static_cast<long>(r / 2) * uvStride;
        for (int c = 0; c < width; c++, in += 4) {
            const double R = in[0];
            const double G = in[1];
            const double B = in[2];
            luma[c] = Clamp255(0.299 * R + 0.587 * G + 0.114 * B);
            // Chroma comes from the top left pixel of each 2x2 block alone; the other three affect
            // only luma. At odd widths the last column still writes a full pair, so a chroma line
            // needs room for the width rounded up to even.
            if ((r % 2) == 0 && (c % 2) == 0) {
                // The cast drops the fraction before 128 is added, so results lean towards 128.
                // Pure red gives U = -37 + 128 = 91 and V = 156 + 128 = 284, which is why the
                // clamp is still needed afterwards.
                const long U = static_cast<long>(-0.14713 * R - 0.28886 * G + 0.436 * B) + 128;
                const long V = static_cast<long>(0.615 * R - 0.51499 * G - 0.10001 * B) + 128;
                chroma[c] = Clamp255(static_cast<double>(V));
                chroma[c + 1] = Clamp255(static_cast<double>(U));
            }
        }
    }
    return 0;
}

long DevImage_DrawPoint(DevImageBuf* image, __DevImage_point point, int size, int color) {
    if (image == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return -2;
    }
    const long s = size > 10 ? size : 10;
    const long width = image->width;
    const long height = image->height;
    long x0 = static_cast<long>(point.x) - s / 2;
    long y0 = static_cast<long>(point.y) - s / 2;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    // The square is pushed back inside rather than cut, so it keeps its full size near a border.
    // With width 640, x 638 and size 20, x0 goes from 628 to 620. If the image is narrower than
    // the square, x0 turns negative and FillClipped trims it.
    if (x0 + s > width) x0 = width - s;
    if (y0 + s > height) y0 = height - s;
    // An unsupported format is logged but returns 0, unlike the -1 of DevImage_ReSize and
    // DevImage_Merge.
    if (!IsNv420(image->format)) {
        DEV_IMAGE_LOGE("format not support");
        return 0;
    }
    if (image->plane[0] == nullptr || image->plane[1] == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return -2;
    }
    // An image smaller than the square gets the part of it that fits.
    const uint8_t luma = color != 0 ? 81 : 255;
    // One value fills both bytes of a pair, so the result is the same for NV12 and NV21 and a
    // plain memset is enough. Through DevImage_Yuv420sp2Rgba, colour 0 comes out as 109, 255, 0
    // and other colours as 206, 0, 255.
    const uint8_t chroma = color != 0 ? 238 : 0;
    for (long k = 0; k < s; k++) {
        const long line = y0 + k;
        if (line < 0) continue;
        // One chroma line serves two luma lines, from chroma line y0 / 2 on.
        const long chromaLine = y0 >= 0 ? y0 / 2 + k / 2 : line / 2;
        FillClipped(image->plane[0], image->stride[0], line, x0, s, luma, height, width);
        FillClipped(image->plane[1], image->stride[1], chromaLine, x0, s, chroma, height / 2,
                    width);
    }
    return 0;
}

DevRectEXT DevImage_intersection(const DevRectEXT& a, const DevRectEXT& b) {
    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    // The inner edges win: the larger left and top, the smaller right and bottom. The casts matter
    // for negative values, which count as very large, so a left of -5 against an image starting at
    // 0 is chosen as the larger one.
    const int32_t left = u(a.left) > u(b.left) ? a.left : b.left;
    const int32_t top = u(a.top) > u(b.top) ? a.top : b.top;
    const int32_t right = u(a.right) < u(b.right) ? a.right : b.right;
    const int32_t bottom = u(a.bottom) < u(b.bottom) ? a.bottom : b.bottom;
    // The strict comparison makes rectangles that only touch count as not overlapping.
    if (u(left) < u(right) && u(top) < u(bottom)) return DevRectEXT{left, top, right, bottom};
    return DevRectEXT{0, 0, 0, 0};
}

long DevImage_DrawRect(DevImageBuf* image, __DevImage_Rect rect, int thickness, int color) {
    if (image == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return -2;
    }
    const long width = image->width;
    const long height = image->height;
    // Edges in the unsigned domain the intersection compares in.
    const DevRectEXT edges{
        rect.left, rect.top,
        static_cast<int32_t>(static_cast<uint32_t>(rect.left) + static_cast<uint32_t>(rect.width)),
        static_cast<int32_t>(static_cast<uint32_t>(rect.top) + static_cast<uint32_t>(rect.height))};
    const DevRectEXT bounds{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    const DevRectEXT clipped = DevImage_intersection(edges, bounds);
    long left = clipped.left;
    long top = clipped.top;
    long right = clipped.right;
    long bottom = clipped.bottom;
    long rw = right - left;
    long rh = bottom - top;
    // Rounds up to an even thickness so that half lies on each side of the edge: 3 becomes 4. Zero
    // or less ends as 1, the only odd value, with h = 0.
    long t = (static_cast<long>(thickness) + 1) & ~1L;
    if (t < 1) t = 1;
    const long h = t / 2;

    if (top + t + rh > height) top = height - t - rh;
    if (top < h) top = h;
    if (bottom - t < 0) bottom = t;
    if (bottom + h > height) bottom = height - h;
    if (image->format == DEV_IMAGE_FORMAT_YUYV) {
        left = (left + 1) & ~1L;
        right = (right + 1) & ~1L;
    }
    if (left + t + rw > width) left = width - t - rw;
    if (left < h) left = h;
    if (right - t < 0) right = t;
    if (right + h > width) right = width - h;
    // The edges were moved independently, so the old sizes no longer fit; the fills below rely on
    // these new ones.
    rw = right - left;
    rh = bottom - top;
    if (!IsNv420(image->format)) {
        DEV_IMAGE_LOGE("format not support");
        return 0;
    }
    if (image->plane[0] == nullptr || image->plane[1] == nullptr) {
        DEV_IMAGE_LOGE("py addr err");
        return -2;
    }
    uint8_t* luma = image->plane[0];
    uint8_t* chroma = image->plane[1];
    const uint32_t lumaStride = image->stride[0];
    const uint32_t chromaStride = image->stride[1];
    // Unsigned arithmetic keeps only the low byte: colour 1 gives 60, 4 gives 240, and 5 gives
    // 300, stored as 44. Luma is 255 for every colour.
    const uint8_t value = static_cast<uint8_t>(static_cast<uint32_t>(color) * 60u);
    const long chromaLines = height / 2;
    // Every fill is clipped to the image: a one-pixel bar on an edge that
    // touches the border would otherwise land on the line past it.
    for (long i = 0; i < t; i++) {
        FillClipped(luma, lumaStride, top - h + i, left - h, rw + t, 255, height, width);
        FillClipped(luma, lumaStride, bottom - h + i, left - h, rw + t, 255, height, width);
        const long upper = top + i - h;
        const long lower = top + i + rh - h;
        if (upper >= 0) {
            FillClipped(chroma, chromaStride, upper / 2, left - h, rw + t, value, chromaLines,
                        width);
        }
        if (lower >= 0) {
            FillClipped(chroma, chromaStride, lower / 2, left - h, rw + t, value, chromaLines,
                        width);
        }
    }
    // The side bars run only between the edges, since the horizontal bars already cover the
    // corners. Two luma lines share a chroma line, so each chroma line may be filled twice with
    // the same value.
    for (long r = top; r < bottom; r++) {
        FillClipped(luma, lumaStride, r, left - h, t, 255, height, width);
        FillClipped(luma, lumaStride, r, right - h, t, 255, height, width);
        if (r >= 0) {
            FillClipped(chroma, chromaStride, r / 2, left - h, t, value, chromaLines, width);
            FillClipped(chroma, chromaStride, r / 2, right - h, t, value, chromaLines, width);
        }
    }
    return 0;
}

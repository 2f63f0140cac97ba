// The camera metadata blocks of one capture, made from its description: one
// block per input frame, carrying the tags and records the plugin reads.
#pragma once

#include <stddef.h>

#include <memory>
#include <vector>

#include <voalgo2/CameraMetadataRecords.h>

#include "CaptureDescription.h"

struct camera_metadata;

namespace capbokeh {

// A rectangle of the main picture (size main) in sensor coordinates: the
// inverse of the plugin's mapping, which scales the centred zoom crop of the
// active array onto the picture and shows a centred band of it when the
// aspect ratios differ.
ChiRect PictureToSensor(const Rect& rect, const Rect& activeArray, double zoomRatio, Size main);

class CaptureMetadata {
  public:
    // Rectangles of the description are in main-picture pixels of size main;
    // they are stored in sensor coordinates (the active array seen through
    // the zoom), so that the plugin's mapping brings them back.
    CaptureMetadata(const CaptureDescription& capture, Size main, size_t mainFrames);
    ~CaptureMetadata();
    CaptureMetadata(const CaptureMetadata&) = delete;
    CaptureMetadata& operator=(const CaptureMetadata&) = delete;

    // Blocks stay valid and unchanged while this object lives.
    camera_metadata* main(size_t frame) const;
    camera_metadata* aux() const;
    camera_metadata* md() const;

  private:
    struct Blocks;
    std::unique_ptr<Blocks> mBlocks;
};

}  // namespace capbokeh

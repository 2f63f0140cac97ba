// A metadata block built with the capture builders, the accessor that reads
// it, and the log lines the reads produce.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <capture_metadata/MetadataBlock.h>
#include <capture_metadata/RecordBuilders.h>
#include <capture_metadata/TagNames.h>

#include "log_capture.h"
#include "nodeMetaData.h"

namespace capbokeh_test {

class NodeMetaDataTest : public ::testing::Test {
  protected:
    camera_metadata* meta() { return block_.get(); }
    void putBokehRecord() {
        block_.setRecord(capture_metadata::tag::kInputMetadataBokeh, bokeh_.record());
    }
    std::vector<std::string> messages() const { return log_.messages(); }

    capture_metadata::MetadataBlock block_;
    capture_metadata::BokehRecordBuilder bokeh_;
    voalgo2::NodeMetaData accessor_;
    LogCapture log_;
};

// Every line is the plugin's: tag BOKEH_CAPTURE, group PLUGIN, with priority
// error unless the test lowered it.
inline void ExpectPluginLines(const LogCapture& log, int priority) {
    for (const LogLine& line : log.online()) {
        EXPECT_EQ(line.tag, "BOKEH_CAPTURE") << line.text;
        EXPECT_EQ(line.group(), "PLUGIN") << line.text;
        EXPECT_EQ(line.priority, priority) << line.text;
    }
}

}  // namespace capbokeh_test

// Debug view 3 (set for this program by its properties file): the first main
// picture with the aux picture, subsampled by 2, in its top-left quarter.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "request_fixture.h"

using namespace capbokeh_test;

TEST_F(RequestTest, DebugView3PutsTheHalvedAuxIntoTheMainCopyInsteadOfTheStages) {
    MakeImages(4000, 3000, 4000, 3000);
    MakeOutputs(4000, 3000, 3);
    SetCapture(CaptureValues(), 4000, 3000);
    ASSERT_EQ(ProcessCapture(3), 0);

    const capbokeh::HostImage& out = outputs_[0];
    const capbokeh::HostImage& main = mains_[0];
    const capbokeh::HostImage& aux = auxes_[0];
    for (uint32_t y = 0; y < 3000; y++) {
        for (uint32_t x = 0; x < 4000; x++) {
            const uint8_t want = (y < 1500 && x < 2000) ? aux.line(0, 2 * y)[2 * x] : main.line(0, y)[x];
            ASSERT_EQ(out.line(0, y)[x], want) << "luma " << x << "," << y;
        }
    }
    for (uint32_t y = 0; y < 1500; y++) {
        for (uint32_t x = 0; x < 4000; x++) {
            const uint32_t pair = x / 2;
            const uint8_t want = (y < 750 && pair < 1000) ? aux.line(1, 2 * y)[4 * pair + x % 2]
                                                          : main.line(1, y)[x];
            ASSERT_EQ(out.line(1, y)[x], want) << "chroma " << x << "," << y;
        }
    }
    EXPECT_EQ(Fakes().depth.launches + Fakes().bokeh.launches, 0) << "no stage runs";
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(summaries_[0].text,
              "voDualBokeh:{processCount:0 blurLevel:0 beautyEnabled:0 hdrEnabled:0 seBokeh:0 "
              "liteMode:0 mdMode:0 fallback:0 costTime:0 ret:0}");
}

// The plugin reads its properties when it is loaded, before any test runs:
// start again with the property file in place when it is not.
int main(int argc, char** argv) {
    const char* current = getenv("CAPBOKEH_PROPERTIES");
    if (current == nullptr || strcmp(current, CAPBOKEH_DEBUGVIEW_PROPERTIES) != 0) {
        setenv("CAPBOKEH_PROPERTIES", CAPBOKEH_DEBUGVIEW_PROPERTIES, 1);
        execv("/proc/self/exe", argv);
        perror("execv");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

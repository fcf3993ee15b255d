// The per-pixel steps at the edges of their ranges, where the several-at-a-time code and the
// one-at-a-time code for the last pixel must give the same values (whole pictures are compared
// with LibRaw's own development in test_image_codecs).

#include "convert/U_RawPixelSteps.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace vantrel;

namespace {

// Seven pixels: the first ones go through the several-at-a-time code, the last ones alone.
constexpr int KPixels = 7;

TEST(RawPixelSteps, ScaleKeepsWithinRangeAndZerosAtZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct TCase {
        const char* Name;
        unsigned short Value;
        unsigned Black;
        float Scale;
        unsigned short Expected;
    };
    const TCase cases[] = {
        {"zero stays zero under a black level", 0, 100, 2.0f, 0},
        {"zero stays zero whatever the scale", 0, 100, -1.0f, 0},
        {"below black", 50, 100, 2.0f, 0},
        {"plain", 1100, 100, 2.0f, 2000},
        {"truncated", 1000, 0, 1.9999f, 1999},
        {"over the top", 60000, 0, 2.0f, 65535},
        {"no number", 1000, 0, nan, 0},
        {"infinite", 1000, 0, inf, 65535},
        {"negative scale", 1000, 0, -1.0f, 0},
        {"black beyond an int", 1000, 0xFFFFFF00u, 1.0f, 1256},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<unsigned short> values(KPixels * 4, c.Value);
        const unsigned black[4] = {c.Black, c.Black, c.Black, c.Black};
        const float scale[4] = {c.Scale, c.Scale, c.Scale, c.Scale};
        ScalePixels(reinterpret_cast<TRawPixel*>(values.data()), KPixels, black, scale);
        for (const unsigned short value : values)
            EXPECT_EQ(value, c.Expected);
    }
}

TEST(RawPixelSteps, ConvertClampsKeepsTheFourthValueAndCounts) {
    struct TCase {
        const char* Name;
        float Factor; // each output value is Factor times the pixel's first value
        int Colors;
        unsigned short First;
        unsigned short Expected;
    };
    const TCase cases[] = {
        {"plain", 0.5f, 3, 1001, 500},
        {"negative", -1.0f, 3, 1000, 0},
        {"over the top", 100.0f, 3, 1000, 65535},
        {"beyond an int", 1e30f, 3, 1000, 0}, // as LibRaw's (int) of such a float gives
        {"four colours", 0.5f, 4, 1000, 500},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        float outCam[3][4] = {};
        for (int row = 0; row < 3; ++row)
            outCam[row][0] = c.Factor;
        std::vector<unsigned short> values;
        for (int i = 0; i < KPixels; ++i)
            values.insert(values.end(), {c.First, 7, 9, 4000});
        const auto histogram = std::make_unique<TRawHistogram>();
        ConvertPixels(reinterpret_cast<TRawPixel*>(values.data()), KPixels, outCam, c.Colors,
                      *histogram);
        for (int i = 0; i < KPixels; ++i) {
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_EQ(values[size_t(i * 4 + channel)], c.Expected);
            EXPECT_EQ(values[size_t(i * 4 + 3)], 4000);
        }
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(histogram->Count(channel, c.Expected >> 3), KPixels);
        EXPECT_EQ(histogram->Count(3, 4000 >> 3), c.Colors == 4 ? KPixels : 0);
    }
}

} // namespace

#pragma once

#include <QtGlobal>

#include <functional>

namespace vantrel {

// The per-pixel steps of developing a camera RAW, over LibRaw's working picture (four 16-bit
// values a pixel). Each gives exactly the values of LibRaw's own loop, pixel for pixel, but
// several values at a time where the processor can.
using TRawPixel = unsigned short[4];

// The levels of LibRaw's histogram of developed values (a value's level is value >> 3).
constexpr int KRawHistogramLevels = 0x2000;

// LibRaw's histogram, counted in four copies that add up to it: pixels next to each other,
// often of one level, are counted in different copies, so that no count waits for the one
// before it.
struct TRawHistogram {
    static constexpr int KCopies = 4;

    // The count of AColor at ALevel.
    int Count(int AColor, int ALevel) const {
        int sum = 0;
        for (const auto& copy : Copies)
            sum += copy[AColor][ALevel];
        return sum;
    }

    // Each row a little longer than the levels: rows a multiple of 4 KiB apart would make
    // the processor take counts in different rows for the same place.
    static constexpr int KRowLength = KRawHistogramLevels + 16;
    int Copies[KCopies][4][KRowLength] = {};
};

// White balance: each value less its colour's black level, times its colour's scale, kept
// within 0 to 65535 (a value that is not positive, or no number, is 0); a value of 0 stays 0.
void ScalePixels(TRawPixel* APixels, qint64 ACount, const unsigned ABlack[4],
                 const float AScale[4]);

// One colour's black level and scale for each of a pixel's four values.
struct TScaleLevels {
    unsigned Black[4];
    float Scale[4];
};

// ScalePixels with AFirst for the first pixel and every second one after it, ASecond for the
// others (the two columns of a Bayer row).
void ScalePixels(TRawPixel* APixels, qint64 ACount, const TScaleLevels& AFirst,
                 const TScaleLevels& ASecond);

// The conversion from the camera's colours (AColors 3 or 4) to the output space: the first
// three values of each pixel become AOutCam times the pixel, truncated and kept within 0 to
// 65535; the fourth stays. Each of the pixel's first AColors values is then counted at its
// level in AHistogram.
void ConvertPixels(TRawPixel* APixels, qint64 ACount, const float AOutCam[3][4], int AColors,
                   TRawHistogram& AHistogram);

// Whether a colour filter pattern (LibRaw's filters, its second green merged into the first)
// is a plain 2 x 2 Bayer pattern: red and blue on one diagonal, green on the other.
bool IsPlainBayer(unsigned AFilters);

// Called with each run of finished pixels (whole rows) and the part of the work (0 to
// WorkerCount() - 1) that calls it; parts call at the same time, each with its own number.
using TRowsDone = std::function<void(qint64 AFirstPixel, qint64 ACount, int APart)>;

// White balance left until demosaicing reads each row, on a plain Bayer picture whose
// second green LibRaw moves into the first green's place meanwhile: each place is scaled with
// the levels of the colour it came from, exactly as if it had been scaled before the move.
class TBayerScale {
public:
    // Whether a picture of this colour filter pattern (LibRaw's filters before the move) can
    // be scaled so.
    static bool Fits(unsigned AFilters);

    TBayerScale(const unsigned ABlack[4], const float AScale[4], unsigned AFilters);

    // Scales the pixels of ARow (of a picture AWidth wide) from AFirst to ALast, ALast not
    // included.
    void ScaleRow(TRawPixel* APixels, int AWidth, int ARow, int AFirst, int ALast) const;

private:
    TScaleLevels FLevels[2][2]; // by row and column parity
};

// Called with each row once before any step reads it; rows of different parts at once.
using TRowPrepare = std::function<void(int ARow)>;

// Patterned Pixel Grouping demosaicing of a plain Bayer picture of AWidth x AHeight, its three
// pixels at each border already filled: the values of LibRaw's ppg_interpolate, made in one
// sweep over the picture instead of three, on all cores. APrepare, if given, gets every row
// once before it is read; ARowsDone, if given, gets every row once as soon as no step reads it
// any more, while the row is still in the processor's cache.
void InterpolatePpg(TRawPixel* APixels, int AWidth, int AHeight, unsigned AFilters,
                    const TRowsDone& ARowsDone = {}, const TRowPrepare& APrepare = {});

// The cores the steps run on.
int WorkerCount();

// Runs AWork(first, last, part) over the parts of [0, ACount), one part a core, in parallel.
void ParallelParts(qint64 ACount, const std::function<void(qint64, qint64, int)>& AWork);

} // namespace vantrel

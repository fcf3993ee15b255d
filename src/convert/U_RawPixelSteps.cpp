#include "convert/U_RawPixelSteps.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

// In float up to the clamp: a crafted file's scale can take the product far beyond an int (or
// make it no number), which no conversion may meet.
unsigned short ScaleValue(unsigned short AValue, unsigned ABlack, float AScale) {
    if (AValue == 0)
        return 0;
    // Unsigned arithmetic, as LibRaw subtracts its unsigned black level from an int.
    const auto value = int(unsigned(AValue) - ABlack);
    const float scaled = float(value) * AScale;
    return scaled > 0 ? static_cast<unsigned short>(std::min(scaled, 65535.0f)) : 0;
}

void ScaleScalar(TRawPixel* APixels, qint64 ACount, const unsigned ABlack[4],
                 const float AScale[4]) {
    for (qint64 i = 0; i < ACount; ++i)
        for (int c = 0; c < 4; ++c)
            APixels[i][c] = ScaleValue(APixels[i][c], ABlack[c], AScale[c]);
}

// An int truncated from a float (an out-of-range or NaN float gives INT_MIN, as the x86
// conversion does), kept within 0 to 65535.
unsigned short ClampConverted(float AValue) {
    const int value = AValue > -2147483648.0f && AValue < 2147483648.0f ? int(AValue) : INT32_MIN;
    return static_cast<unsigned short>(std::clamp(value, 0, 65535));
}

void ConvertScalar(TRawPixel* APixels, qint64 ACount, const float AOutCam[3][4], int AColors,
                   TRawHistogram& AHistogram) {
    for (qint64 i = 0; i < ACount; ++i) {
        unsigned short* pixel = APixels[i];
        float out[3];
        for (int row = 0; row < 3; ++row) {
            out[row] = AOutCam[row][0] * pixel[0] + AOutCam[row][1] * pixel[1] +
                       AOutCam[row][2] * pixel[2];
            if (AColors == 4)
                out[row] = out[row] + AOutCam[row][3] * pixel[3];
        }
        for (int c = 0; c < 3; ++c)
            pixel[c] = ClampConverted(out[c]);
        for (int c = 0; c < AColors; ++c)
            ++AHistogram.Copies[0][c][pixel[c] >> 3];
    }
}

#if defined(__SSE2__)
// Four int32 lanes kept within 0 to 65535 (a negative lane, INT_MIN included, is 0).
__m128i Clamp16(__m128i AValues) {
    const __m128i positive = _mm_and_si128(AValues, _mm_cmpgt_epi32(AValues, _mm_set1_epi32(-1)));
    const __m128i over = _mm_cmpgt_epi32(positive, _mm_set1_epi32(65535));
    return _mm_or_si128(_mm_andnot_si128(over, positive),
                        _mm_and_si128(over, _mm_set1_epi32(65535)));
}

// Two sets of four lanes within 0 to 65535 as eight 16-bit lanes, AFirst's first.
__m128i PackTwo(__m128i AFirst, __m128i ASecond) {
    const __m128i middle = _mm_set1_epi32(0x8000);
    return _mm_xor_si128(
        _mm_packs_epi32(_mm_sub_epi32(AFirst, middle), _mm_sub_epi32(ASecond, middle)),
        _mm_set1_epi16(short(0x8000)));
}

// The same rule as ScaleValue on the four values of one pixel.
__m128i ScaleLanes(__m128i AValues, __m128i ABlack, __m128 AScale) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 scaled = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(AValues, ABlack)), AScale);
    const __m128 positive = _mm_cmpgt_ps(scaled, _mm_setzero_ps());
    const __m128 clamped = _mm_and_ps(_mm_min_ps(scaled, _mm_set1_ps(65535.0f)), positive);
    const __m128i result = _mm_cvttps_epi32(clamped);
    return _mm_andnot_si128(_mm_cmpeq_epi32(AValues, zero), result);
}
#endif

// The colour of a place in a filter pattern, as LibRaw's FC.
int FilterColor(unsigned AFilters, int ARow, int AColumn) {
    return int(AFilters >> ((((ARow << 1) & 14) + (AColumn & 1)) << 1) & 3);
}

int Limit(int AValue, int ALow, int AHigh) {
    return std::max(ALow, std::min(AValue, AHigh));
}

// AValue kept between two bounds given in either order.
int LimitBetween(int AValue, int ABound, int AOther) {
    return ABound < AOther ? Limit(AValue, ABound, AOther) : Limit(AValue, AOther, ABound);
}

int Clip(int AValue) {
    return Limit(AValue, 0, 65535);
}

// The three steps of PPG on one row each. Green needs the rows three above and below as the
// camera gave them; RedBlue needs the green of the rows next to its own.
class TPpgRows {
public:
    TPpgRows(TRawPixel* APixels, int AWidth, int AHeight, unsigned AFilters)
        : Pixels(APixels), Width(AWidth), Height(AHeight), Filters(AFilters) {}

    // Whether ARow has green to make, and the first red or blue place where it is made.
    bool HasGreen(int ARow) const { return ARow >= 3 && ARow < Height - 3; }
    int GreenStart(int ARow) const { return 3 + (FilterColor(Filters, ARow, 3) & 1); }

    // Green at the red and blue places from AColumn on, along the direction with the smaller
    // gradient.
    void Green(int ARow, int AColumn) const {
        const int c = FilterColor(Filters, ARow, AColumn);
        TRawPixel* pix = Pixels + qint64(ARow) * Width + AColumn;
        for (int column = AColumn; column < Width - 3; column += 2, pix += 2) {
            const TGuess across = GreenAlong(pix, c, 1);
            const TGuess down = GreenAlong(pix, c, Width);
            const bool vertical = across.Gradient > down.Gradient;
            const int d = vertical ? Width : 1;
            pix[0][1] = static_cast<unsigned short>(
                LimitBetween((vertical ? down.Value : across.Value) >> 2, pix[d][1], pix[-d][1]));
        }
    }

    // Red and blue at the green places, then blue at the red places and red at the blue ones.
    void RedBlue(int ARow) const {
        if (ARow < 1 || ARow >= Height - 1)
            return;
        const int w = Width;
        const qint64 rowStart = qint64(ARow) * w;
        int start = 1 + (FilterColor(Filters, ARow, 2) & 1);
        int c = FilterColor(Filters, ARow, start + 1);
        for (int column = start; column < Width - 1; column += 2) {
            TRawPixel& p = Pixels[rowStart + column];
            const TRawPixel* pix = &p;
            const int twice = 2 * pix[0][1];
            p[c] = static_cast<unsigned short>(
                Clip((pix[-1][c] + pix[1][c] + twice - pix[-1][1] - pix[1][1]) >> 1));
            const int other = 2 - c;
            p[other] = static_cast<unsigned short>(
                Clip((pix[-w][other] + pix[w][other] + twice - pix[-w][1] - pix[w][1]) >> 1));
        }
        start = 1 + (FilterColor(Filters, ARow, 1) & 1);
        c = 2 - FilterColor(Filters, ARow, start);
        for (int column = start; column < Width - 1; column += 2) {
            TRawPixel& p = Pixels[rowStart + column];
            const TRawPixel* pix = &p;
            int diff[2];
            int guess[2];
            const int ds[2] = {w + 1, w - 1};
            for (int i = 0; i < 2; ++i) {
                const int d = ds[i];
                diff[i] = std::abs(pix[-d][c] - pix[d][c]) + std::abs(pix[-d][1] - pix[0][1]) +
                          std::abs(pix[d][1] - pix[0][1]);
                guess[i] = pix[-d][c] + pix[d][c] + 2 * pix[0][1] - pix[-d][1] - pix[d][1];
            }
            const int value = diff[0] != diff[1] ? guess[diff[0] > diff[1] ? 1 : 0] >> 1
                                                 : (guess[0] + guess[1]) >> 2;
            p[c] = static_cast<unsigned short>(Clip(value));
        }
    }

private:
    struct TGuess {
        int Value;    // four times the green
        int Gradient; // how much the picture changes along the direction
    };

    // Green at APix (of colour AColor) from its neighbours AStep places away on both sides.
    static TGuess GreenAlong(const TRawPixel* APix, int AColor, qint64 AStep) {
        const auto at = [&](qint64 AOffset, int AChannel) {
            return int(APix[AOffset][AChannel]);
        };
        const int c = AColor;
        const qint64 d = AStep;
        const int value = (at(-d, 1) + at(0, c) + at(d, 1)) * 2 - at(-2 * d, c) - at(2 * d, c);
        const int gradient =
            (std::abs(at(-2 * d, c) - at(0, c)) + std::abs(at(2 * d, c) - at(0, c)) +
             std::abs(at(-d, 1) - at(d, 1))) *
                3 +
            (std::abs(at(3 * d, 1) - at(d, 1)) + std::abs(at(-3 * d, 1) - at(-d, 1))) * 2;
        return {value, gradient};
    }

    TRawPixel* Pixels;
    int Width;
    int Height;
    unsigned Filters;

    friend class TGreenMaker;
};

#if defined(__SSE2__)
__m128i Abs32(__m128i AValue) {
    const __m128i sign = _mm_srai_epi32(AValue, 31);
    return _mm_sub_epi32(_mm_xor_si128(AValue, sign), sign);
}

__m128i Min32(__m128i A, __m128i B) {
    const __m128i greater = _mm_cmpgt_epi32(A, B);
    return _mm_or_si128(_mm_and_si128(greater, B), _mm_andnot_si128(greater, A));
}

__m128i Max32(__m128i A, __m128i B) {
    const __m128i greater = _mm_cmpgt_epi32(A, B);
    return _mm_or_si128(_mm_and_si128(greater, A), _mm_andnot_si128(greater, B));
}

__m128i Load32(const int32_t* AValues) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(AValues));
}

// Green for the rows of one part, four places at a time. Making green reads only the values
// the camera gave (each place's own colour), which no step of PPG changes: those of the seven
// rows around the one made are kept here as 32-bit numbers, split into even and odd columns,
// so that the four places' neighbours lie side by side.
class TGreenMaker {
public:
    explicit TGreenMaker(const TPpgRows& ARows)
        : FRows(ARows), FHalf((ARows.Width + 1) / 2), FPlanes(size_t(KSlots) * 2 * size_t(FHalf)) {}

    void Row(int ARow) {
        if (!FRows.HasGreen(ARow))
            return;
        const int width = FRows.Width;
        const int start = FRows.GreenStart(ARow);
        const int parity = start & 1;
        // Four places at a time while the fourth one's neighbours lie within the row.
        const int fourth = 6;
        if (start + fourth >= width - 3) {
            FRows.Green(ARow, start);
            return;
        }
        const int32_t* own = Plane(ARow, parity);
        const int32_t* up[4] = {own, Plane(ARow - 1, parity), Plane(ARow - 2, parity),
                                Plane(ARow - 3, parity)};
        const int32_t* down[4] = {own, Plane(ARow + 1, parity), Plane(ARow + 2, parity),
                                  Plane(ARow + 3, parity)};
        // The other columns of the row: the greens left and right of each place.
        const int32_t* beside = Plane(ARow, 1 - parity) + (parity == 1 ? 0 : -1);
        TRawPixel* pixels = FRows.Pixels + qint64(ARow) * width;
        int column = start;
        for (; column + fourth < width - 3; column += 8) {
            const int k = column >> 1;
            const __m128i at = Load32(own + k);
            const __m128i left2 = Load32(own + k - 1);
            const __m128i right2 = Load32(own + k + 1);
            const __m128i left1 = Load32(beside + k);
            const __m128i right1 = Load32(beside + k + 1);
            const __m128i left3 = Load32(beside + k - 1);
            const __m128i right3 = Load32(beside + k + 2);
            const __m128i up1 = Load32(up[1] + k);
            const __m128i up2 = Load32(up[2] + k);
            const __m128i up3 = Load32(up[3] + k);
            const __m128i down1 = Load32(down[1] + k);
            const __m128i down2 = Load32(down[2] + k);
            const __m128i down3 = Load32(down[3] + k);
            const __m128i across = Guess(left1, at, right1, left2, right2);
            const __m128i vertical = Guess(up1, at, down1, up2, down2);
            const __m128i acrossGradient =
                Gradient(at, left2, right2, left1, right1, left3, right3);
            const __m128i verticalGradient = Gradient(at, up2, down2, up1, down1, up3, down3);
            // Down where the gradient across is the larger, as the scalar rule chooses.
            const __m128i useDown = _mm_cmpgt_epi32(acrossGradient, verticalGradient);
            const __m128i guess = _mm_srai_epi32(Choose(useDown, vertical, across), 2);
            const __m128i next = Choose(useDown, down1, right1);
            const __m128i previous = Choose(useDown, up1, left1);
            const __m128i green = Max32(Min32(next, previous), Min32(guess, Max32(next, previous)));
            alignas(16) int32_t values[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(values), green);
            for (int i = 0; i < 4; ++i)
                pixels[column + 2 * i][1] = static_cast<unsigned short>(values[i]);
        }
        FRows.Green(ARow, column);
    }

private:
    static constexpr int KSlots = 8; // rows kept: the seven read, and the next

    static __m128i Choose(__m128i AMask, __m128i AIfSet, __m128i AOtherwise) {
        return _mm_or_si128(_mm_and_si128(AMask, AIfSet), _mm_andnot_si128(AMask, AOtherwise));
    }

    static __m128i Guess(__m128i ABefore1, __m128i AAt, __m128i AAfter1, __m128i ABefore2,
                         __m128i AAfter2) {
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(ABefore1, AAt), AAfter1);
        return _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(sum, sum), ABefore2), AAfter2);
    }

    static __m128i Gradient(__m128i AAt, __m128i ABefore2, __m128i AAfter2, __m128i ABefore1,
                            __m128i AAfter1, __m128i ABefore3, __m128i AAfter3) {
        const __m128i near = _mm_add_epi32(
            _mm_add_epi32(Abs32(_mm_sub_epi32(ABefore2, AAt)), Abs32(_mm_sub_epi32(AAfter2, AAt))),
            Abs32(_mm_sub_epi32(ABefore1, AAfter1)));
        const __m128i far = _mm_add_epi32(Abs32(_mm_sub_epi32(AAfter3, AAfter1)),
                                          Abs32(_mm_sub_epi32(ABefore3, ABefore1)));
        return _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(near, near), near),
                             _mm_add_epi32(far, far));
    }

    // The camera's values of ARow's columns of AParity, taken from the picture the first time
    // the row is asked for.
    const int32_t* Plane(int ARow, int AParity) {
        const int slot = ARow & (KSlots - 1);
        int32_t* even = FPlanes.data() + size_t(slot) * 2 * size_t(FHalf);
        int32_t* odd = even + FHalf;
        if (FSlotRows[slot] != ARow) {
            FSlotRows[slot] = ARow;
            const TRawPixel* pixels = FRows.Pixels + qint64(ARow) * FRows.Width;
            const int evenColor = FilterColor(FRows.Filters, ARow, 0);
            const int oddColor = FilterColor(FRows.Filters, ARow, 1);
            for (int column = 0; column + 1 < FRows.Width; column += 2) {
                even[column >> 1] = pixels[column][evenColor];
                odd[column >> 1] = pixels[column + 1][oddColor];
            }
            if (FRows.Width & 1)
                even[FHalf - 1] = pixels[FRows.Width - 1][evenColor];
        }
        return AParity == 0 ? even : odd;
    }

    const TPpgRows& FRows;
    int FHalf;
    std::vector<int32_t> FPlanes;
    int FSlotRows[KSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
#else
// Green one place at a time.
class TGreenMaker {
public:
    explicit TGreenMaker(const TPpgRows& ARows) : FRows(ARows) {}
    void Row(int ARow) {
        if (FRows.HasGreen(ARow))
            FRows.Green(ARow, FRows.GreenStart(ARow));
    }

private:
    const TPpgRows& FRows;
};
#endif

} // namespace

void ScalePixels(TRawPixel* APixels, qint64 ACount, const unsigned ABlack[4],
                 const float AScale[4]) {
    TScaleLevels levels{};
    std::copy(ABlack, ABlack + 4, levels.Black);
    std::copy(AScale, AScale + 4, levels.Scale);
    ScalePixels(APixels, ACount, levels, levels);
}

void ScalePixels(TRawPixel* APixels, qint64 ACount, const TScaleLevels& AFirst,
                 const TScaleLevels& ASecond) {
    qint64 done = 0;
#if defined(__SSE2__)
    const auto black = [](const TScaleLevels& ALevels) {
        return _mm_setr_epi32(int(ALevels.Black[0]), int(ALevels.Black[1]), int(ALevels.Black[2]),
                              int(ALevels.Black[3]));
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstBlack = black(AFirst);
    const __m128i secondBlack = black(ASecond);
    const __m128 firstScale = _mm_loadu_ps(AFirst.Scale);
    const __m128 secondScale = _mm_loadu_ps(ASecond.Scale);
    for (; done + 2 <= ACount; done += 2) {
        auto* at = reinterpret_cast<__m128i*>(APixels + done);
        const __m128i two = _mm_loadu_si128(at);
        const __m128i first = ScaleLanes(_mm_unpacklo_epi16(two, zero), firstBlack, firstScale);
        const __m128i second = ScaleLanes(_mm_unpackhi_epi16(two, zero), secondBlack, secondScale);
        _mm_storeu_si128(at, PackTwo(first, second));
    }
#endif
    for (; done < ACount; ++done) {
        const TScaleLevels& levels = done % 2 == 0 ? AFirst : ASecond;
        ScaleScalar(APixels + done, 1, levels.Black, levels.Scale);
    }
}

void ConvertPixels(TRawPixel* APixels, qint64 ACount, const float AOutCam[3][4], int AColors,
                   TRawHistogram& AHistogram) {
#if defined(__SSE2__)
    const bool four = AColors == 4;
    qint64 i = 0;
    // Four pixels at a time, their values sorted by colour: each lane is one pixel's sum, in
    // the order of the scalar sum.
    __m128 matrix[3][4];
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 4; ++c)
            matrix[row][c] = _mm_set1_ps(AOutCam[row][c]);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= ACount; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(APixels + i);
        const __m128i first = _mm_loadu_si128(at);
        const __m128i second = _mm_loadu_si128(at + 1);
        const __m128i mixedLow = _mm_unpacklo_epi16(first, second);
        const __m128i mixedHigh = _mm_unpackhi_epi16(first, second);
        const __m128i redGreen = _mm_unpacklo_epi16(mixedLow, mixedHigh);
        const __m128i blueLast = _mm_unpackhi_epi16(mixedLow, mixedHigh);
        const __m128 in[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(redGreen, zero)),
                              _mm_cvtepi32_ps(_mm_unpackhi_epi16(redGreen, zero)),
                              _mm_cvtepi32_ps(_mm_unpacklo_epi16(blueLast, zero)),
                              _mm_cvtepi32_ps(_mm_unpackhi_epi16(blueLast, zero))};
        __m128i out[3];
        for (int row = 0; row < 3; ++row) {
            __m128 sum = _mm_mul_ps(matrix[row][0], in[0]);
            sum = _mm_add_ps(sum, _mm_mul_ps(matrix[row][1], in[1]));
            sum = _mm_add_ps(sum, _mm_mul_ps(matrix[row][2], in[2]));
            if (four)
                sum = _mm_add_ps(sum, _mm_mul_ps(matrix[row][3], in[3]));
            out[row] = Clamp16(_mm_cvttps_epi32(sum));
        }
        const __m128i last = _mm_unpackhi_epi16(blueLast, zero);
        const __m128i newRedGreen = PackTwo(out[0], out[1]);
        const __m128i newBlueLast = PackTwo(out[2], last);
        const __m128i low = _mm_unpacklo_epi16(newRedGreen, newBlueLast);
        const __m128i high = _mm_unpackhi_epi16(newRedGreen, newBlueLast);
        _mm_storeu_si128(at, _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(low, high));
        alignas(16) int32_t levels[4][4];
        for (int c = 0; c < 3; ++c)
            _mm_store_si128(reinterpret_cast<__m128i*>(levels[c]), _mm_srli_epi32(out[c], 3));
        _mm_store_si128(reinterpret_cast<__m128i*>(levels[3]), _mm_srli_epi32(last, 3));
        for (int c = 0; c < AColors; ++c)
            for (int pixel = 0; pixel < 4; ++pixel)
                ++AHistogram.Copies[pixel][c][levels[c][pixel]];
    }
    // The rest one at a time.
    ConvertScalar(APixels + i, ACount - i, AOutCam, AColors, AHistogram);
#else
    ConvertScalar(APixels, ACount, AOutCam, AColors, AHistogram);
#endif
}

} // namespace vantrel

namespace vantrel {

bool IsPlainBayer(unsigned AFilters) {
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 2; ++column)
            if (FilterColor(AFilters, row, column) != FilterColor(AFilters, row & 1, column))
                return false;
    const int topLeft = FilterColor(AFilters, 0, 0);
    const int topRight = FilterColor(AFilters, 0, 1);
    const int bottomLeft = FilterColor(AFilters, 1, 0);
    const int bottomRight = FilterColor(AFilters, 1, 1);
    const bool greenFalling =
        topLeft == 1 && bottomRight == 1 && topRight + bottomLeft == 2 && topRight != 1;
    const bool greenRising =
        topRight == 1 && bottomLeft == 1 && topLeft + bottomRight == 2 && topLeft != 1;
    return greenFalling || greenRising;
}

void InterpolatePpg(TRawPixel* APixels, int AWidth, int AHeight, unsigned AFilters,
                    const TRowsDone& ARowsDone, const TRowPrepare& APrepare) {
    const TPpgRows rows(APixels, AWidth, AHeight, AFilters);
    const auto done = [&](int ARow, int APart) {
        if (ARowsDone)
            ARowsDone(qint64(ARow) * AWidth, AWidth, APart);
    };
    const auto prepare = [&](int ARow) {
        if (APrepare)
            APrepare(ARow);
    };
    // Each part runs down its rows with red and blue one row behind green, and hands a row on
    // once green three rows further down is made. The three rows at each end of a part are
    // read by the next part too: they are prepared before the parts start, and handed on once
    // all parts are done, after the red and blue of each part's first and last row, which need
    // the next part's green.
    const int parts = int(std::clamp<qint64>(AHeight / 16, 1, WorkerCount()));
    std::vector<int> edges;
    for (int part = 0; part <= parts; ++part)
        edges.push_back(int(qint64(AHeight) * part / parts));
    const auto inner = [&](int APart) {
        return std::pair{edges[size_t(APart)] + 3, edges[size_t(APart) + 1] - 3};
    };
    const auto outerRows = [&](const std::function<void(int)>& AStep) {
        for (int part = 0; part < parts; ++part) {
            const auto [innerFirst, innerLast] = inner(part);
            for (int row = edges[size_t(part)]; row < edges[size_t(part) + 1]; ++row)
                if (row < innerFirst || row >= innerLast)
                    AStep(row);
        }
    };
    outerRows(prepare);
    ParallelParts(parts, [&](qint64 AFirst, qint64 ALast, int AWorker) {
        for (auto part = int(AFirst); part < int(ALast); ++part) {
            const int first = edges[size_t(part)];
            const int last = edges[size_t(part) + 1];
            const auto [innerFirst, innerLast] = inner(part);
            TGreenMaker green(rows);
            for (int row = first; row < last; ++row) {
                if (row + 3 >= innerFirst && row + 3 < innerLast)
                    prepare(row + 3);
                green.Row(row);
                if (row - 1 > first)
                    rows.RedBlue(row - 1);
                if (row - 4 >= innerFirst && row - 4 < innerLast)
                    done(row - 4, AWorker);
            }
            for (int row = std::max(innerFirst, last - 4); row < innerLast; ++row)
                done(row, AWorker);
        }
    });
    for (int part = 0; part < parts; ++part) {
        rows.RedBlue(edges[size_t(part)]);
        if (edges[size_t(part) + 1] - 1 > edges[size_t(part)])
            rows.RedBlue(edges[size_t(part) + 1] - 1);
    }
    outerRows([&](int ARow) { done(ARow, 0); });
}

bool TBayerScale::Fits(unsigned AFilters) {
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 2; ++column)
            if (FilterColor(AFilters, row, column) != FilterColor(AFilters, row & 1, column))
                return false;
    return IsPlainBayer(AFilters & ~((AFilters & 0x55555555U) << 1));
}

TBayerScale::TBayerScale(const unsigned ABlack[4], const float AScale[4], unsigned AFilters) {
    // LibRaw moves the value of colour 3 into place 1 in the rows of the parity of
    // FC(1, 0) >> 1, at the columns of the parity of FC(row, 1) & 1.
    const int movedRow = (FilterColor(AFilters, 1, 0) >> 1) & 1;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) {
            TScaleLevels& levels = FLevels[row][column];
            std::copy(ABlack, ABlack + 4, levels.Black);
            std::copy(AScale, AScale + 4, levels.Scale);
            if (row == movedRow && column == (FilterColor(AFilters, row, 1) & 1)) {
                levels.Black[1] = ABlack[3];
                levels.Scale[1] = AScale[3];
            }
        }
}

void TBayerScale::ScaleRow(TRawPixel* APixels, int AWidth, int ARow, int AFirst, int ALast) const {
    if (ALast <= AFirst)
        return;
    const auto& levels = FLevels[ARow & 1];
    ScalePixels(APixels + qint64(ARow) * AWidth + AFirst, ALast - AFirst, levels[AFirst & 1],
                levels[(AFirst + 1) & 1]);
}

int WorkerCount() {
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

void ParallelParts(qint64 ACount, const std::function<void(qint64, qint64, int)>& AWork) {
    const int parts = int(std::clamp<qint64>(ACount, 1, WorkerCount()));
    std::vector<std::jthread> workers;
    for (int part = 1; part < parts; ++part)
        workers.emplace_back(AWork, ACount * part / parts, ACount * (part + 1) / parts, part);
    AWork(0, ACount / parts, 0);
}

} // namespace vantrel

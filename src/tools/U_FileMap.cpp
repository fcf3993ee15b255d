#include "tools/U_FileMap.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

[[noreturn]] void Fail(const char* AStep, const QString& AFileName, const QString& AReason) {
    throw EMappingError(
        QStringLiteral("%1: \"%2\": %3").arg(QLatin1String(AStep), AFileName, AReason));
}

#if defined(__SSE2__)
// Looks at sixteen places at a time and compares the rest of APattern (two bytes or more) only
// where its first and last bytes both match, which in image data is about one place in
// 65,000: several times quicker than memmem on a preview file. Appends what it finds to
// AOffsets and returns where the search goes on, past the last whole block.
qint64 FindPatternByBlocks(QByteArrayView AData, QByteArrayView APattern, TOffsetArray& AOffsets) {
    const char* const data = AData.data();
    const qint64 size = AData.size();
    const qint64 length = APattern.size();
    const __m128i first = _mm_set1_epi8(APattern.front());
    const __m128i last = _mm_set1_epi8(APattern.back());
    qint64 next = 0; // matches never overlap
    qint64 at = 0;
    for (; at + length - 1 + 16 <= size; at += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i ends =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + length - 1));
        auto candidates = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
        for (; candidates != 0; candidates &= candidates - 1) {
            const qint64 place = at + __builtin_ctz(candidates);
            if (place >= next &&
                std::memcmp(data + place + 1, APattern.data() + 1, size_t(length - 2)) == 0) {
                AOffsets.push_back(place);
                next = place + length;
            }
        }
    }
    return std::max(at, next);
}
#endif

} // namespace

TReadFile OpenForScan(const QString& AFileName) {
    try {
        TReadFile file(AFileName);
        if (file.Size() == 0)
            Fail("Failed to create file mapping object", AFileName,
                 QStringLiteral("File is empty"));
        return file;
    } catch (const EOpenError& e) {
        Fail("Failed to open file for mapping", AFileName, e.Reason());
    }
}

TOffsetArray FindPattern(QByteArrayView AData, QByteArrayView APattern) {
    TOffsetArray offsets;
    if (APattern.isEmpty())
        return offsets;
    const char* const begin = AData.data();
    const char* const end = begin + AData.size();
    const char* from = begin;
#if defined(__SSE2__)
    if (APattern.size() >= 2)
        from += FindPatternByBlocks(AData, APattern, offsets);
#endif
    for (const char* p = from; end - p >= APattern.size();) {
        const void* hit = ::memmem(p, static_cast<size_t>(end - p), APattern.data(),
                                   static_cast<size_t>(APattern.size()));
        if (!hit)
            break;
        const auto* match = static_cast<const char*>(hit);
        offsets.push_back(match - begin);
        p = match + APattern.size();
    }
    return offsets;
}

} // namespace vantrel

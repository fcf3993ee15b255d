#include "ratings/U_EmbeddedXmp.h"

#include "tools/U_FileMap.h"

#include <cstdint>
#include <cstring>

namespace vantrel {

namespace {

// Both tags contain this text, which cannot overlap itself: every tag of either kind is
// one occurrence of it, told apart by the bytes around it.
constexpr QByteArrayView TagName("x:xmpmeta");

#if defined(__GNUC__)
// Sixteen bytes compared at once, on any processor the compiler knows.
typedef char TBlock __attribute__((vector_size(16)));

TBlock Splat(char AByte) {
    TBlock block;
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = AByte;
    return block;
}

TBlock Load(const char* AAt) {
    TBlock block;
    std::memcpy(&block, AAt, sizeof block);
    return block;
}

bool AnySet(TBlock ABlock) {
    std::uint64_t halves[2];
    std::memcpy(halves, &ABlock, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The next occurrence of the tag name from AFrom on. Positions whose byte is the name's
// first one and whose byte eight further on is its last one are the only candidates; on
// file data they are rare, so the search runs at memory speed (glibc's memmem, built for
// any needle, reaches about half of it).
const char* FindTagName(const char* AFrom, const char* AEnd) {
    constexpr qsizetype Step = 2 * sizeof(TBlock);
    constexpr qsizetype Last = TagName.size() - 1;
    const TBlock first = Splat(TagName.front());
    const TBlock last = Splat(TagName.back());
    const char* p = AFrom;
    for (; AEnd - p >= Step + Last; p += Step) {
        const TBlock candidates = ((Load(p) == first) & (Load(p + Last) == last)) |
                                  ((Load(p + 16) == first) & (Load(p + 16 + Last) == last));
        if (!AnySet(candidates))
            continue;
        for (const char* q = p; q < p + Step; ++q)
            if (std::memcmp(q, TagName.data(), size_t(TagName.size())) == 0)
                return q;
    }
    return static_cast<const char*>(
        ::memmem(p, size_t(AEnd - p), TagName.data(), size_t(TagName.size())));
}
#else
const char* FindTagName(const char* AFrom, const char* AEnd) {
    return static_cast<const char*>(
        ::memmem(AFrom, size_t(AEnd - AFrom), TagName.data(), size_t(TagName.size())));
}
#endif

} // namespace

std::optional<TPacketSpan> FindEmbeddedXmp(QByteArrayView AData) {
    const char* const begin = AData.data();
    const char* const end = begin + AData.size();
    const char* opening = nullptr;
    const char* closingEnd = nullptr;
    for (const char* p = begin; end - p >= TagName.size();) {
        const char* hit = FindTagName(p, end);
        if (!hit)
            break;
        p = hit + TagName.size();
        if (hit - begin >= 1 && hit[-1] == '<') {
            if (opening)
                return std::nullopt; // a second opening tag
            opening = hit - 1;
        } else if (hit - begin >= 2 && hit[-2] == '<' && hit[-1] == '/' && p < end && *p == '>') {
            if (closingEnd)
                return std::nullopt; // a second closing tag
            closingEnd = p + 1;
        }
    }
    // A closing tag in front of the opening one (tags cannot overlap) encloses no packet.
    if (!opening || !closingEnd || closingEnd <= opening)
        return std::nullopt;
    return TPacketSpan{opening - begin, closingEnd - begin};
}

bool ExtractEmbeddedXmp(const QString& AFileName, QByteArray& ADest) {
    const TFileMap map(AFileName);
    const auto span = FindEmbeddedXmp(map.Bytes());
    if (!span)
        return false;
    ADest.append(map.Bytes().sliced(span->Start, span->Size()));
    return true;
}

} // namespace vantrel

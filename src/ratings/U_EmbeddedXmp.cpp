#include "ratings/U_EmbeddedXmp.h"

#include "tools/U_Errors.h"
#include "tools/U_FileMap.h"
#include "xmp/U_ExtendedXmp.h"
#include "xmp/U_JpegSegments.h"

#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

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

// The tags of a file read block by block: each block is scanned where it lies, and the few
// bytes a tag cut by the block's end needs are handed on to the next block.
class TTagScan {
public:
    // Scans ABlock, the file's bytes from AOffset on; AAtEnd for the block that ends the file.
    // Returns how many bytes at the end of the block the next one must start with. Stops
    // early once the file holds a second tag of a kind.
    qsizetype Feed(QByteArrayView ABlock, qint64 AOffset, bool AAtEnd) {
        const char* const begin = ABlock.data();
        const char* const end = begin + ABlock.size();
        const char* p = begin + std::max<qint64>(0, FSearchFrom - AOffset);
        while (!FAmbiguous && end - p >= TagName.size()) {
            const char* hit = FindTagName(p, end);
            if (!hit)
                break;
            if (!AAtEnd && end - hit < TagName.size() + 1) {
                // The ">" of a closing tag may be in the next block: look at it there.
                FSearchFrom = AOffset + (hit - begin);
                return end - hit + std::min<qsizetype>(2, hit - begin);
            }
            Classify(hit, begin, end, AOffset);
            p = hit + TagName.size();
        }
        // A tag whose name starts in the block's last bytes is found in the next block, with
        // the two bytes in front of it.
        const qsizetype from = std::max<qsizetype>(p - begin, ABlock.size() - (TagName.size() - 1));
        FSearchFrom = AOffset + std::max<qsizetype>(0, from);
        return ABlock.size() - std::clamp<qsizetype>(from - 2, 0, ABlock.size());
    }

    bool Ambiguous() const { return FAmbiguous; }

    std::optional<TPacketSpan> Packet() const {
        // A closing tag in front of the opening one (tags cannot overlap) encloses no packet.
        if (FAmbiguous || FOpening < 0 || FClosingEnd < 0 || FClosingEnd <= FOpening)
            return std::nullopt;
        return TPacketSpan{FOpening, FClosingEnd};
    }

private:
    // AHit is an occurrence of the tag name; the bytes around it tell which tag it is.
    void Classify(const char* AHit, const char* ABegin, const char* AEnd, qint64 AOffset) {
        const qint64 at = AOffset + (AHit - ABegin);
        const char* after = AHit + TagName.size();
        if (AHit - ABegin >= 1 && AHit[-1] == '<') {
            FAmbiguous = FOpening >= 0; // a second opening tag
            FOpening = at - 1;
        } else if (AHit - ABegin >= 2 && AHit[-2] == '<' && AHit[-1] == '/' && after < AEnd &&
                   *after == '>') {
            FAmbiguous = FClosingEnd >= 0; // a second closing tag
            FClosingEnd = at + TagName.size() + 1;
        }
    }

    qint64 FSearchFrom = 0;
    qint64 FOpening = -1;
    qint64 FClosingEnd = -1;
    bool FAmbiguous = false;
};

// Read in blocks that stay in the processor's caches: the bytes go from the page cache
// through the cache to the scan, at the speed of reading the file.
constexpr qsizetype BlockSize = qsizetype(1) << 20;
constexpr qsizetype MaxCarry = 16;

// The payloads (each from its identifier on) of a JPEG's XMP segment and of its extension
// segments, read from the segments in front of the scan.
struct TJpegXmpSegments {
    std::optional<QByteArray> Main;
    QList<QByteArray> Extensions;
};

bool ReadExactly(const TReadFile& AFile, qint64 AOffset, char* ATo, qint64 ASize) {
    return AFile.ReadAt(AOffset, ATo, ASize) == ASize;
}

// Nothing when the file does not start as a JPEG does or its segments cannot be walked up
// to the scan; such a file is scanned as any other.
std::optional<TJpegXmpSegments> ReadJpegXmpSegments(const TReadFile& AFile) {
    char bytes[2];
    if (!ReadExactly(AFile, 0, bytes, 2) || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8)
        return std::nullopt;
    TJpegXmpSegments result;
    qint64 pos = 2;
    for (;;) {
        if (!ReadExactly(AFile, pos, bytes, 1) || quint8(bytes[0]) != 0xFF)
            return std::nullopt;
        while (quint8(bytes[0]) == 0xFF) // fill bytes, then the marker's code
            if (!ReadExactly(AFile, ++pos, bytes, 1))
                return std::nullopt;
        const quint8 code = quint8(bytes[0]);
        ++pos;
        if (code == 0)
            return std::nullopt;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue; // stand-alone markers have no length
        if (!ReadExactly(AFile, pos, bytes, 2))
            return std::nullopt;
        const qint64 length = qint64(quint8(bytes[0])) << 8 | quint8(bytes[1]);
        if (length < 2 || pos + length > AFile.Size())
            return std::nullopt;
        if (code == jmSos)
            return result;
        const qint64 payload = length - 2;
        if (code == jmApp1 && payload >= XmpSegmentId.size()) {
            char id[ExtendedXmpSegmentId.size()];
            const qint64 idSize = std::min<qint64>(payload, sizeof id);
            if (!ReadExactly(AFile, pos + 2, id, idSize))
                return std::nullopt;
            const QByteArrayView head(id, idSize);
            const bool main = head.startsWith(XmpSegmentId) && !result.Main;
            if (main || head.startsWith(ExtendedXmpSegmentId)) {
                QByteArray bytesOfSegment(payload, Qt::Uninitialized);
                if (!ReadExactly(AFile, pos + 2, bytesOfSegment.data(), payload))
                    return std::nullopt;
                if (main)
                    result.Main = std::move(bytesOfSegment);
                else
                    result.Extensions.append(std::move(bytesOfSegment));
            }
        }
        pos += length;
    }
}

// The packet of the JPEG's XMP segment, merged with the extended part it names; false when
// the segment holds no single packet.
bool ExtractJpegXmp(const TReadFile& AFile, const TJpegXmpSegments& ASegments, QByteArray& ADest) {
    const QByteArrayView payload = QByteArrayView(*ASegments.Main).sliced(XmpSegmentId.size());
    const auto span = FindEmbeddedXmp(payload);
    if (!span)
        return false;
    const QByteArray packet = payload.sliced(span->Start, span->Size()).toByteArray();
    const QByteArray guid = ExtendedXmpGuid(packet);
    QByteArray result = packet;
    if (!guid.isEmpty()) {
        try {
            result = MergeExtendedXmp(packet, AssembleExtendedXmp(ASegments.Extensions, guid));
        } catch (const EError& e) {
            throw EError(QStringLiteral("Cannot read the XMP of \"%1\": %2")
                             .arg(AFile.FileName(), e.Message()));
        }
    }
    // The packet and the walk that found it come from one state of the file.
    AFile.CheckUnchanged();
    ADest.append(result);
    return true;
}

} // namespace

std::optional<TPacketSpan> FindEmbeddedXmp(QByteArrayView AData) {
    TTagScan scan;
    scan.Feed(AData, 0, true);
    return scan.Packet();
}

bool ExtractEmbeddedXmp(const QString& AFileName, QByteArray& ADest) {
    const TReadFile file = OpenForScan(AFileName);
    // A JPEG's packet lies in its XMP segment, perhaps with an extended part in segments of
    // its own: both are found by their segments, not by scanning.
    if (const auto jpeg = ReadJpegXmpSegments(file);
        jpeg && (jpeg->Main || !jpeg->Extensions.isEmpty()))
        return jpeg->Main && ExtractJpegXmp(file, *jpeg, ADest);
    thread_local std::unique_ptr<char[]> buffer(new char[MaxCarry + BlockSize]);
    TTagScan scan;
    qint64 offset = 0;  // of the buffer's first byte in the file
    qsizetype kept = 0; // bytes of the block before, at the buffer's start
    while (!scan.Ambiguous()) {
        const qint64 next = offset + kept;
        const qint64 wanted = std::min<qint64>(BlockSize, file.Size() - next);
        if (file.ReadAt(next, buffer.get() + kept, wanted) != wanted)
            throw EFileChanged(AFileName);
        const bool atEnd = next + wanted == file.Size();
        const qsizetype size = kept + qsizetype(wanted);
        const qsizetype carry = scan.Feed(QByteArrayView(buffer.get(), size), offset, atEnd);
        if (atEnd)
            break;
        std::memmove(buffer.get(), buffer.get() + size - carry, size_t(carry));
        offset += size - carry;
        kept = carry;
    }
    const auto span = scan.Packet();
    if (!span)
        return false;
    // The packet and the scan that found it come from one state of the file.
    const qsizetype before = ADest.size();
    try {
        ADest.resize(before + qsizetype(span->Size()));
        if (file.ReadAt(span->Start, ADest.data() + before, span->Size()) != span->Size())
            throw EFileChanged(AFileName);
        file.CheckUnchanged();
    } catch (...) {
        ADest.truncate(before);
        throw;
    }
    return true;
}

} // namespace vantrel

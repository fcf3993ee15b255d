// The embedded-XMP scanner against a plain reading of its rule: a packet is found exactly
// when the data holds one "<x:xmpmeta" and one "</x:xmpmeta>", the closing tag behind the
// opening one, and then it spans from the one to the end of the other.

#include "FuzzCheck.h"

#include "ratings/U_EmbeddedXmp.h"

using namespace vantrel;
using namespace vantrel::fuzz;

namespace {

std::vector<qint64> Occurrences(QByteArrayView AData, QByteArrayView ATag) {
    std::vector<qint64> found;
    for (qint64 at = AData.indexOf(ATag); at >= 0; at = AData.indexOf(ATag, at + 1))
        found.push_back(at);
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArrayView data = Bytes(AData, ASize);
    const QByteArrayView open("<x:xmpmeta");
    const QByteArrayView close("</x:xmpmeta>");
    const std::vector<qint64> opens = Occurrences(data, open);
    const std::vector<qint64> closes = Occurrences(data, close);

    std::optional<TPacketSpan> expected;
    if (opens.size() == 1 && closes.size() == 1 && closes[0] > opens[0])
        expected = TPacketSpan{opens[0], closes[0] + close.size()};

    const std::optional<TPacketSpan> found = FindEmbeddedXmp(data);
    Check(found.has_value() == expected.has_value(),
          "a packet is found exactly when the rule says");
    if (found)
        Check(found->Start == expected->Start && found->End == expected->End,
              "the packet spans from its opening tag to the end of its closing tag");
    return 0;
}

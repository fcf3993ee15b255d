// The XMP model: parse a packet, read both ratings, set both, serialize, parse again. A
// well-formed packet stays well-formed (by the strict check the writers use) and carries the
// ratings that were set whenever the model has an rdf:RDF to hold them.

#include "FuzzCheck.h"

#include "xmp/U_XmpData.h"
#include "xmp/U_XmpTree.h"

using namespace vantrel;
using namespace vantrel::fuzz;

namespace {

// The ratings to set come from the input's last bytes, so the fuzzer steers them too:
// every XMP value from "none" to 5, every Microsoft Photo value from "none" to 99.
int XmpRatingOf(QByteArrayView AInput) {
    return AInput.isEmpty() ? 3 : int(quint8(AInput.back()) % 8) - 2;
}
int MsPhotoRatingOf(QByteArrayView AInput) {
    return AInput.size() < 2 ? 50 : int(quint8(AInput[AInput.size() - 2]) % 101) - 1;
}

// Whether the packet's root holds an rdf:RDF, the only place the model writes ratings to.
bool HasRdf(const QByteArray& APacket) {
    const QByteArray xml =
        RemoveInstructions(RemoveInstructions(APacket, "<?xpacket"), "<?adobe-xap");
    pugi::xml_document document;
    return xmptree::Parse(document, xml.trimmed()) &&
           xmptree::FindRdfNode(document.document_element()) != pugi::xml_node();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArray input = Bytes(AData, ASize).toByteArray();
    TXmpData model(false);
    if (!model.ParsePacketText(input))
        return 0;
    (void)model.XmpRating();
    (void)model.MSPhotoRating();
    const QByteArray first = model.GetXmpData();

    const int xmpRating = XmpRatingOf(input);
    const int msPhotoRating = MsPhotoRatingOf(input);
    model.SetXmpRating(xmpRating);
    model.SetMSPhotoRating(msPhotoRating);
    const QByteArray written = model.GetXmpData();

    // Only a packet that was well-formed XML can be asked to stay so.
    if (!xmptree::XmlProblem(first).empty())
        return 0;
    const std::string problem = xmptree::XmlProblem(written);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        Fail("a well-formed packet stays well-formed when both ratings are set");
    }

    TXmpData again(false);
    Check(again.ParsePacketText(written), "the written packet parses again");
    if (!HasRdf(written))
        return 0;
    Check(again.XmpRating() == std::max(xmpRating, NoXmpRating),
          "the XMP rating reads back as set");
    Check(msPhotoRating < 0 ? again.MSPhotoRating() < 0 : again.MSPhotoRating() == msPhotoRating,
          "the Microsoft Photo rating reads back as set");
    Check(again.GetXmpData() == written, "a second round trip changes nothing");
    return 0;
}

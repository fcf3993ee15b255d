/*
 * Tests TXmpData, the model of one XMP document, from several sides. They cover loading packets
 * from text and sidecar files, reading and setting the XMP and Microsoft Photo ratings, generic
 * attribute and element properties, and writing the document back as text, packet or sidecar file.
 * The helpers build packets from pieces the way the model writes them on one line, and OneLine
 * strips the wrapper GetXmpData adds, so outputs compare byte for byte. The free functions
 * RemoveInstructions, AppendPadding, WrapXmpPacket, SidecarFileName and IsJpegFileName are checked
 * here too. Saving tests inspect temporary folders to see which files exist afterwards.
 */
#include "xmp/U_XmpData.h"
#include "xmp/U_XmpTree.h"

#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The header and trailer GetXmpData puts around a document, compared literally.
const QByteArray Begin = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
const QByteArray End = "<?xpacket end=\"w\"?>";
// Namespace URIs used below: RDF, the XMP schema whose Rating the model reads, Microsoft Photo and
// Dublin Core.
const QByteArray RdfUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const QByteArray XmpUri = "http://ns.adobe.com/xap/1.0/";
const QByteArray MsUri = "http://ns.microsoft.com/photo/1.0/";
const QByteArray DcUri = "http://purl.org/dc/elements/1.1/";

// A rating-only document in the indented form written to a sidecar. It has CRLF line ends and one
// tab per nesting level, seven lines counting the closing one.
const QByteArray SevenLines = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n"
                              "\t<rdf:RDF xmlns:rdf=\"" +
                              RdfUri +
                              "\">\r\n"
                              "\t\t<rdf:Description rdf:about=\"\" xmlns:xmp=\"" +
                              XmpUri +
                              "\">\r\n"
                              "\t\t\t<xmp:Rating>3</xmp:Rating>\r\n"
                              "\t\t</rdf:Description>\r\n"
                              "\t</rdf:RDF>\r\n"
                              "</x:xmpmeta>\r\n";

// A packet whose rdf:RDF holds ADescriptions.
// An element as the model writes it on one line: empty ones closed in their start tag.
QByteArray Element(const QByteArray& AStart, const QByteArray& AContent, const QByteArray& AName) {
    // Element("<a", "", "a") gives "<a/>"; Element("<a", "t", "a") gives "<a>t</a>".
    return AContent.isEmpty() ? AStart + "/>" : AStart + ">" + AContent + "</" + AName + ">";
}

// ARdfAttributes land in the rdf:RDF start tag right behind xmlns:rdf, so a namespace can be
// declared there rather than on a description. With no descriptions, rdf:RDF closes itself.
QByteArray Packet(const QByteArray& ADescriptions, const QByteArray& ARdfAttributes = {}) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" +
           Element("<rdf:RDF xmlns:rdf=\"" + RdfUri + "\"" + ARdfAttributes, ADescriptions,
                   "rdf:RDF") +
           "</x:xmpmeta>";
}

// AAttributes is appended to the tag as is, so it must start with a blank.
QByteArray Description(const QByteArray& AAttributes, const QByteArray& AElements = {}) {
    return Element("<rdf:Description rdf:about=\"\"" + AAttributes, AElements, "rdf:Description");
}

// Binds the XMP URI to APrefix with a leading blank; "xap" puts the same schema under another
// prefix.
QByteArray XmpNs(const QByteArray& APrefix = "xmp") {
    return " xmlns:" + APrefix + "=\"" + XmpUri + "\"";
}

// 2048 characters: 20 lines of 100 blanks and a line feed, then 28 blanks.
QByteArray FullPadding() {
    QByteArray padding;
    for (int i = 0; i < 20; ++i)
        padding += QByteArray(100, ' ') + '\n';
    return padding + QByteArray(28, ' ');
}

// The document of a model as one line (a packet without padding, wrapper removed).
QByteArray OneLine(const TXmpData& AXmp) {
    QByteArray text = AXmp.GetXmpData();
    EXPECT_TRUE(text.startsWith(Begin + "\r\n"));
    EXPECT_TRUE(text.endsWith("\r\n" + End));
    // The 2 is the CRLF between the wrapper and the document, on each side.
    text = text.mid(Begin.size() + 2);
    text.chop(End.size() + 2);
    return text.trimmed();
}

// Fails the current test and prints the text when it does not parse, but still returns the model.
TXmpData Loaded(const QByteArray& AText) {
    TXmpData xmp(true);
    EXPECT_TRUE(xmp.LoadFromStream(AText)) << AText.toStdString();
    return xmp;
}

} // namespace

TEST(XmpData, RatingOnlySidecarComesOutByteForByte) {
    const TTempDir dir;
    const struct {
        QString Given;
        QString Written;
    } cases[] = {
        {dir.File("IMG_1.CR2"), dir.File("IMG_1.xmp")},
        {dir.File("a.b.nef"), dir.File("a.b.xmp")},
        {dir.File("ready.xmp"), dir.File("ready.xmp")},
    };
    // The last extension is replaced by .xmp, and a name that already ends in .xmp is written in
    // place.
    for (const auto& c : cases) {
        TXmpData xmp(true);
        xmp.SetXmpRating(3);
        ASSERT_TRUE(xmp.UpdateRatings(c.Given, false)) << xmp.LastError().toStdString();
        EXPECT_EQ(ReadBytes(c.Written), SevenLines);
    }
    // Only the three sidecars remain, so no temporary or hidden file is left behind.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"IMG_1.xmp", "a.b.xmp", "ready.xmp"}));
}

TEST(XmpData, FreshObjectAndClearedObject) {
    TXmpData xmp(true);
    EXPECT_FALSE(xmp.HasXmp());
    // A fresh model reports -2 for the XMP rating but -1 for the Microsoft one, and its text is
    // the bare wrapper.
    EXPECT_EQ(xmp.XmpRating(), -2);
    EXPECT_EQ(xmp.MSPhotoRating(), -1);
    EXPECT_EQ(xmp.GetXmpData(), Begin + "\r\n\r\n" + End);

    // Clear creates a document and resets External even though the model was built with true.
    xmp.Clear();
    EXPECT_TRUE(xmp.HasXmp());
    EXPECT_FALSE(xmp.External());
    const TTempDir dir;
    ASSERT_TRUE(xmp.SaveXmpFile(dir.File("skeleton.xmp"), true));
    // The saved skeleton carries no xpacket wrapper and an empty, self-closed rdf:RDF.
    EXPECT_EQ(ReadBytes(dir.File("skeleton.xmp")),
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n\t<rdf:RDF xmlns:rdf=\"" + RdfUri +
                  "\"/>\r\n</x:xmpmeta>\r\n");
}

TEST(XmpData, ReadsBothRatingsInEveryFormItIsWritten) {
    const QByteArray ms = " xmlns:MicrosoftPhoto=\"" + MsUri + "\"";
    const struct {
        const char* Name;
        QByteArray Text;
        int Xmp;
        int Ms;
    } cases[] = {
        {"attribute", Packet(Description(XmpNs() + " xmp:Rating=\"4\"")), 4, -2},
        {"element", Packet(Description(XmpNs(), "<xmp:Rating>4</xmp:Rating>")), 4, -2},
        {"declared prefix", Packet(Description(XmpNs("xap"), "<xap:Rating>5</xap:Rating>")), 5, -2},
        {"uri in capitals",
         Packet(Description(" xmlns:xmp=\"HTTP://NS.ADOBE.COM/XAP/1.0/\" xmp:Rating=\"2\"")), 2,
         -2},
        {"name in other case", Packet(Description(XmpNs() + " xmp:rating=\"1\"")), 1, -2},
        {"declared on rdf:RDF only", Packet(Description(" xmp:Rating=\"4\""), XmpNs()), -2, -2},
        {"not numbers",
         Packet(Description(XmpNs() + ms +
                            " xmp:Rating=\"abc\" "
                            "MicrosoftPhoto:Rating=\"abc\"")),
         -2, -1},
        {"absent", Packet(Description(XmpNs())), -2, -2},
        {"microsoft element",
         Packet(Description(ms, "<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating>")), -2, 75},
        {"microsoft without slash",
         Packet(Description(" xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0\"",
                            "<MicrosoftPhoto:Rating>50</MicrosoftPhoto:Rating>")),
         -2, 50},
        {"microsoft attribute", Packet(Description(ms + " MicrosoftPhoto:Rating=\"25\"")), -2, 25},
        {"only the first schema node counts",
         Packet(Description(XmpNs()) + Description(XmpNs() + " xmp:Rating=\"3\"")), -2, -2},
        {"first child is no rdf:RDF",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><other/>" +
             Packet(Description(XmpNs() + " xmp:Rating=\"3\"")).mid(36),
         -2, -1},
        {"rdf:RDF as root",
         "<rdf:RDF xmlns:rdf=\"" + RdfUri + "\">" + Description(XmpNs() + " xmp:Rating=\"3\"") +
             "</rdf:RDF>",
         -2, -1},
        {"xpacket wrapper", InXpacket(RatingPacket(3)), 3, -2},
    };
    // A rating is read as attribute or element under any prefix bound to the XMP URI. The URI and
    // the local name may be in any case. A declaration only on rdf:RDF does not count. Only the
    // first description is looked at. Text that is not a number gives -2 for XMP and -1 for
    // Microsoft. The Microsoft URI is accepted without its trailing slash. A first child other
    // than rdf:RDF, or rdf:RDF as root, yields -2 and -1.
    for (const auto& c : cases) {
        const TXmpData xmp = Loaded(c.Text);
        EXPECT_EQ(xmp.XmpRating(), c.Xmp) << c.Name;
        EXPECT_EQ(xmp.MSPhotoRating(), c.Ms) << c.Name;
    }
}

TEST(XmpData, AdobeInstructionIsKeptAndWrittenAheadOfTheXml) {
    const QByteArray header = "<?adobe-xap-filters esc=\"CRLF\"?>";
    // Reading keeps the adobe-xap-filters instruction in OptionalHeader. Writing places it between
    // the header and the x:xmpmeta element, each behind a CRLF.
    const TXmpData xmp = Loaded(Begin + "\n" + header + "\n" + RatingPacket(2) + "\n" + End);
    EXPECT_EQ(xmp.OptionalHeader(), header);
    EXPECT_EQ(xmp.XmpRating(), 2);
    EXPECT_TRUE(xmp.GetXmpData().startsWith(Begin + "\r\n" + header + "\r\n<x:xmpmeta "));

    // An instruction that never ends is removed up to the end of the text.
    EXPECT_EQ(Loaded(RatingPacket(4) + "\n<?xpacket end='w'").XmpRating(), 4);
}

namespace {

// The removal done the plain way: the first occurrence, again and again from the start.
QByteArray RemovedOneByOne(QByteArray AText, const QByteArray& AMarker) {
    // Searches again from the start after each removal, because a removal can join the text around
    // it into a new marker. A marker with no later '>' takes everything to the end.
    for (qsizetype at = AText.indexOf(AMarker); at >= 0; at = AText.indexOf(AMarker)) {
        const qsizetype close = AText.indexOf('>', at);
        AText.remove(at, close < 0 ? AText.size() - at : close - at + 1);
    }
    return AText;
}

} // namespace

TEST(XmpData, InstructionsAreRemovedWhereverTheyStand) {
    const struct {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"<?xpacket begin=\"\"?><a/><?xpacket end=\"w\"?>", "<a/>"},
        {"<a v=\"<?xpacket x?>\">t<?xpacket?>u</a>", "<a v=\"\">tu</a>"},
        {"<?xpacket?><?xpacket?>ab<?xpacket", "ab"},
        {"a<?xpacket b>c?>d", "ac?>d"},
        // Removing one joins the pieces of the next; that one goes too, up to its own ">".
        {"<?xp<?xpacket?>acket x?>y", "y"},
        {"<?x<?xp<?xpacket>acket>packet>Z", "Z"},
        {"<?xpacke<?xpacket>", "<?xpacke"},
        {"<?XPACKET?><?xpacket", "<?XPACKET?>"},
        {"", ""},
        {">>", ">>"},
    };
    // Each case must match both its fixed expectation and the plain removal.
    for (const auto& c : cases) {
        EXPECT_EQ(RemoveInstructions(c.Text, "<?xpacket"), QByteArray(c.Expected)) << c.Text;
        EXPECT_EQ(RemoveInstructions(c.Text, "<?xpacket"), RemovedOneByOne(c.Text, "<?xpacket"));
    }
    // Random texts over the letters of the markers: the same result as the plain way.
    quint32 seed = 12345;
    const QByteArray letters = "<?xpacket>adobe-x ";
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        seed = seed * 1103515245u + 12345u;
        const int length = int(seed >> 16) % 40;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += letters[qsizetype(seed >> 16) % letters.size()];
        }
        for (const QByteArray& marker : {QByteArray("<?xpacket"), QByteArray("<?adobe-xap")})
            ASSERT_EQ(RemoveInstructions(text, marker), RemovedOneByOne(text, marker))
                << text.toStdString();
    }
}

TEST(XmpData, APacketFullOfInstructionsReadsLikeOneWithout) {
    const QByteArray rated = Packet(Description(XmpNs(), "<xmp:Rating>4</xmp:Rating>"));
    const qsizetype cut = rated.indexOf("<rdf:RDF");
    QByteArray crowded = rated.left(cut);
    // A thousand instructions sit between x:xmpmeta and rdf:RDF; OneLine equal to rated shows they
    // all go and nothing else changes.
    for (int i = 0; i < 1000; ++i)
        crowded += "<?xpacket?>\n";
    crowded += rated.mid(cut);
    const TXmpData xmp = Loaded(InXpacket(crowded));
    EXPECT_EQ(xmp.XmpRating(), 4);
    EXPECT_EQ(OneLine(xmp), rated);
}

TEST(XmpData, PaddingAndWrapper) {
    const QByteArray text(1000, 'a');
    const struct {
        QByteArray Text;
        qint64 MaxSize;
        QByteArray Expected;
    } padding[] = {
        {text, 65502, text + FullPadding()},
        {"abc  \r\n", 0, "abc"},
        {"abc", 2, "abc"},
        {"abc", 3 + 101, "abc" + QByteArray(100, ' ') + '\n'},
        {"abc", 3 + 150, "abc" + QByteArray(100, ' ') + '\n' + QByteArray(49, ' ')},
        {"abc \n", 15, "abc" + QByteArray(10, ' ')}, // counted from the untrimmed length
    };
    // The cases cover several padding rules. At most 2048 bytes of padding are added, even with
    // room for more. A size of 0 trims the text and adds none. A limit below the text leaves it
    // unpadded and uncut. Padding comes in lines of 100 blanks and a line feed, so room for 150
    // gives one line and 49 blanks. The room is counted from the untrimmed length: 15 - 5 = 10
    // blanks.
    for (const auto& c : padding)
        EXPECT_EQ(AppendPadding(c.Text, c.MaxSize), c.Expected) << c.MaxSize;

    EXPECT_EQ(WrapXmpPacket("X"), Begin + "\r\nX\r\n" + End);
    // A text that already starts with Begin gets no CRLF after it; one that already ends in CRLF
    // and End gets only the header.
    EXPECT_EQ(WrapXmpPacket(Begin + "X"), Begin + "X\r\n" + End);
    EXPECT_EQ(WrapXmpPacket("X\r\n" + End), Begin + "\r\nX\r\n" + End);
}

TEST(XmpData, PacketTextFollowsTheLastIndentationSwitch) {
    TXmpData xmp(true);
    xmp.SetXmpRating(3);
    const QByteArray oneLine = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" +
                               RdfUri + "\"><rdf:Description rdf:about=\"\" xmlns:xmp=\"" + XmpUri +
                               "\"><xmp:Rating>3</xmp:Rating></rdf:Description></rdf:RDF>"
                               "</x:xmpmeta>";
    // A model that has written no sidecar builds its packet on one line, with the padding right
    // behind the document.
    EXPECT_EQ(xmp.BuildXmpPacket(65502),
              Begin + "\r\n\r\n" + oneLine + FullPadding() + "\r\n" + End);

    const TTempDir dir;
    // Writing the sidecar switches later packets to the indented seven-line form, minus its last
    // CRLF.
    ASSERT_TRUE(xmp.UpdateRatings(dir.File("a.CR2"), false));
    EXPECT_EQ(xmp.BuildXmpPacket(65502),
              Begin + "\r\n\r\n" + SevenLines.chopped(2) + FullPadding() + "\r\n" + End);
}

TEST(XmpData, ValuesKeepTheirEntitiesAndBytes) {
    const QByteArray elements = "<dc:source>a &lt; b &amp; c</dc:source>"
                                "<dc:title>Caf\xC3\xA9 \xE2\x98\x85</dc:title>";
    // Entities stay as written. The single-quoted dc:format comes back in double quotes, its inner
    // quotes as &quot;.
    TXmpData xmp =
        Loaded(Packet(Description(XmpNs() + " xmlns:dc=\"" + DcUri + "\" dc:format='say \"hi\"'" +
                                      " dc:rights=\"Tom &amp; Jerry\"",
                                  elements)));
    xmp.SetXmpRating(5);
    const QByteArray out = OneLine(xmp);
    EXPECT_TRUE(out.contains(elements)) << out.toStdString();
    EXPECT_TRUE(out.contains(" dc:rights=\"Tom &amp; Jerry\""));
    EXPECT_TRUE(out.contains(" dc:format=\"say &quot;hi&quot;\""));
    EXPECT_EQ(Loaded(out).XmpRating(), 5); // what was written parses again

    // Bytes that are no UTF-8 are taken one character per byte and written as UTF-8.
    const QByteArray latin1 =
        Packet(Description(" xmlns:dc=\"" + DcUri + "\"", "<dc:title>Caf\xE9</dc:title>"));
    // The byte E9, no UTF-8 on its own, comes back as the two-byte UTF-8 form of the same
    // character.
    EXPECT_TRUE(OneLine(Loaded(latin1)).contains("<dc:title>Caf\xC3\xA9</dc:title>"));
}

TEST(XmpData, PropertyPrimitives) {
    TXmpData xmp = Loaded(
        Packet(Description(XmpNs() + " xmp:CreatorTool=\"x\"", "<xmp:Label>Red</xmp:Label>")));
    EXPECT_EQ(xmp.GetAttributeProperty(XmpUri, "CreatorTool"), "x");
    // The local name matches in any case.
    EXPECT_EQ(xmp.GetAttributeProperty(XmpUri, "creatortool"), "x");
    EXPECT_TRUE(xmp.SetAttributeProperty(XmpUri, "xmp", "y", "CreatorTool"));
    EXPECT_EQ(xmp.GetAttributeProperty(XmpUri, "CreatorTool"), "y");
    // SetAttributeProperty only changes an existing attribute and returns false when there is
    // none.
    EXPECT_FALSE(xmp.SetAttributeProperty(XmpUri, "xmp", "z", "Nickname")); // never added
    EXPECT_TRUE(xmp.DeleteAttributeProperty(XmpUri, "CreatorTool"));
    EXPECT_FALSE(xmp.DeleteAttributeProperty(XmpUri, "CreatorTool"));
    EXPECT_EQ(xmp.GetAttributeProperty(XmpUri, "CreatorTool"), "");

    EXPECT_EQ(xmp.GetElementProperty(XmpUri, "Label"), "Red");
    // With its flag false, SetElementProperty does not add a missing element; with true it does.
    EXPECT_FALSE(xmp.SetElementProperty(XmpUri, "xmp", false, "1", "Nickname"));
    EXPECT_TRUE(xmp.SetElementProperty(XmpUri, "xmp", true, "Nick", "Nickname"));
    EXPECT_EQ(xmp.GetElementProperty(XmpUri, "Nickname"), "Nick");
    EXPECT_TRUE(xmp.DeleteElementProperty(XmpUri, "Label"));
    EXPECT_EQ(xmp.GetElementProperty(XmpUri, "Label"), "");

    // A new namespace is declared on the first schema node, behind its attributes.
    EXPECT_TRUE(xmp.SetElementProperty(DcUri, "dc", true, "image/jpeg", "format"));
    EXPECT_EQ(OneLine(xmp), Packet(Description(XmpNs() + " xmlns:dc=\"" + DcUri + "\"",
                                               "<xmp:Nickname>Nick</xmp:Nickname>"
                                               "<dc:format>image/jpeg</dc:format>")));

    const QByteArray before = xmp.GetXmpData();
    // Deleting a schema that is not there returns false and changes no byte.
    EXPECT_FALSE(xmp.DeleteSchema("http://ns.adobe.com/photoshop/1.0/"));
    EXPECT_EQ(xmp.GetXmpData(), before);
    // Deleting the XMP schema removes the whole description, leaving an empty rdf:RDF; the model
    // still has a document.
    EXPECT_TRUE(xmp.DeleteSchema(XmpUri));
    EXPECT_EQ(OneLine(xmp), Packet({}));
    EXPECT_TRUE(xmp.HasXmp());
}

TEST(XmpData, SettingRatingsKeepsTheirForm) {
    TXmpData attribute = Loaded(Packet(Description(XmpNs() + " xmp:Rating=\"2\"")));
    // An attribute rating stays an attribute and an element rating stays an element, -1 included.
    attribute.SetXmpRating(4);
    EXPECT_EQ(OneLine(attribute), Packet(Description(XmpNs() + " xmp:Rating=\"4\"")));

    TXmpData element = Loaded(Packet(Description(XmpNs(), "<xmp:Rating>2</xmp:Rating>")));
    element.SetXmpRating(-1);
    EXPECT_EQ(OneLine(element), Packet(Description(XmpNs(), "<xmp:Rating>-1</xmp:Rating>")));

    TXmpData both =
        Loaded(Packet(Description(XmpNs() + " xmp:Rating=\"2\"", "<xmp:Rating>2</xmp:Rating>")));
    // Setting -2 removes the rating in both forms at once.
    both.SetXmpRating(-2);
    EXPECT_EQ(both.XmpRating(), -2);
    EXPECT_EQ(OneLine(both), Packet(Description(XmpNs())));

    TXmpData fresh(true);
    // On a fresh model, the Microsoft namespace goes behind the XMP one and the elements follow
    // the order they were set in.
    fresh.SetXmpRating(2);
    fresh.SetMSPhotoRating(50);
    EXPECT_EQ(OneLine(fresh),
              Packet(Description(XmpNs() + " xmlns:MicrosoftPhoto=\"" + MsUri + "\"",
                                 "<xmp:Rating>2</xmp:Rating>"
                                 "<MicrosoftPhoto:Rating>50</MicrosoftPhoto:Rating>")));

    const QByteArray noSlash = " xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0\"";
    TXmpData legacy =
        Loaded(Packet(Description(noSlash, "<MicrosoftPhoto:Rating>25</MicrosoftPhoto:Rating>")));
    // The no-slash URI is kept as found rather than replaced by the slash form.
    legacy.SetMSPhotoRating(75);
    EXPECT_EQ(OneLine(legacy),
              Packet(Description(noSlash, "<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating>")));
}

TEST(XmpData, RatingsAreWrittenBesideOtherRatingAttributes) {
    // A Microsoft Photo rating attribute is no XMP rating: the XMP rating still gets written.
    const QByteArray ms = " xmlns:MicrosoftPhoto=\"" + MsUri + "\" MicrosoftPhoto:Rating=\"50\"";
    TXmpData xmp = Loaded(Packet(Description(XmpNs() + ms)));
    xmp.SetXmpRating(3);
    EXPECT_EQ(Loaded(OneLine(xmp)).XmpRating(), 3);

    // A reject removes the Microsoft Photo rating in every form.
    xmp.SetMSPhotoRating(-1);
    // Setting -1 for Microsoft removes the attribute, and the reloaded text reports -2.
    EXPECT_EQ(Loaded(OneLine(xmp)).MSPhotoRating(), -2);

    // Removing one rating element leaves the other namespace's element of the same name.
    const QByteArray both = " xmlns:MicrosoftPhoto=\"" + MsUri + "\"";
    const QByteArray elements =
        "<xmp:Rating>4</xmp:Rating><MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating>";
    TXmpData reject = Loaded(Packet(Description(XmpNs() + both, elements)));
    reject.SetMSPhotoRating(-1);
    EXPECT_EQ(OneLine(reject), Packet(Description(XmpNs() + both, "<xmp:Rating>4</xmp:Rating>")));
    TXmpData unrated = Loaded(Packet(Description(XmpNs() + both, elements)));
    unrated.SetXmpRating(-2);
    EXPECT_EQ(
        OneLine(unrated),
        Packet(Description(XmpNs() + both, "<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating>")));
}

// The schema node made for a rating takes the prefix rdf:RDF has, none included (found by
// fuzzing: an unprefixed RDF gave <:Description :about="">, which is no XML).
TEST(XmpData, ANewSchemaNodeIsNamedAsItsRdfElement) {
    const QByteArray rdfUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    const struct {
        QByteArray Rdf;
        const char* Node;
    } cases[] = {
        {"<RDF xmlns=\"" + rdfUri + "\"/>", "<Description about=\"\""},
        {"<RDF/>", "<Description about=\"\""},
        {"<r:RDF xmlns:r=\"" + rdfUri + "\"/>", "<r:Description r:about=\"\""},
    };
    for (const auto& c : cases) {
        // XmlProblem returning "" means the written text parses as XML; the node must carry
        // rdf:RDF's prefix, or none.
        TXmpData xmp = Loaded("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + c.Rdf + "</x:xmpmeta>");
        xmp.SetXmpRating(4);
        xmp.SetMSPhotoRating(75);
        const QByteArray written = xmp.GetXmpData();
        EXPECT_EQ(xmptree::XmlProblem(written), "") << written.toStdString();
        EXPECT_TRUE(written.contains(c.Node)) << written.toStdString();
        const TXmpData again = Loaded(written);
        EXPECT_EQ(again.XmpRating(), 4) << c.Rdf.toStdString();
        EXPECT_EQ(again.MSPhotoRating(), 75) << c.Rdf.toStdString();
    }
}

// "No rating" removes the rating of a bare rdf:RDF packet too (found by fuzzing: it stayed,
// and showed again once the other rating wrapped the packet in x:xmpmeta).
TEST(XmpData, NoRatingRemovesTheRatingOfABareRdfPacket) {
    const QByteArray bare =
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:MicrosoftPhoto=\"" +
        MsUri +
        "\"><xmp:Rating>2</xmp:Rating><MicrosoftPhoto:Rating>50</MicrosoftPhoto:Rating>"
        "</rdf:Description></rdf:RDF>";
    TXmpData unrated = Loaded(bare);
    unrated.SetXmpRating(NoXmpRating);
    // Setting the Microsoft rating afterwards must not bring the removed XMP rating back.
    unrated.SetMSPhotoRating(25);
    const TXmpData again = Loaded(unrated.GetXmpData());
    EXPECT_EQ(again.XmpRating(), NoXmpRating) << unrated.GetXmpData().toStdString();
    EXPECT_EQ(again.MSPhotoRating(), 25);
}

// A damaged packet may hold a rating twice; setting or removing it must reach every copy.
TEST(XmpData, ARepeatedRatingIsSetAndRemovedEverywhere) {
    const QByteArray twice =
        Packet(Description(XmpNs(), "<xmp:Rating>2</xmp:Rating>\n<xmp:Rating>3</xmp:Rating>"));
    TXmpData removed = Loaded(twice);
    removed.SetXmpRating(NoXmpRating);
    EXPECT_EQ(Loaded(removed.GetXmpData()).XmpRating(), NoXmpRating)
        << removed.GetXmpData().toStdString();
    // No "Rating>" means neither a start nor an end tag of either copy is left.
    EXPECT_FALSE(removed.GetXmpData().contains("Rating>"));

    TXmpData set = Loaded(twice);
    set.SetXmpRating(5);
    // Exactly one element remains, holding the new value.
    EXPECT_EQ(set.GetXmpData().count("<xmp:Rating>"), 1) << set.GetXmpData().toStdString();
    EXPECT_EQ(Loaded(set.GetXmpData()).XmpRating(), 5);
}

TEST(XmpData, AssignCopiesTheDocument) {
    const TXmpData source = Loaded(Packet(Description(XmpNs(), "<xmp:Rating>3</xmp:Rating>")));
    TXmpData copy(true);
    copy.Assign(source);
    EXPECT_EQ(copy.XmpRating(), 3);
    EXPECT_TRUE(copy.External());
    // Changing the copy leaves the source at 3, so the document was copied, not shared.
    copy.SetXmpRating(5);
    EXPECT_EQ(copy.GetElementProperty(XmpUri, "Rating"), "5");
    EXPECT_EQ(source.GetElementProperty(XmpUri, "Rating"), "3");
    EXPECT_EQ(source.XmpRating(), 3);
}

TEST(XmpData, TextThatDoesNotParseLeavesNoHalfDocument) {
    TXmpData xmp(true);
    // Cutting 20 bytes off the end leaves text that does not parse.
    EXPECT_FALSE(xmp.LoadFromStream(RatingPacket(3).chopped(20)));
    EXPECT_FALSE(xmp.HasXmp());
    EXPECT_EQ(xmp.XmpRating(), -2);
    xmp.SetXmpRating(1); // starts from a fresh skeleton
    EXPECT_EQ(OneLine(xmp), Packet(Description(XmpNs(), "<xmp:Rating>1</xmp:Rating>")));
}

TEST(XmpData, AbsurdlyDeepTextIsNoPacket) {
    QByteArray deep;
    // 100000 nested elements inside a description must be refused.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    TXmpData xmp(true);
    EXPECT_FALSE(xmp.LoadFromStream(Packet(Description(XmpNs(), deep))));
    EXPECT_FALSE(xmp.HasXmp());
}

TEST(XmpData, LoadsSidecarFilesInTheirEncoding) {
    const TTempDir dir;
    const QString utf16 = dir.File("utf16.xmp");
    // UTF-16LE with a byte order mark, which the loader must detect.
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    WriteBytes(utf16, encoder(QString::fromUtf8(RatingPacket(4))));
    const QString unix = dir.File("unix.xmp");
    WriteBytes(unix, RatingPacket(2, true));

    TXmpData xmp(false);
    ASSERT_TRUE(xmp.LoadXmpFile(utf16));
    EXPECT_EQ(xmp.XmpRating(), 4);
    // LoadXmpFile marks the model External even though it was built with false.
    EXPECT_TRUE(xmp.External());
    ASSERT_TRUE(xmp.LoadXmpFile(unix));
    EXPECT_EQ(xmp.XmpRating(), 2);
    EXPECT_THROW(xmp.LoadXmpFile(dir.File("missing.xmp")), EError);
}

TEST(XmpData, AFailedSaveReportsWhyAndLeavesTheOldFile) {
    const TTempDir dir;
    // A folder named like the sidecar makes the write fail; the error must name that path and the
    // folder must stay.
    QDir().mkdir(dir.File("folder.xmp"));
    TXmpData xmp(true);
    xmp.SetXmpRating(3);
    EXPECT_FALSE(xmp.UpdateRatings(dir.File("folder.CR2"), false));
    EXPECT_TRUE(xmp.LastError().contains(dir.File("folder.xmp"))) << xmp.LastError().toStdString();
    EXPECT_TRUE(QFileInfo(dir.File("folder.xmp")).isDir());

    const QString sub = dir.File("locked");
    QDir().mkdir(sub);
    WriteBytes(sub + "/IMG_1.xmp", "old");
    {
        const TLockedFolder lock(sub);
        // Where the folder cannot be locked, the rest of this test is skipped.
        if (!lock.Locked())
            GTEST_SKIP() << "this file system cannot lock a folder";
        EXPECT_FALSE(xmp.UpdateRatings(sub + "/IMG_1.CR2", false));
        EXPECT_FALSE(xmp.LastError().isEmpty());
    }
    // After the lock is released, the old sidecar is unchanged and no other file is left in the
    // folder.
    EXPECT_EQ(ReadBytes(sub + "/IMG_1.xmp"), "old");
    EXPECT_EQ(QDir(sub).entryList(QDir::Files | QDir::Hidden), QStringList({"IMG_1.xmp"}));
    // The same write succeeds once the folder is writable again and clears LastError.
    EXPECT_TRUE(xmp.UpdateRatings(sub + "/IMG_1.CR2", false));
    EXPECT_EQ(xmp.LastError(), QString());
}

TEST(XmpData, SidecarAndJpegNames) {
    // Only the file name's last extension is replaced; a name without one gets .xmp appended, and
    // dots in folder names are ignored.
    EXPECT_EQ(SidecarFileName("/p/IMG_0001.CR2"), "/p/IMG_0001.xmp");
    EXPECT_EQ(SidecarFileName("/p/a.b.nef"), "/p/a.b.xmp");
    EXPECT_EQ(SidecarFileName("/p.d/noext"), "/p.d/noext.xmp");
    // Only the file name's last extension counts, in any case.
    EXPECT_TRUE(IsJpegFileName("/p/x.JPG"));
    EXPECT_TRUE(IsJpegFileName("/p/x.jpeg"));
    EXPECT_FALSE(IsJpegFileName("/p/x.jpg.png"));
    EXPECT_FALSE(IsJpegFileName("/p.jpg/x"));
}

TEST(XmpData, ANewSidecarNeverReplacesOneAndAnExistingOneStaysTheSameFile) {
    const TTempDir dir;
    WriteBytes(dir.File("IMG_1.xmp"), "the user's");
    TXmpData xmp(true);
    xmp.SetXmpRating(3);
    // With SetNewSidecarOnly(true) an existing sidecar is refused with a "File exists" error, and
    // its content stays.
    xmp.SetNewSidecarOnly(true);
    EXPECT_FALSE(xmp.UpdateRatings(dir.File("IMG_1.CR2"), false));
    EXPECT_TRUE(xmp.LastError().contains("File exists")) << xmp.LastError().toStdString();
    EXPECT_EQ(ReadBytes(dir.File("IMG_1.xmp")), "the user's");
    EXPECT_TRUE(xmp.UpdateRatings(dir.File("IMG_2.CR2"), false));

    // Asked to rewrite one: a link to a sidecar elsewhere stays a link.
    QDir().mkdir(dir.File("shared"));
    WriteBytes(dir.File("shared/real.xmp"), "old");
    ASSERT_TRUE(QFile::link(dir.File("shared/real.xmp"), dir.File("IMG_3.xmp")));
    xmp.SetNewSidecarOnly(false);
    // Rewriting through a symbolic link updates the target and keeps the link; the target then
    // holds the same text as the freshly written IMG_2.xmp.
    EXPECT_TRUE(xmp.UpdateRatings(dir.File("IMG_3.CR2"), false));
    EXPECT_TRUE(QFileInfo(dir.File("IMG_3.xmp")).isSymLink());
    EXPECT_EQ(ReadBytes(dir.File("shared/real.xmp")), ReadBytes(dir.File("IMG_2.xmp")));
}

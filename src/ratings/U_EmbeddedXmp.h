#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vantrel {

// Where the XMP packet embedded in a file's bytes lies: from the "<" of "<x:xmpmeta" up to
// the end of "</x:xmpmeta>".
struct TPacketSpan {
    qint64 Start = 0;
    qint64 End = 0;
    qint64 Size() const { return End - Start; }
};

// The packet of AData when it holds exactly one opening tag "<x:xmpmeta" and exactly one
// closing tag "</x:xmpmeta>", the closing one after the opening one; otherwise nothing (a
// second packet, say in a preview, makes it ambiguous). Tags match byte for byte, so a
// packet in UTF-16 or in capitals is not found. One pass over the bytes.
std::optional<TPacketSpan> FindEmbeddedXmp(QByteArrayView AData);

// Appends the packet embedded in AFileName to ADest; the file is read once, block by block,
// and scanned as it is read. False when the file holds no single packet. A JPEG with XMP
// segments is not scanned: its packet is the one in its XMP segment, merged with the
// extended part that names (EError naming the file when that part is damaged or missing). Throws
// EMappingError when the file cannot be read for the scan (missing, not a regular file,
// empty), and EFileChanged, ADest as it was, when another program changed the file while it
// was read.
bool ExtractEmbeddedXmp(const QString& AFileName, QByteArray& ADest);

} // namespace vantrel

/*
 * Serves LibRaw's stream calls from an already opened file through one window of at most
 * KWindowBytes. get_char reads inline while the position lies in the window and refills it
 * otherwise. read copies out of the window and sends a large request that misses it straight to
 * the caller's buffer. Each request that starts at or past the end adds to FWantedAtEnd.
 */
#include "convert/U_RawInput.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

// Big enough that the byte-wise readers of the decoders rarely reach the file.
constexpr qint64 KWindowBytes = 256 * 1024;

} // namespace

TRawInput::TRawInput(TReadFile AFile)
    : FFile(std::move(AFile)), FName(QFile::encodeName(FFile.FileName()).toStdString()),
      FSize(FFile.Size()) {
}

// Clears first, so a refusal leaves an empty window at AOffset; a short read shrinks the window to
// what came.
bool TRawInput::Fill(qint64 AOffset) {
    FWindow.clear();
    FWindowStart = AOffset;
    if (AOffset < 0 || AOffset >= FSize)
        return false;
    FWindow.resize(size_t(std::min(KWindowBytes, FSize - AOffset)));
    try {
        FWindow.resize(size_t(FFile.ReadAt(AOffset, FWindow.data(), qint64(FWindow.size()))));
    } catch (const EError&) {
        FWindow.clear(); // read as the end of the file
    }
    return !FWindow.empty();
}

// Returns whole items only: with ASize 4 and 10 bytes read it returns 2, though the position moved
// all 10. A request starting at or past the end is counted in full.
int TRawInput::read(void* ABuffer, size_t ASize, size_t ACount) {
    const qint64 wanted = qint64(ASize * ACount);
    if (FPosition >= FSize) {
        FWantedAtEnd += wanted;
        return 0;
    }
    auto* to = static_cast<char*>(ABuffer);
    qint64 got = 0;
    while (got < wanted) {
        const qint64 windowEnd = FWindowStart + qint64(FWindow.size());
        if (FPosition < FWindowStart || FPosition >= windowEnd) {
            if (wanted - got >= KWindowBytes) { // a big block goes straight to its place
                qint64 direct = 0;
                try {
                    direct = FFile.ReadAt(FPosition, to + got, wanted - got);
                } catch (const EError&) {
                }
                got += direct;
                FPosition += direct;
                // A short direct read ends the call rather than being retried.
                break;
            }
            if (!Fill(FPosition))
                break;
            continue;
        }
        const qint64 part = std::min(wanted - got, windowEnd - FPosition);
        std::memcpy(to + got, FWindow.data() + (FPosition - FWindowStart), size_t(part));
        got += part;
        FPosition += part;
    }
    return ASize ? int(size_t(got) / ASize) : 0;
}

// Any other whence counts from 0. From position 100, seek(-150, SEEK_CUR) returns -1 and leaves
// the position at 100.
int TRawInput::seek(INT64 AOffset, int AWhence) {
    qint64 base = 0;
    if (AWhence == SEEK_CUR)
        base = FPosition;
    else if (AWhence == SEEK_END)
        base = FSize;
    if (AOffset < -base) // before the start: refused, the position kept
        return -1;
    FPosition = base + AOffset; // past the end is allowed, reads there find nothing
    return 0;
}

// A byte asked for at the end, or where the file can no longer be read, counts one.
int TRawInput::GetCharSlow() {
    if (FPosition >= FSize || !Fill(FPosition)) {
        ++FWantedAtEnd;
        return -1;
    }
    return static_cast<unsigned char>(FWindow[size_t(FPosition++ - FWindowStart)]);
}

char* TRawInput::gets(char* AText, int ASize) {
    if (ASize < 1 || FPosition >= FSize)
        return nullptr;
    int length = 0;
    while (length < ASize - 1) {
        const int c = get_char();
        if (c < 0 || c == '\n')
            break;
        AText[length++] = char(c);
    }
    AText[length] = 0;
    return AText;
}

// Takes at most 31 digits, signs, dots and e's; from "  12.5x" with "%f" it stores 12.5 and leaves
// x next. Returns EOF when nothing was taken or sscanf fails.
int TRawInput::scanf_one(const char* AFormat, void* AValue) {
    int c = get_char();
    while (c >= 0 && std::isspace(c))
        c = get_char();
    char number[32];
    size_t length = 0;
    while (c >= 0 && length < sizeof number - 1 &&
           (std::isdigit(c) || std::strchr("+-.eE", c) != nullptr)) {
        number[length++] = char(c);
        c = get_char();
    }
    if (c >= 0)
        --FPosition; // the character after the number stays to be read
    number[length] = 0;
    return length > 0 && std::sscanf(number, AFormat, AValue) == 1 ? 1 : EOF;
}

} // namespace vantrel

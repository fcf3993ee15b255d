#pragma once

#include "tools/U_ReadFile.h"

#include <QtGlobal>

#include <string>
#include <vector>

#include <libraw/libraw.h>

namespace vantrel {

// LibRaw's input: a regular file already opened, read through a window as the decoder goes
// (the file is never held in memory, nor opened again by its name). LibRaw 0.21 builds
// without the iostream input of 0.20, so this one serves both.
// It counts what the decoder asked for at the end of the file, where nothing is left to read:
// LibRaw fills what it cannot read and may still report success, so this count is how a
// cut-off file shows. A read that starts inside the file and runs past its end is a decoder's
// read-ahead and does not count. A file that cannot be read any more reads as ended there.
class TRawInput : public LibRaw_abstract_datastream {
public:
    explicit TRawInput(TReadFile AFile);

    qint64 BytesWantedAtEnd() const { return FWantedAtEnd; }

    int valid() override { return 1; }
    int read(void* ABuffer, size_t ASize, size_t ACount) override;
    int seek(INT64 AOffset, int AWhence) override;
    INT64 tell() override { return FPosition; }
    INT64 size() override { return FSize; }
    int get_char() override {
        if (FPosition >= FWindowStart && FPosition < FWindowStart + qint64(FWindow.size()))
            return static_cast<unsigned char>(FWindow[size_t(FPosition++ - FWindowStart)]);
        return GetCharSlow();
    }
    // One line without its '\n', as fgets but never longer than ASize - 1; null at the end.
    char* gets(char* AText, int ASize) override;
    // A number ("%d" or "%f", the only forms LibRaw asks for) after white space.
    int scanf_one(const char* AFormat, void* AValue) override;
    int eof() override { return FPosition >= FSize; }
#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21) || defined(LIBRAW_OLD_VIDEO_SUPPORT)
    // JPEG 2000 video frames (RED): not read here.
    void* make_jas_stream() override {
        return nullptr;
    }
#endif
    const char* fname() override {
        return FName.c_str();
    }

private:
    int GetCharSlow();
    // Reads into the window from AOffset on; false at the end of the file or on an error.
    bool Fill(qint64 AOffset);

    TReadFile FFile;
    std::string FName;
    qint64 FSize;
    qint64 FPosition = 0;
    std::vector<char> FWindow;
    qint64 FWindowStart = 0;
    qint64 FWantedAtEnd = 0;
};

} // namespace vantrel

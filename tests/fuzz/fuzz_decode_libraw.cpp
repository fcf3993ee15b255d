// The LibRaw path of the decoder: any bytes under a camera RAW name. A hang inside LibRaw is
// bounded by the conversion's child process in the program; here it shows as a timeout.

#include "DecodeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    return vantrel::fuzz::DecodeAs(AData, ASize, QStringLiteral("image.dng"));
}

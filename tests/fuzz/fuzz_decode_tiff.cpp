// The libtiff path of the decoder: any bytes under a TIFF name (a TIFF that is a DNG goes on
// to LibRaw, as in the program).

#include "DecodeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    return vantrel::fuzz::DecodeAs(AData, ASize, QStringLiteral("image.tif"));
}

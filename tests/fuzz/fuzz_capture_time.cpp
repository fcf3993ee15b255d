// The capture-time reader over any text a catalog's captureTime column can hold.

#include "FuzzCheck.h"

#include "catalog/U_LightroomCatalog.h"

#include <cmath>

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const TDateTime time = ParseCaptureTime(QString::fromUtf8(Bytes(AData, ASize)));
    Check(std::isfinite(double(time)), "a capture time is a number");
    return 0;
}

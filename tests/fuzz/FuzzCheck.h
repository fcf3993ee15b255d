#pragma once

// What every fuzz target shares: the input as bytes, and a failed property that stops the
// run loudly, so libFuzzer keeps the input as a crash.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vantrel::fuzz {

inline QByteArrayView Bytes(const uint8_t* AData, size_t ASize) {
    return QByteArrayView(reinterpret_cast<const char*>(AData), qsizetype(ASize));
}

[[noreturn]] inline void Fail(const char* AWhat) {
    std::fprintf(stderr, "fuzz property failed: %s\n", AWhat);
    std::abort();
}

inline void Check(bool ACondition, const char* AWhat) {
    if (!ACondition)
        Fail(AWhat);
}

} // namespace vantrel::fuzz

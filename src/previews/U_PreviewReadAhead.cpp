#include "previews/U_PreviewReadAhead.h"

#include <utility>

namespace vantrel {

TPreviewReadAhead::TPreviewReadAhead()
    : FThread([this](const std::stop_token& AStop) { Work(AStop); }) {
}

TPreviewReadAhead::~TPreviewReadAhead() {
    FThread.request_stop();
    FChanged.notify_all();
}

void TPreviewReadAhead::Start(const TPreviewFiles& AFiles) {
    std::unique_lock lock(FMutex);
    // A read under way finishes into its buffer first: the new one takes the same.
    FChanged.wait(lock, [this] { return !FReading || FDone; });
    FReading.reset();
    FResult = {};
    FFailure = nullptr;
    FToRead = AFiles;
    FChanged.notify_all();
}

TPreviewJpeg TPreviewReadAhead::Take(const TPreviewFiles& AFiles) {
    std::unique_lock lock(FMutex);
    if ((FToRead && *FToRead == AFiles) || (FReading && *FReading == AFiles)) {
        FChanged.wait(lock, [this] { return FReading && FDone; });
        FReading.reset();
        // This buffer now holds the result; the next read goes into the other one.
        FNext = 1 - FNext;
        if (FFailure)
            std::rethrow_exception(std::exchange(FFailure, nullptr));
        return std::exchange(FResult, {});
    }
    // Not the one read ahead: read here, into the buffer no result is taken from.
    FChanged.wait(lock, [this] { return !FToRead && (!FReading || FDone); });
    FReading.reset();
    FResult = {};
    FFailure = nullptr;
    QByteArray& buffer = FBuffers[FNext];
    FNext = 1 - FNext;
    lock.unlock();
    return ReadPreview(AFiles, buffer);
}

void TPreviewReadAhead::Work(const std::stop_token& AStop) {
    std::unique_lock lock(FMutex);
    while (FChanged.wait(lock, AStop, [this] { return FToRead.has_value(); })) {
        FReading = std::exchange(FToRead, std::nullopt);
        FDone = false;
        const TPreviewFiles files = *FReading;
        QByteArray& buffer = FBuffers[FNext];
        lock.unlock();
        TPreviewJpeg result;
        std::exception_ptr failure;
        try {
            result = ReadPreview(files, buffer);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        FResult = std::move(result);
        FFailure = failure;
        FDone = true;
        FChanged.notify_all();
    }
}

} // namespace vantrel

#pragma once

#include "previews/U_PreviewCache.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace vantrel {

// Reads the next image's preview on a thread of its own while the current one is written:
// reading and scanning a preview file take about as long as writing its JPEG. One read at a
// time; its result, or what it threw, waits for Take.
class TPreviewReadAhead {
public:
    TPreviewReadAhead();
    ~TPreviewReadAhead(); // waits for a read under way
    TPreviewReadAhead(const TPreviewReadAhead&) = delete;
    TPreviewReadAhead& operator=(const TPreviewReadAhead&) = delete;

    // Starts reading AFiles in the background; a result not taken is dropped.
    void Start(const TPreviewFiles& AFiles);

    // ReadPreview of AFiles: the read started for them, or else one made now. Throws what the
    // read threw. The JPEG's bytes stay valid until the second Start after this.
    TPreviewJpeg Take(const TPreviewFiles& AFiles);

private:
    void Work(const std::stop_token& AStop);

    std::mutex FMutex;
    std::condition_variable_any FChanged;
    std::optional<TPreviewFiles> FToRead;  // the read asked for, not yet begun
    std::optional<TPreviewFiles> FReading; // begun or done, until taken
    bool FDone = false;
    TPreviewJpeg FResult;
    std::exception_ptr FFailure;
    QByteArray FBuffers[2]; // the next read's, and the last taken result's
    int FNext = 0;
    std::jthread FThread; // last: started once everything above is there
};

} // namespace vantrel

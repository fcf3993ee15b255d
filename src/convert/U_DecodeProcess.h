#pragma once

#include "convert/U_ImageCodecs.h"

#include <QString>

#include <functional>

namespace vantrel {

// A decode that was cancelled before it ended: nothing was decoded, and nothing failed.
class EDecodeCancelled : public EError {
public:
    using EError::EError;
};

// How long a decode may take: ABaseSeconds plus ASecondsPerMiB for each MiB of the file, so
// that a large RAW on a slow machine has time while a crafted file that makes the decoder loop
// is stopped. The defaults give 60 s + 1 s per MiB: 160 s for a 100 MiB RAW, which decodes in a
// few seconds on an ordinary machine.
struct TDecodeLimit {
    double BaseSeconds = 60;
    double SecondsPerMiB = 1;

    // The limit for a file of ASize bytes, in milliseconds.
    qint64 Milliseconds(qint64 ASize) const;
};

// LoadImage run in a child process (the program vantrel-decode beside the running program, or
// AHelper when given), so that a decoder that loops, crashes or takes too long ends that
// file's load and nothing else: the child is killed when it runs past ALimit for the file's
// size (EError "\"<file>\": the decoder took longer than N s ...") or when ACancelled says so
// (EDecodeCancelled; polled a few times a second); a child that crashes or ends without a
// result is EError naming the file and the signal or exit code. The decoder's own errors come
// back as LoadImage throws them (EInvalidGraphic, EFileChanged, EError with its text).
// Safe to call from several threads at once.
TDecodedImage LoadImageIsolated(const QString& AFileName, const TDecodeLimit& ALimit = {},
                                const std::function<bool()>& ACancelled = {},
                                const QString& AHelper = {});

// LoadImageIsolated with the picture handed to AReceiver as it comes from the child (first
// the image without its pixels, then its rows in bands), so that it is never held whole here.
// What AReceiver throws ends the decode and comes out as it is; the decode's own errors come
// only after AReceiver has had everything it was given.
void DecodeImageIsolated(const QString& AFileName, IImageReceiver& AReceiver,
                         const TDecodeLimit& ALimit = {},
                         const std::function<bool()>& ACancelled = {}, const QString& AHelper = {});

// The decoder program's path: vantrel-decode in the running program's folder, or else (an
// installed program) in ../libexec/vantrel beside that folder.
QString DecoderHelperPath();

// The body of vantrel-decode: "vantrel-decode <parent pid> <file>" decodes the file with
// LoadImage and writes the result, or the error, to standard output for LoadImageIsolated.
// Returns the exit code.
int RunDecoderHelper(int AArgc, char** AArgv);

} // namespace vantrel

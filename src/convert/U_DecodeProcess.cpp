#include "convert/U_DecodeProcess.h"

#include "tools/U_ReadFile.h"
#include "tools/Various_utils.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantrel {

namespace {

// What the helper writes: a kind, then the image or the error's text.
enum class TResultKind : quint8 { rkImage = 0, rkInvalidGraphic, rkFileChanged, rkError };

// How often a waiting parent looks at the cancel flag.
constexpr int KPollMilliseconds = 100;
// Reads of the child's result.
constexpr qsizetype Chunk = 1 << 20;

QString SystemMessage(int AError) {
    return QString::fromLocal8Bit(std::strerror(AError));
}

bool WriteAll(int AFd, const char* AData, qint64 ASize) {
    while (ASize > 0) {
        const ssize_t written = ::write(AFd, AData, size_t(std::min<qint64>(ASize, 1 << 20)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        AData += written;
        ASize -= written;
    }
    return true;
}

qint64 PixelBytes(const TDecodedImage& AImage) {
    return qint64(AImage.Width) * AImage.Height * 3;
}

QByteArray ResultHeader(TResultKind AKind, const TDecodedImage& AImage, const QString& AText) {
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream << quint8(AKind);
    if (AKind == TResultKind::rkImage)
        stream << qint32(AImage.Width) << qint32(AImage.Height) << qint32(AImage.ImageFormat)
               << AImage.ColorContexts << PixelBytes(AImage);
    else
        stream << AText;
    return header;
}

// The result's length first, so that the parent can take it into one buffer; then its header.
bool WriteResultStart(const QByteArray& AHeader, qint64 APixelBytes) {
    char length[sizeof(quint64)];
    qToBigEndian(quint64(AHeader.size()) + quint64(APixelBytes), length);
    return WriteAll(1, length, sizeof length) && WriteAll(1, AHeader.constData(), AHeader.size());
}

// The parent went away while the pixels were written.
class EResultNotWritten : public std::exception {};

// Writes the image to standard output as the decoder makes it: the pixels are never held
// here whole.
class TResultWriter : public IImageReceiver {
public:
    void Start(const TDecodedImage& AImage) override {
        FStarted = true;
        if (!WriteResultStart(ResultHeader(TResultKind::rkImage, AImage, {}), PixelBytes(AImage)))
            throw EResultNotWritten();
    }
    void Rows(const char* AData, qsizetype ASize) override {
        if (!WriteAll(1, AData, ASize))
            throw EResultNotWritten();
    }
    bool Started() const { return FStarted; }

private:
    bool FStarted = false;
};

// A child decoder: killed and reaped unless it has been reaped already.
class TDecoderChild {
public:
    TDecoderChild(const QString& AHelper, const QString& AFileName) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw EError(QStringLiteral("Cannot start the decoder: %1").arg(SystemMessage(errno)));
        FOutput = fds[0];
        // A larger pipe takes the pixels in fewer rounds; where the system refuses, the
        // default works as well.
        ::fcntl(FOutput, F_SETPIPE_SZ, 1 << 20);
        const QByteArray program = QFile::encodeName(AHelper);
        const QByteArray parent = QByteArray::number(qint64(::getpid()));
        const QByteArray file = QFile::encodeName(AFileName);
        char* argv[] = {const_cast<char*>(program.constData()),
                        const_cast<char*>(parent.constData()), const_cast<char*>(file.constData()),
                        nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t mask;
        sigemptyset(&mask);
        posix_spawnattr_setsigmask(&attributes, &mask);
        for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP})
            sigaddset(&mask, signal);
        posix_spawnattr_setsigdefault(&attributes, &mask);
        // Its own process group: a terminal's Ctrl+C reaches the job, which cancels and ends
        // the child itself, rather than a child that dies before the job knows why.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP);
        const int result =
            ::posix_spawn(&FPid, program.constData(), &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (result != 0) {
            FPid = 0;
            throw EError(QStringLiteral("Cannot start the decoder \"%1\": %2")
                             .arg(AHelper, SystemMessage(result)));
        }
    }
    ~TDecoderChild() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            Reap(0);
        }
        ::close(FOutput);
    }
    TDecoderChild(const TDecoderChild&) = delete;
    TDecoderChild& operator=(const TDecoderChild&) = delete;

    int Output() const { return FOutput; }
    void Kill() {
        ::kill(FPid, SIGKILL);
        Reap(0);
    }
    // True when the child has ended (its status in AStatus); AFlags WNOHANG: do not wait.
    bool Reap(int AFlags, int* AStatus = nullptr) {
        int status = 0;
        pid_t result;
        do
            result = ::waitpid(FPid, &status, AFlags);
        while (result < 0 && errno == EINTR);
        if (result == 0)
            return false;
        FPid = 0;
        if (AStatus)
            *AStatus = status;
        return true;
    }

private:
    pid_t FPid = 0;
    int FOutput = -1;
};

[[noreturn]] void FailNoResult(const QString& AFileName, int AStatus) {
    if (WIFSIGNALED(AStatus))
        throw EError(QStringLiteral("\"%1\": the decoder crashed (%2)")
                         .arg(AFileName, QString::fromLocal8Bit(strsignal(WTERMSIG(AStatus)))));
    throw EError(QStringLiteral("\"%1\": the decoder ended without a result (exit code %2)")
                     .arg(AFileName)
                     .arg(WIFEXITED(AStatus) ? WEXITSTATUS(AStatus) : -1));
}

// Takes the child's output as it comes: the length it announces, the result's header, and
// for an image its pixels, handed on in whole rows, so that the picture is never held here.
class TResultParser {
public:
    explicit TResultParser(IImageReceiver& AReceiver) : FReceiver(AReceiver) {}

    void Take(const char* AData, qsizetype ASize) {
        if (FBroken)
            return;
        if (FStarted) {
            TakePixels(AData, ASize);
            return;
        }
        FHead.append(AData, ASize);
        if (FHead.size() > KMaxHead)
            FBroken = true;
        else
            TryStart();
    }

    // Once the output has ended and the child with AStatus: the decoder's error thrown as
    // LoadImage threw it, unless the whole image came.
    void Finish(const QString& AFileName, int AStatus) const {
        if (FBroken || (FStarted && (FPixelsLeft != 0 || AStatus != 0)))
            FailNoResult(AFileName, AStatus);
        if (FStarted)
            return;
        QDataStream stream(Body());
        stream.setVersion(QDataStream::Qt_6_0);
        quint8 kind = 0;
        QString text;
        stream >> kind >> text;
        if (FHead.size() <= Prefix || stream.status() != QDataStream::Ok ||
            kind == quint8(TResultKind::rkImage) || kind > quint8(TResultKind::rkError))
            FailNoResult(AFileName, AStatus);
        if (kind == quint8(TResultKind::rkInvalidGraphic))
            throw EInvalidGraphic(text);
        if (kind == quint8(TResultKind::rkFileChanged))
            throw EFileChanged(AFileName);
        throw EError(text);
    }

private:
    static constexpr qsizetype Prefix = sizeof(quint64);
    // An image's header holds its colour profiles at most: far less than this.
    static constexpr qsizetype KMaxHead = qsizetype(64) << 20;

    // The output after the announced length, as a view.
    QByteArray Body() const {
        return FHead.size() <= Prefix
                   ? QByteArray()
                   : QByteArray::fromRawData(FHead.constData() + Prefix, FHead.size() - Prefix);
    }

    // Starts the image once its header has come whole; an error's text waits for the end.
    void TryStart() {
        if (FHead.size() <= Prefix || quint8(FHead[Prefix]) != quint8(TResultKind::rkImage))
            return;
        QDataStream stream(Body());
        stream.setVersion(QDataStream::Qt_6_0);
        quint8 kind = 0;
        qint32 width = 0, height = 0, format = 0;
        qint64 pixels = 0;
        TDecodedImage image;
        stream >> kind >> width >> height >> format >> image.ColorContexts >> pixels;
        if (stream.status() == QDataStream::ReadPastEnd)
            return;
        const qint64 headerSize = stream.device()->pos();
        const quint64 announced = qFromBigEndian<quint64>(FHead.constData());
        if (stream.status() != QDataStream::Ok || width <= 0 || height <= 0 ||
            pixels != qint64(width) * height * 3 || format < 0 ||
            format > qint32(TWICImageFormat::wifTiff) ||
            announced != quint64(headerSize) + quint64(pixels)) {
            FBroken = true;
            return;
        }
        image.Width = width;
        image.Height = height;
        image.ImageFormat = TWICImageFormat(format);
        FStarted = true;
        FStride = qsizetype(width) * 3;
        FPixelsLeft = pixels;
        const QByteArray rest = FHead.mid(Prefix + headerSize);
        FHead.clear();
        FReceiver.Start(image);
        TakePixels(rest.constData(), rest.size());
    }

    void TakePixels(const char* AData, qsizetype ASize) {
        if (ASize > FPixelsLeft) {
            FBroken = true;
            return;
        }
        FPixelsLeft -= ASize;
        if (!FPartRow.isEmpty()) {
            const qsizetype taken = std::min(ASize, FStride - FPartRow.size());
            FPartRow.append(AData, taken);
            AData += taken;
            ASize -= taken;
            if (FPartRow.size() < FStride)
                return;
            FReceiver.Rows(FPartRow.constData(), FPartRow.size());
            FPartRow.clear();
        }
        const qsizetype whole = ASize / FStride * FStride;
        if (whole > 0)
            FReceiver.Rows(AData, whole);
        FPartRow.append(AData + whole, ASize - whole);
    }

    IImageReceiver& FReceiver;
    QByteArray FHead; // the output up to the pixels; for an error, all of it
    bool FStarted = false;
    bool FBroken = false; // output that the decoder program never writes
    qsizetype FStride = 0;
    qint64 FPixelsLeft = 0;
    QByteArray FPartRow; // the start of a row that has not come whole
};

// Reads the child's output while the limit and ACancelled allow.
class TDecodeWait {
public:
    TDecodeWait(TDecoderChild& AChild, const QString& AFileName, qint64 ASize,
                const TDecodeLimit& ALimit, const std::function<bool()>& ACancelled)
        : FChild(AChild), FFileName(AFileName), FSize(ASize),
          FMilliseconds(ALimit.Milliseconds(ASize)), FDeadline(FMilliseconds),
          FCancelled(ACancelled) {}

    // Hands the child's output to AParser as it comes, to its end.
    void ReadInto(TResultParser& AParser) {
        QByteArray chunk(Chunk, Qt::Uninitialized);
        for (;;) {
            if (!WaitFor(POLLIN))
                continue;
            const ssize_t count = ::read(FChild.Output(), chunk.data(), size_t(chunk.size()));
            if (count == 0)
                return;
            if (count > 0)
                AParser.Take(chunk.constData(), qsizetype(count));
            else if (errno != EINTR && errno != EAGAIN)
                throw EError(QStringLiteral("\"%1\": cannot read the decoder's result: %2")
                                 .arg(FFileName, SystemMessage(errno)));
        }
    }

    int WaitForExit() {
        int status = 0;
        while (!FChild.Reap(WNOHANG, &status))
            WaitFor(0);
        return status;
    }

private:
    // Waits a moment for AEvents on the output (none: only the moment); ends the child on a
    // cancel or at the limit. True when the output is ready.
    bool WaitFor(short AEvents) {
        if (FCancelled && FCancelled()) {
            FChild.Kill();
            throw EDecodeCancelled(
                QStringLiteral("\"%1\": cancelled while it was decoded").arg(FFileName));
        }
        const qint64 left = FDeadline.remainingTime();
        if (left == 0) {
            FChild.Kill();
            throw EError(QStringLiteral("\"%1\": the decoder took longer than %2 s (the limit for "
                                        "a file of %3) and was stopped")
                             .arg(FFileName, QString::number(double(FMilliseconds) / 1000, 'g', 4),
                                  FormatByteSize(2, FSize)));
        }
        const int wait = int(std::min<qint64>(left, KPollMilliseconds));
        if (!AEvents) {
            ::usleep(useconds_t(std::min(wait, 10)) * 1000);
            return false;
        }
        pollfd ready{FChild.Output(), AEvents, 0};
        return ::poll(&ready, 1, wait) > 0;
    }

    TDecoderChild& FChild;
    const QString& FFileName;
    qint64 FSize;
    qint64 FMilliseconds;
    QDeadlineTimer FDeadline;
    const std::function<bool()>& FCancelled;
};

} // namespace

qint64 TDecodeLimit::Milliseconds(qint64 ASize) const {
    const double seconds = BaseSeconds + SecondsPerMiB * double(ASize) / (1 << 20);
    return std::max<qint64>(1, std::llround(seconds * 1000));
}

QString DecoderHelperPath() {
    // Beside the program in the build folder; once installed, in the private programs'
    // folder next to bin/, so that an installed program never runs one from elsewhere.
    const QString folder = ProgramFolder();
    const QString beside = folder + QStringLiteral("/vantrel-decode");
    if (QFileInfo(beside).isFile())
        return beside;
    return QDir::cleanPath(folder + QStringLiteral("/../libexec/vantrel/vantrel-decode"));
}

void DecodeImageIsolated(const QString& AFileName, IImageReceiver& AReceiver,
                         const TDecodeLimit& ALimit, const std::function<bool()>& ACancelled,
                         const QString& AHelper) {
    // The size sets the limit; the helper opens the file as LoadImage does, as a regular
    // file only, and reports what it finds.
    const qint64 size = FileSizeOf(AFileName);
    TDecoderChild child(AHelper.isEmpty() ? DecoderHelperPath() : AHelper, AFileName);
    TDecodeWait wait(child, AFileName, size, ALimit, ACancelled);
    TResultParser parser(AReceiver);
    wait.ReadInto(parser);
    parser.Finish(AFileName, wait.WaitForExit());
}

TDecodedImage LoadImageIsolated(const QString& AFileName, const TDecodeLimit& ALimit,
                                const std::function<bool()>& ACancelled, const QString& AHelper) {
    TImageCollector collector;
    DecodeImageIsolated(AFileName, collector, ALimit, ACancelled, AHelper);
    return std::move(collector.Image);
}

int RunDecoderHelper(int AArgc, char** AArgv) {
    if (AArgc != 3) {
        std::fprintf(stderr, "usage: vantrel-decode <parent process id> <file>\n"
                             "Decodes the file for the program that started it.\n");
        return 2;
    }
    // Never outlives the program that waits for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (qint64(::getppid()) != std::atoll(AArgv[1]))
        return 2;
    const QString fileName = QFile::decodeName(AArgv[2]);
    TResultWriter writer;
    const TDecodedImage none;
    QByteArray error;
    try {
        DecodeImage(fileName, writer);
        return 0;
    } catch (const EInvalidGraphic& e) {
        error = ResultHeader(TResultKind::rkInvalidGraphic, none, e.Message());
    } catch (const EFileChanged& e) {
        error = ResultHeader(TResultKind::rkFileChanged, none, e.Message());
    } catch (const std::exception& e) {
        error = ResultHeader(TResultKind::rkError, none, ErrorMessage(e));
    }
    // Once the image has begun, a short result is all the parent can be told.
    if (writer.Started())
        return 1;
    return WriteResultStart(error, 0) ? 0 : 1;
}

} // namespace vantrel

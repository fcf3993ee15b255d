#include "U_ExifTool.h"

#include "tools/U_Errors.h"
#include "tools/U_Text.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantrel {

namespace {

// The running child, for ExifToolRunning / TerminateExifTool on other threads. It counts as
// running from just before it is started: a child can get to work before the runner learns
// its pid, and a terminate asked for in that moment is carried out as soon as the pid is
// known. A pidfd names exactly this child even after it has been reaped, so a late terminate
// request can never hit an unrelated process that was given the same pid.
class TRunningChild {
public:
    void Starting() {
        const std::lock_guard lock(FMutex);
        FStarting = true;
        FTerminateAsked = false;
    }

    void Started(qint64 APid) {
        const std::lock_guard lock(FMutex);
        FStarting = false;
        FPid = APid;
        FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(APid), 0));
        if (FTerminateAsked)
            SendTerminate();
    }

    void Clear() {
        const std::lock_guard lock(FMutex);
        if (FPidFd >= 0)
            ::close(FPidFd);
        FStarting = false;
        FTerminateAsked = false;
        FPid = 0;
        FPidFd = -1;
    }

    bool Running() const {
        const std::lock_guard lock(FMutex);
        return FStarting || FPid != 0;
    }

    bool Terminate() {
        const std::lock_guard lock(FMutex);
        if (FStarting) {
            FTerminateAsked = true;
            return true;
        }
        return FPid != 0 && SendTerminate();
    }

private:
    // With the mutex held.
    bool SendTerminate() const {
        if (FPidFd >= 0)
            return ::syscall(SYS_pidfd_send_signal, FPidFd, SIGTERM, nullptr, 0) == 0;
        // Kernels without pidfds: the pid stays the child's until the runner's wait has
        // reaped it, moments before the record is cleared.
        return ::kill(static_cast<pid_t>(FPid), SIGTERM) == 0;
    }

    mutable std::mutex FMutex;
    bool FStarting = false;
    bool FTerminateAsked = false;
    qint64 FPid = 0;
    int FPidFd = -1;
};

TRunningChild& RunningChild() {
    static TRunningChild child;
    return child;
}

// Keeps the running-child record from just before the start to the end of a run, and clears
// it on every way out.
class TRunningChildScope {
public:
    TRunningChildScope() { RunningChild().Starting(); }
    ~TRunningChildScope() { RunningChild().Clear(); }
    TRunningChildScope(const TRunningChildScope&) = delete;
    TRunningChildScope& operator=(const TRunningChildScope&) = delete;
    void Started(qint64 APid) { RunningChild().Started(APid); }
};

QString ProgramFileName(const QString& AName) {
#ifdef Q_OS_WIN
    return AName + QStringLiteral(".exe");
#else
    return AName;
#endif
}

bool HasSeparator(const QString& AProgram) {
    return AProgram.contains(u'/') || AProgram.contains(QDir::separator());
}

// The program file to start, or empty when there is none.
QString ResolveProgram(const QString& AProgram, const QString& AProgramDir) {
    if (AProgram.isEmpty())
        return {};
    if (HasSeparator(AProgram)) {
        const QFileInfo info(AProgram);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    if (!AProgramDir.isEmpty()) {
        const QString local = QStandardPaths::findExecutable(AProgram, {AProgramDir});
        if (!local.isEmpty())
            return local;
    }
    return QStandardPaths::findExecutable(AProgram);
}

QStringList SplitLines(const QString& AText) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = AText.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = AText.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(AText.mid(start, i - start));
        if (c == u'\r' && i + 1 < size && AText.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(AText.mid(start));
    return lines;
}

QString DecodeText(const QByteArray& ABytes) {
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(ABytes.mid(3));
    const auto utf16 = [&](QStringConverter::Encoding AEncoding) {
        QStringDecoder decoder(AEncoding);
        return QString(decoder(ABytes.mid(2)));
    };
    if (ABytes.startsWith("\xFF\xFE"))
        return utf16(QStringConverter::Utf16LE);
    if (ABytes.startsWith("\xFE\xFF"))
        return utf16(QStringConverter::Utf16BE);
    return QString::fromUtf8(ABytes);
}

} // namespace

TCommandResult RunCommand(const QStringList& ACommand, const QString& AWorkDir,
                          const QString& AProgramDir) {
    TCommandResult result;
    const QString program = ResolveProgram(ACommand.value(0), AProgramDir);
    if (program.isEmpty())
        return result;

    // Created on the calling thread, which has no event loop: QProcess's blocking waits
    // read both pipes into its own buffers, so neither stream can stall the child.
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!AWorkDir.isEmpty())
        process.setWorkingDirectory(AWorkDir);
    {
        TRunningChildScope running;
        process.start(program, ACommand.mid(1), QIODevice::ReadOnly);
        if (!process.waitForStarted(-1))
            return result;
        result.Started = true;
        running.Started(process.processId());
        process.waitForFinished(-1);
    }
    result.Stopped = process.exitStatus() == QProcess::CrashExit;
    result.Output = DecodeLines(process.readAllStandardOutput());
    result.Errors = DecodeLines(process.readAllStandardError());
    return result;
}

bool ExifToolRunning() {
    return RunningChild().Running();
}

bool TerminateExifTool() {
    return RunningChild().Terminate();
}

QString ExifToolPath(const QString& AFolder) {
    return QDir(AFolder).filePath(ProgramFileName(QStringLiteral("exiftool")));
}

bool ExifToolPresent(const QString& AFolder) {
    const QFileInfo info(ExifToolPath(AFolder));
    return info.isFile() && info.isExecutable();
}

QString JoinLines(const QStringList& ALines) {
    QString text;
    for (const QString& line : ALines) {
        text += line;
        text += u'\n';
    }
    return text;
}

QString JoinLinesTrimmed(const QStringList& ALines) {
    QString text = JoinLines(ALines);
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

bool ExifToolReportedError(const QStringList& AErrors) {
    for (const QString& line : AErrors)
        if (!StartsTextAscii(line.trimmed(), QStringLiteral("Warning")) &&
            ContainsTextAscii(line, QStringLiteral("Error")))
            return true;
    return false;
}

int ExifToolFilesNotWritten(const TCommandResult& AResult, int AFiles) {
    if (!AResult.Started || AResult.Stopped)
        return AFiles;
    static const QRegularExpression summary(
        QStringLiteral("^\\s*(\\d+) (image files updated|image files unchanged|"
                       "files weren't updated due to errors)\\s*$"));
    int updated = 0;
    int failed = 0;
    for (const QString& line : AResult.Output) {
        const QRegularExpressionMatch match = summary.match(line);
        if (!match.hasMatch())
            continue;
        const int count = match.captured(1).toInt();
        if (match.captured(2).startsWith(QStringLiteral("files")))
            failed += count;
        else
            updated += count;
    }
    return std::clamp(std::max(failed, AFiles - updated), 0, AFiles);
}

QString ExifToolFileArgument(const QString& APath) {
    return QFileInfo(APath).absoluteFilePath();
}

bool HasExifToolFormatCode(const QString& AText) {
    // The codes ExifTool's file name formats know, with their optional width and modifiers.
    static const QRegularExpression code(QStringLiteral("%[-+]?\\d*[.:]?\\d*[lun]?[dDfFeEtgsocC]"));
    return AText.contains(code);
}

TExifToolSourceFile::TExifToolSourceFile(const QString& APath)
    : FArgument(ExifToolFileArgument(APath)) {
    if (!HasExifToolFormatCode(FArgument))
        return;
    FLinkFolder = std::make_unique<QTemporaryDir>(QFileInfo(QDir::tempPath()).absoluteFilePath() +
                                                  QStringLiteral("/vantrel-XXXXXX"));
    // The extension stays: ExifTool tells some formats apart by it.
    const QString suffix = QFileInfo(APath).suffix();
    const QString link =
        FLinkFolder->path() + QStringLiteral("/source") +
        (suffix.isEmpty() || HasExifToolFormatCode(suffix) ? QString() : u'.' + suffix);
    if (!FLinkFolder->isValid() || HasExifToolFormatCode(link) || !QFile::link(FArgument, link))
        throw EError(QStringLiteral("Cannot hand \"%1\" to ExifTool: its name holds a '%' "
                                    "code and no link to it could be made in \"%2\"")
                         .arg(APath, QDir::tempPath()));
    FArgument = link;
}

TExifToolSourceFile::~TExifToolSourceFile() = default;

QStringList DecodeLines(const QByteArray& ABytes) {
    return SplitLines(DecodeText(ABytes));
}

} // namespace vantrel

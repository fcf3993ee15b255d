#include "convert/U_DecodeProcess.h"

#include "fixtures/DngBuilder.h"
#include "fixtures/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Under AddressSanitizer every allocation carries shadow memory and a quarantine, so a peak
// says nothing about the program's own copies.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif
#else
constexpr bool AddressSanitizer = false;
#endif

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The decoder program run on APath as the conversion runs it, its result thrown away; its
// peak resident memory in bytes, or -1 when it did not end well.
qint64 DecoderPeak(const QString& APath) {
    const QByteArray program = QFile::encodeName(DecoderHelperPath());
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    const QByteArray file = QFile::encodeName(APath);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(parent.constData()),
                    const_cast<char*>(file.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return qint64(usage.ru_maxrss) * 1024;
}

} // namespace

// LibRaw develops a camera picture in 8 bytes a pixel beside its 2-byte photosites; the
// 8-bit picture (3 bytes a pixel) goes out in bands as it is made and is never held whole
// beside them, so the decoder needs little more than LibRaw itself.
TEST(DecodeMemory, TheDecoderHoldsNoWholePictureBesideLibRaws) {
    if (AddressSanitizer)
        GTEST_SKIP() << "peak memory under AddressSanitizer is not the program's own";
    if (!QFileInfo(DecoderHelperPath()).isExecutable())
        GTEST_SKIP() << "no decoder program at " << DecoderHelperPath().toStdString();
    const TTempDir dir;
    const QString small = dir.File(QStringLiteral("small.dng"));
    WriteDng(small);
    const QString large = dir.File(QStringLiteral("large.dng"));
    TDngOptions options;
    options.Width = 4000;
    options.Height = 3000;
    WriteDng(large, options);

    const qint64 base = DecoderPeak(small);
    const qint64 peak = DecoderPeak(large);
    ASSERT_GT(base, 0);
    ASSERT_GT(peak, 0);
    const qint64 pixels = qint64(options.Width) * options.Height;
    const double bytesPerPixel = double(peak - base) / double(pixels);
    EXPECT_LT(bytesPerPixel, 11.0) << bytesPerPixel << " bytes a pixel: peak " << peak << " bytes, "
                                   << base << " for a small file";
}

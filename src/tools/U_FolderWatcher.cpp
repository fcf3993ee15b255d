#include "U_FolderWatcher.h"

#include "U_Errors.h"
#include "U_FileDescriptor.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr uint32_t NameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

QString WatchError(const QString& AFolder, int AErrno) {
    return QStringLiteral("Cannot watch folder \"%1\": %2")
        .arg(AFolder, QString::fromLocal8Bit(std::strerror(AErrno)));
}

int CheckedFd(int AFd, const QString& AFolder) {
    if (AFd < 0)
        throw EError(WatchError(AFolder, errno));
    return AFd;
}

} // namespace

class TFolderWatcher::TImpl {
public:
    TImpl(const QString& AFolder, std::function<void()> AOnChange)
        : FOnChange(std::move(AOnChange)),
          FInotify(CheckedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC), AFolder)),
          FStop(CheckedFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), AFolder)) {
        const QByteArray path = QFile::encodeName(AFolder);
        CheckedFd(::inotify_add_watch(FInotify.Get(), path.constData(), NameChanges | IN_ONLYDIR),
                  AFolder);
        FThread = std::thread([this] { Loop(); });
    }

    ~TImpl() {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(FStop.Get(), &one, sizeof one);
        FThread.join();
    }

    TImpl(const TImpl&) = delete;
    TImpl& operator=(const TImpl&) = delete;

private:
    void Loop() {
        std::array<pollfd, 2> fds{pollfd{FInotify.Get(), POLLIN, 0},
                                  pollfd{FStop.Get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Changes already queued when the stop comes are still reported, so that the
            // count an owner reads after destruction covers everything it did before.
            ReadEvents();
            if (fds[1].revents != 0)
                return;
        }
    }

    // Reads what is queued now and reports each file-name change.
    void ReadEvents() {
        alignas(inotify_event) std::array<char, 16 * 1024> buffer;
        for (;;) {
            const ssize_t size = ::read(FInotify.Get(), buffer.data(), buffer.size());
            if (size <= 0)
                return;
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                Report(event->mask);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // Folders made or removed inside the watched one are no file-name changes.
    void Report(uint32_t AMask) {
        if ((AMask & NameChanges) == 0 || (AMask & IN_ISDIR) != 0)
            return;
        try {
            FOnChange();
        } catch (...) {
            // The handler runs on this thread: nothing here could take its error further.
        }
    }

    std::function<void()> FOnChange;
    TFd FInotify;
    TFd FStop;
    std::thread FThread;
};

TFolderWatcher::TFolderWatcher(const QString& AFolder, std::function<void()> AOnChange)
    : FImpl(std::make_unique<TImpl>(AFolder, std::move(AOnChange))) {
}

TFolderWatcher::~TFolderWatcher() = default;

} // namespace vantrel

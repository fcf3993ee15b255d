#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace vantrel {

// Watches one folder (not its subfolders) for file-name changes: a file created, deleted or
// renamed (a rename in the folder is two changes: the old name and the new one). Folders
// made or removed inside it and changes of file contents or times are not reported.
// Calls AOnChange once for each change, on a thread of its own, from construction until
// destruction; changes made before the destructor runs are still reported by it, so a count
// read afterwards is complete. AOnChange must not throw (an exception is dropped).
// Throws EError when the folder cannot be watched.
class TFolderWatcher {
public:
    TFolderWatcher(const QString& AFolder, std::function<void()> AOnChange);
    ~TFolderWatcher();
    TFolderWatcher(const TFolderWatcher&) = delete;
    TFolderWatcher& operator=(const TFolderWatcher&) = delete;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace vantrel

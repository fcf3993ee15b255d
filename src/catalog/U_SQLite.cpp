#include "catalog/U_SQLite.h"

#include "tools/U_Text.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

// Step texts of a failed statement.
const char* const StepPrepare = "Error executing SQL";
const char* const StepNoStatement = "Could not prepare SQL statement";
const char* const StepRun = "Error executing SQL statement";

struct TFinalizer {
    void operator()(sqlite3_stmt* AStatement) const noexcept { sqlite3_finalize(AStatement); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalizer>;

QString LastMessage(sqlite3* AHandle) {
    return QString::fromUtf8(sqlite3_errmsg(AHandle));
}

ESQLiteException StatementError(const char* AStep, int ACode, const QString& ASQL,
                                const QString& AMessage) {
    return ESQLiteException(QStringLiteral("%1 [%2: %3]: \"%4\": %5")
                                .arg(QString::fromLatin1(AStep), QString::number(ACode),
                                     QString::fromUtf8(sqlite3_errstr(ACode)), ASQL, AMessage),
                            ACode);
}

// An absolute name keeps SQLite from reading "file:..." as a URI or ":memory:" as a database
// in memory (QFileInfo would take a leading ':' for a Qt resource).
QByteArray AbsoluteUtf8(const QString& AFileName) {
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::absolute(std::filesystem::path(AFileName.toStdU16String()), error);
    const std::u8string utf8 =
        (error ? std::filesystem::path(AFileName.toStdU16String()) : path).u8string();
    return QByteArray(reinterpret_cast<const char*>(utf8.data()), qsizetype(utf8.size()));
}

ESQLiteException OpenError(const QString& AFileName, const QString& AReason, int ACode = 0) {
    return ESQLiteException(
        QStringLiteral("Could not open database \"%1\": %2").arg(AFileName, AReason), ACode);
}

// A FIFO, socket or device would block SQLite's open or feed it endless bytes.
bool IsSpecialFile(const QByteArray& APath) {
    struct stat st {};
    return ::stat(APath.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// SQLite looks for the -wal beside the file a link points to, so the copy and the checks do.
QByteArray RealPath(const QByteArray& APath) {
    char* real = ::realpath(APath.constData(), nullptr);
    if (!real)
        return APath;
    const QByteArray result(real);
    std::free(real);
    return result;
}

// Whether the database header says WAL: its read or write version is 2.
bool HeaderSaysWal(const QByteArray& APath) {
    const int fd = ::open(APath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char header[20] = {};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t read = regular ? ::pread(fd, header, sizeof header, 0) : -1;
    ::close(fd);
    return read == ssize_t(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0 &&
           (header[18] == 2 || header[19] == 2);
}

// Size and change time of a file; all zero when it is not there.
struct TFileState {
    qint64 Size = -1;
    qint64 ChangeSec = 0;
    qint64 ChangeNsec = 0;
    bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const QByteArray& APath) {
    struct stat st {};
    if (::stat(APath.constData(), &st) != 0)
        return {};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec)};
}

// "file:///..." with everything but unreserved characters and '/' escaped.
QByteArray ImmutableUri(const QByteArray& APath) {
    return QByteArrayLiteral("file://") + APath.toPercentEncoding("/") +
           QByteArrayLiteral("?immutable=1");
}

// Copies the database and its -wal into a private folder, again when either changed while
// it was copied (another program committing). Returns the copy's path inside AFolder.
QByteArray CopyWithWal(const QString& AFileName, const QByteArray& ADatabase,
                       const QTemporaryDir& AFolder) {
    const QByteArray wal = ADatabase + "-wal";
    const QString copy = AFolder.filePath(QStringLiteral("snapshot.db"));
    const QString copyWal = copy + QStringLiteral("-wal");
    for (int attempt = 0; attempt < 3; ++attempt) {
        QFile::remove(copy);
        QFile::remove(copyWal);
        const TFileState database = StateOf(ADatabase);
        const TFileState log = StateOf(wal);
        if (!QFile::copy(QString::fromUtf8(ADatabase), copy) ||
            !QFile::copy(QString::fromUtf8(wal), copyWal))
            throw OpenError(
                AFileName,
                QStringLiteral("its -wal file could not be copied to \"%1\"").arg(AFolder.path()),
                SQLITE_CANTOPEN);
        if (StateOf(ADatabase) == database && StateOf(wal) == log)
            return QFile::encodeName(copy);
    }
    throw OpenError(AFileName, QStringLiteral("it kept changing while it was read"), SQLITE_BUSY);
}

// How a read-only connection reaches the file without leaving anything beside it.
struct TReadOnlyTarget {
    QByteArray Name;
    int Flags = SQLITE_OPEN_READONLY;
    std::unique_ptr<QTemporaryDir> Snapshot;
};

TReadOnlyTarget ReadOnlyTarget(const QString& AFileName, const QByteArray& APath,
                               bool AMainFileOnly) {
    TReadOnlyTarget target;
    target.Name = APath;
    const QByteArray real = RealPath(APath);
    if (!HeaderSaysWal(real))
        return target; // a rollback journal is only read by a read-only connection
    if (AMainFileOnly || StateOf(real + "-wal").Size <= 0) {
        // Nothing committed beside the file (or nothing of it wanted): the file holds every
        // row, and nothing gets created.
        target.Name = ImmutableUri(real);
        target.Flags |= SQLITE_OPEN_URI;
        return target;
    }
    target.Snapshot =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantrel-db-XXXXXX"));
    if (!target.Snapshot->isValid())
        throw OpenError(AFileName,
                        QStringLiteral("no private folder for a copy of its -wal file: %1")
                            .arg(target.Snapshot->errorString()),
                        SQLITE_CANTOPEN);
    target.Name = CopyWithWal(AFileName, real, *target.Snapshot);
    return target;
}

// Prepares the first statement of ASQL. Anything but blanks and comments after it is refused:
// running only the first of several statements would report the rest as done.
TStatement Prepare(sqlite3* AHandle, const QString& ASQL) {
    const QByteArray sql = ASQL.toUtf8();
    if (sql.size() > std::numeric_limits<int>::max())
        throw StatementError(StepPrepare, SQLITE_TOOBIG, ASQL.left(80) + QStringLiteral("..."),
                             QStringLiteral("the statement text is too long"));
    const char* const end = sql.constData() + sql.size();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(AHandle, sql.constData(), int(sql.size()), &raw, &tail);
    TStatement statement(raw);
    if (rc != SQLITE_OK)
        throw StatementError(StepPrepare, rc, ASQL, LastMessage(AHandle));
    if (!statement)
        throw StatementError(StepNoStatement, rc, ASQL,
                             QStringLiteral("the text holds no SQL statement"));
    if (tail && tail < end) {
        sqlite3_stmt* rawNext = nullptr;
        rc = sqlite3_prepare_v2(AHandle, tail, int(end - tail), &rawNext, nullptr);
        const TStatement next(rawNext);
        if (rc != SQLITE_OK || next)
            throw StatementError(StepPrepare, SQLITE_MISUSE, ASQL,
                                 QStringLiteral("the text holds more than one SQL statement"));
    }
    return statement;
}

int BindValue(sqlite3_stmt* AStatement, int AIndex, const TSQLValue& AValue) {
    struct TBinder {
        sqlite3_stmt* S;
        int I;
        int operator()(std::monostate) const { return sqlite3_bind_null(S, I); }
        int operator()(qint64 AInt) const { return sqlite3_bind_int64(S, I, AInt); }
        int operator()(double AReal) const { return sqlite3_bind_double(S, I, AReal); }
        int operator()(const QString& AText) const {
            const QByteArray utf8 = AText.toUtf8();
            return sqlite3_bind_text64(S, I, utf8.isEmpty() ? "" : utf8.constData(),
                                       sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        int operator()(const QByteArray& ABlob) const {
            // A null data pointer would bind NULL instead of an empty blob.
            if (ABlob.isEmpty())
                return sqlite3_bind_zeroblob(S, I, 0);
            return sqlite3_bind_blob64(S, I, ABlob.constData(), sqlite3_uint64(ABlob.size()),
                                       SQLITE_TRANSIENT);
        }
    };
    return std::visit(TBinder{AStatement, AIndex}, AValue);
}

// A parameter left unbound would silently read as NULL, so the counts must match.
void Bind(sqlite3* AHandle, sqlite3_stmt* AStatement, const QList<TSQLValue>& ABinds,
          const QString& ASQL) {
    const int expected = sqlite3_bind_parameter_count(AStatement);
    if (ABinds.size() != expected)
        throw StatementError(
            StepPrepare, SQLITE_RANGE, ASQL,
            QStringLiteral("%1 values given for %2 parameters").arg(ABinds.size()).arg(expected));
    for (int i = 0; i < expected; ++i) {
        const int rc = BindValue(AStatement, i + 1, ABinds.at(i));
        if (rc != SQLITE_OK)
            throw StatementError(StepPrepare, rc, ASQL, LastMessage(AHandle));
    }
}

// True while the statement delivers rows, false when it is done.
bool Step(sqlite3* AHandle, sqlite3_stmt* AStatement, const QString& ASQL) {
    const int rc = sqlite3_step(AStatement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw StatementError(StepRun, rc, ASQL, LastMessage(AHandle));
}

TSQLValue ColumnValue(sqlite3_stmt* AStatement, int AColumn) {
    switch (sqlite3_column_type(AStatement, AColumn)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(AStatement, AColumn));
    case SQLITE_FLOAT:
        return sqlite3_column_double(AStatement, AColumn);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(AStatement, AColumn));
        return QString::fromUtf8(text, text ? sqlite3_column_bytes(AStatement, AColumn) : 0);
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(AStatement, AColumn));
        return QByteArray(blob, blob ? sqlite3_column_bytes(AStatement, AColumn) : 0);
    }
    default:
        return std::monostate{};
    }
}

qint64 DecimalOf(const QString& AText) {
    bool ok = false;
    const qint64 value = AText.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// Truncates toward zero as SQLite does, clamped to the 64-bit range.
qint64 IntegerOfReal(double AReal) {
    if (std::isnan(AReal))
        return 0;
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (AReal >= limit)
        return std::numeric_limits<qint64>::max();
    if (AReal <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(AReal);
}

// Whole numbers read as plain digits (catalogs store ratings and versions as REAL 4.0);
// others as the shortest text that reads back as the same double.
QString TextOfReal(double AReal) {
    if (std::isfinite(AReal) && AReal == std::trunc(AReal) && std::fabs(AReal) < 1e15)
        return QString::number(static_cast<qint64>(AReal));
    return QString::number(AReal, 'g', QLocale::FloatingPointShortest);
}

struct TAsInteger {
    qint64 operator()(std::monostate) const { return 0; }
    qint64 operator()(qint64 AInt) const { return AInt; }
    qint64 operator()(double AReal) const { return IntegerOfReal(AReal); }
    qint64 operator()(const QString& AText) const { return DecimalOf(AText); }
    qint64 operator()(const QByteArray& ABlob) const { return DecimalOf(QString::fromUtf8(ABlob)); }
};

struct TAsString {
    QString operator()(std::monostate) const { return {}; }
    QString operator()(qint64 AInt) const { return QString::number(AInt); }
    QString operator()(double AReal) const { return TextOfReal(AReal); }
    QString operator()(const QString& AText) const { return AText; }
    QString operator()(const QByteArray& ABlob) const { return QString::fromUtf8(ABlob); }
};

struct TAsBlob {
    QByteArray operator()(std::monostate) const { return {}; }
    QByteArray operator()(const QByteArray& ABlob) const { return ABlob; }
    template <typename T> QByteArray operator()(const T& AValue) const {
        return TAsString{}(AValue).toUtf8();
    }
};

} // namespace

// ---- TSQLiteTable

TSQLiteTable::TSQLiteTable(QStringList AColumns, std::vector<std::vector<TSQLValue>> ARows)
    : FColumns(std::move(AColumns)), FRows(std::move(ARows)) {
    for (int i = 0; i < FColumns.size(); ++i) {
        const QString key = LowerAscii(FColumns.at(i));
        if (!FColumnIndex.contains(key)) // the first of equal names answers
            FColumnIndex.insert(key, i);
    }
}

int TSQLiteTable::FieldIndex(const QString& AName) const {
    const auto found = FColumnIndex.constFind(LowerAscii(AName));
    if (found == FColumnIndex.cend())
        throw ESQLiteException(
            QStringLiteral("Field \"%1\" not found in the query result").arg(AName));
    return found.value();
}

const TSQLValue& TSQLiteTable::Field(int ARow, int AColumn) const {
    if (ARow < 0 || ARow >= RowCount())
        throw ESQLiteException(QStringLiteral("Row %1 not found in a query result of %2 rows")
                                   .arg(ARow)
                                   .arg(RowCount()));
    const std::vector<TSQLValue>& row = FRows[size_t(ARow)];
    if (AColumn < 0 || size_t(AColumn) >= row.size())
        throw ESQLiteException(
            QStringLiteral("Column %1 not found in the query result").arg(AColumn));
    return row[size_t(AColumn)];
}

qint64 TSQLiteTable::FieldAsInteger(int ARow, int AColumn) const {
    return std::visit(TAsInteger{}, Field(ARow, AColumn));
}

QString TSQLiteTable::FieldAsString(int ARow, int AColumn) const {
    return std::visit(TAsString{}, Field(ARow, AColumn));
}

QByteArray TSQLiteTable::FieldAsBlob(int ARow, int AColumn) const {
    return std::visit(TAsBlob{}, Field(ARow, AColumn));
}

bool TSQLiteTable::FieldIsNull(int ARow, int AColumn) const {
    return std::holds_alternative<std::monostate>(Field(ARow, AColumn));
}

qint64 TSQLiteTable::FieldAsInteger(int ARow, const QString& AName) const {
    return FieldAsInteger(ARow, FieldIndex(AName));
}

QString TSQLiteTable::FieldAsString(int ARow, const QString& AName) const {
    return FieldAsString(ARow, FieldIndex(AName));
}

QByteArray TSQLiteTable::FieldAsBlob(int ARow, const QString& AName) const {
    return FieldAsBlob(ARow, FieldIndex(AName));
}

bool TSQLiteTable::FieldIsNull(int ARow, const QString& AName) const {
    return FieldIsNull(ARow, FieldIndex(AName));
}

// ---- TSQLiteDatabase

void TSQLiteDatabase::TCloser::operator()(sqlite3* AHandle) const noexcept {
    sqlite3_close_v2(AHandle);
}

TSQLiteDatabase::TSQLiteDatabase(const QString& AFileName, EOpenMode AMode)
    : FFileName(AFileName), FMode(AMode) {
    if (AFileName.isEmpty())
        throw OpenError(AFileName, QStringLiteral("no file name given"));
    if (AFileName.contains(QChar(0)))
        throw OpenError(AFileName, QStringLiteral("the name holds a NUL character"));
    // Without SQLITE_OPEN_CREATE a missing file is never created.
    const QByteArray path = AbsoluteUtf8(AFileName);
    if (IsSpecialFile(path))
        throw OpenError(AFileName, QStringLiteral("it is not a regular file"), SQLITE_CANTOPEN);
    QByteArray name = path;
    int flags = SQLITE_OPEN_READWRITE;
    if (AMode != EOpenMode::omReadWrite) {
        TReadOnlyTarget target =
            ReadOnlyTarget(AFileName, path, AMode == EOpenMode::omReadMainFile);
        name = target.Name;
        flags = target.Flags;
        FSnapshot = std::move(target.Snapshot);
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &raw, flags, nullptr);
    FHandle.reset(raw);
    if (rc != SQLITE_OK)
        throw OpenError(AFileName, raw ? LastMessage(raw) : QString::fromUtf8(sqlite3_errstr(rc)),
                        rc);
    if (AMode != EOpenMode::omReadWrite) // never fold a -wal file into the database
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    // SQLite opens lazily; reading the schema now turns a file that is no database into an
    // open error. A lock held by another program is left for the first query to report.
    const int probe =
        sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (probe != SQLITE_OK && probe != SQLITE_BUSY && probe != SQLITE_LOCKED)
        throw OpenError(AFileName, LastMessage(raw), sqlite3_errcode(raw));
}

TSQLiteDatabase::~TSQLiteDatabase() = default;

TSQLiteTable TSQLiteDatabase::GetTable(const QString& ASQL, const QList<TSQLValue>& ABinds) const {
    sqlite3* const handle = Handle();
    const TStatement statement = Prepare(handle, ASQL);
    Bind(handle, statement.get(), ABinds, ASQL);
    const int columns = sqlite3_column_count(statement.get());
    QStringList names;
    names.reserve(columns);
    for (int i = 0; i < columns; ++i)
        names << QString::fromUtf8(sqlite3_column_name(statement.get(), i));
    std::vector<std::vector<TSQLValue>> rows;
    while (Step(handle, statement.get(), ASQL)) {
        std::vector<TSQLValue> row;
        row.reserve(size_t(columns));
        for (int i = 0; i < columns; ++i)
            row.push_back(ColumnValue(statement.get(), i));
        rows.push_back(std::move(row));
    }
    return TSQLiteTable(std::move(names), std::move(rows));
}

void TSQLiteDatabase::ExecSQL(const QString& ASQL, const QList<TSQLValue>& ABinds) {
    sqlite3* const handle = Handle();
    const TStatement statement = Prepare(handle, ASQL);
    Bind(handle, statement.get(), ABinds, ASQL);
    while (Step(handle, statement.get(), ASQL)) {
    }
}

QString SQLiteVersion() {
    return QStringLiteral("SQLite ") + QString::fromLatin1(sqlite3_libversion());
}

} // namespace vantrel

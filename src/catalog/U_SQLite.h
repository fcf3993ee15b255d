#pragma once

#include "tools/U_Errors.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <variant>
#include <vector>

struct sqlite3;
class QTemporaryDir;

namespace vantrel {

class ESQLiteException : public EError {
public:
    explicit ESQLiteException(QString AMessage, int ACode = 0)
        : EError(std::move(AMessage)), FCode(ACode) {}
    // SQLite's result code (SQLITE_NOTADB, SQLITE_BUSY ...), 0 when the error is our own.
    int Code() const noexcept { return FCode; }

private:
    int FCode;
};

// A value bound to a statement parameter or read from a column.
using TSQLValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// omReadMainFile: read-only, a WAL database as its main file holds it, without the rows of its
// -wal. It never copies the database: a quick look at its tables, which a WAL database keeps
// in its main file once they have been checkpointed.
enum class EOpenMode { omReadOnly, omReadWrite, omReadMainFile };

// All rows of one query, held in memory. Columns are found by name without regard to case.
class TSQLiteTable {
public:
    TSQLiteTable() = default;
    TSQLiteTable(QStringList AColumns, std::vector<std::vector<TSQLValue>> ARows);

    int RowCount() const { return static_cast<int>(FRows.size()); }
    const QStringList& Columns() const { return FColumns; }
    // Index of a column; ESQLiteException when the query has no such column.
    int FieldIndex(const QString& AName) const;

    // NULL reads as 0; text is read as a decimal integer (0 when it is none).
    qint64 FieldAsInteger(int ARow, const QString& AName) const;
    // NULL reads as empty; an integer or real reads as its shortest decimal text ("4", "2.5").
    QString FieldAsString(int ARow, const QString& AName) const;
    // The column's bytes: a blob as it is, text as UTF-8.
    QByteArray FieldAsBlob(int ARow, const QString& AName) const;
    bool FieldIsNull(int ARow, const QString& AName) const;

    // The same by column index (from FieldIndex), for loops over many rows.
    qint64 FieldAsInteger(int ARow, int AColumn) const;
    QString FieldAsString(int ARow, int AColumn) const;
    QByteArray FieldAsBlob(int ARow, int AColumn) const;
    bool FieldIsNull(int ARow, int AColumn) const;

private:
    const TSQLValue& Field(int ARow, int AColumn) const;

    QStringList FColumns;
    QHash<QString, int> FColumnIndex; // A-Z folded name -> first column of that name
    std::vector<std::vector<TSQLValue>> FRows;
};

// One open SQLite connection. Default settings: no busy time-out, no pragma, no transaction.
//
// A read-only connection leaves the database's folder as it found it: no new -wal or -shm
// file, and existing ones unchanged. A WAL database without committed rows in its -wal is
// opened as immutable; one whose -wal holds rows is read from a private copy of the database
// and its -wal in a temporary folder, removed at close (omReadMainFile: opened as immutable
// too). Rollback-journal databases are opened read-only in place and still take SQLite's
// shared lock.
class TSQLiteDatabase {
public:
    // Throws ESQLiteException naming the file and SQLite's message when it cannot be opened
    // or is not a database. A missing file is never created.
    TSQLiteDatabase(const QString& AFileName, EOpenMode AMode);
    ~TSQLiteDatabase();
    TSQLiteDatabase(const TSQLiteDatabase&) = delete;
    TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;

    // Runs a query with its values bound to ?1, ?2 ... and returns all its rows.
    TSQLiteTable GetTable(const QString& ASQL, const QList<TSQLValue>& ABinds = {}) const;
    // Runs one statement that returns no rows.
    void ExecSQL(const QString& ASQL, const QList<TSQLValue>& ABinds = {});

    const QString& FileName() const { return FFileName; }
    EOpenMode Mode() const { return FMode; }
    sqlite3* Handle() const { return FHandle.get(); }

private:
    struct TCloser {
        void operator()(sqlite3* AHandle) const noexcept;
    };

    QString FFileName;
    EOpenMode FMode;
    std::unique_ptr<QTemporaryDir> FSnapshot; // outlives the connection that reads it
    std::unique_ptr<sqlite3, TCloser> FHandle;
};

// "SQLite 3.40.1": the SQLite this program runs with.
QString SQLiteVersion();

} // namespace vantrel

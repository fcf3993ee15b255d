/*
 * Tests the SQLite wrapper. TSQLiteDatabase, opened in one of three modes, runs ExecSQL and
 * GetTable with bound TSQLValue parameters. GetTable returns a TSQLiteTable, which is read by row
 * and by column name or index. Every failure arrives as an ESQLiteException whose message names
 * the file or the statement, SQLite's code and its text. SQLiteTest gives each test a fresh
 * database with a table t whose one column refuses NULL, and SQLiteError turns the expected
 * exception into its message. The read-only tests check that a WAL database is read, -wal rows
 * included, without changing any file in its folder.
 */
#include "catalog/U_SQLite.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <limits>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The message of the ESQLiteException that AAction raises; a test failure when none.
template <typename TAction> QString SQLiteError(TAction&& AAction) {
    // Only ESQLiteException is caught; any other exception propagates. If AAction returns
    // normally, a non-fatal failure is recorded and an empty string comes back, so the caller's
    // comparison fails as well.
    try {
        AAction();
    } catch (const ESQLiteException& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no ESQLiteException was raised";
    return {};
}

class SQLiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(FPath, {}); // an empty file is an empty database
        // This connection is closed when SetUp returns, before the test opens its own connections.
        TSQLiteDatabase db(FPath, EOpenMode::omReadWrite);
        // A column with no declared type has no affinity, so each value keeps the storage class it
        // was bound with. BoundValuesRoundTripUnchanged relies on this through typeof(v).
        db.ExecSQL(QStringLiteral("CREATE TABLE t (v NOT NULL)"));
    }

    // Opens a separate read-only connection, so the count shows only what has been committed to
    // the file.
    qint64 RowsOfT() const {
        return TSQLiteDatabase(FPath, EOpenMode::omReadOnly)
            .GetTable(QStringLiteral("SELECT count(*) AS n FROM t"))
            .FieldAsInteger(0, QStringLiteral("n"));
    }

    TTempDir FDir;
    const QString FPath = FDir.File(QStringLiteral("test.db"));
};

} // namespace

// A missing file fails in both modes rather than being created, and so does a folder opened for
// writing. 4096 bytes of 'x' are rejected as "file is not a database". Each message wraps the path
// and SQLite's reason in one fixed sentence.
TEST_F(SQLiteTest, OpenFailuresNameTheFileAndTheReason) {
    const QString missing = FDir.File(QStringLiteral("missing.db"));
    const QString notADatabase = FDir.File(QStringLiteral("photo.jpg"));
    WriteBytes(notADatabase, QByteArray(4096, 'x'));
    const struct {
        QString Path;
        EOpenMode Mode;
        QString Reason;
    } cases[] = {
        {missing, EOpenMode::omReadOnly, QStringLiteral("unable to open database file")},
        {missing, EOpenMode::omReadWrite, QStringLiteral("unable to open database file")},
        {notADatabase, EOpenMode::omReadOnly, QStringLiteral("file is not a database")},
        {notADatabase, EOpenMode::omReadWrite, QStringLiteral("file is not a database")},
        {FDir.Path(), EOpenMode::omReadWrite, QStringLiteral("unable to open database file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        EXPECT_EQ(SQLiteError([&] { TSQLiteDatabase(c.Path, c.Mode); }),
                  QStringLiteral("Could not open database \"%1\": %2").arg(c.Path, c.Reason));
    }
    EXPECT_FALSE(QFileInfo::exists(missing)) << "opening must never create a database";
}

// Names SQLite would otherwise read as a URI or as a database in memory.
TEST_F(SQLiteTest, RelativeNamesOpenTheFileOfThatName) {
    // The current folder is moved to FDir, so the relative names resolve there. Each name first
    // gets a copy of the database, the connection opened by that name adds marker, and reopening
    // by absolute path shows that the file of that very name got the table.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(FDir.Path()));
    for (const QString& name : {QStringLiteral("file:test.db"), QStringLiteral(":memory:")}) {
        SCOPED_TRACE(name.toStdString());
        // FDir.File gives a real file literally named ":memory:" or "file:test.db".
        CopyFile(FPath, FDir.File(name));
        TSQLiteDatabase(name, EOpenMode::omReadWrite)
            .ExecSQL(QStringLiteral("CREATE TABLE marker (x)"));
        EXPECT_EQ(TSQLiteDatabase(FDir.File(name), EOpenMode::omReadOnly)
                      .GetTable(QStringLiteral("SELECT * FROM marker"))
                      .Columns(),
                  QStringList{QStringLiteral("x")});
    }
    QDir::setCurrent(previous);
    // "file:test.db" read as a URI would have opened test.db itself.
    const TSQLiteDatabase db(FPath, EOpenMode::omReadOnly);
    // After the current folder is restored, FPath itself must still lack marker; this proves that
    // "file:test.db" opened its own file.
    EXPECT_TRUE(SQLiteError([&] {
                    db.GetTable(QStringLiteral("SELECT * FROM marker"));
                }).endsWith(QStringLiteral("no such table: marker")));
}

// Each value is stored, then found again with "v IS ?1 AND typeof(v) = ?2". IS matches exactly,
// also for an empty value. typeof confirms the storage class: QString gives text, QByteArray gives
// blob, qint64 gives integer, double gives real. FieldAsBlob returns the raw bytes, so 1 << 40
// reads back as the digits "1099511627776". The quote and SQL-like texts come back unchanged
// because they are bound, not put into the statement text.
TEST_F(SQLiteTest, BoundValuesRoundTripUnchanged) {
    const struct {
        TSQLValue Value;
        QString Kind;
        QByteArray Bytes;
    } cases[] = {
        {QStringLiteral("O'Brien's \"best\" shot"), QStringLiteral("text"),
         "O'Brien's \"best\" shot"},
        {QStringLiteral("x'); DROP TABLE t; --"), QStringLiteral("text"), "x'); DROP TABLE t; --"},
        {QStringLiteral("?1 %1 Café 日本"), QStringLiteral("text"),
         QStringLiteral("?1 %1 Café 日本").toUtf8()},
        {QString(), QStringLiteral("text"), ""}, // empty text is not NULL
        {QByteArray("\0\x01\xff", 3), QStringLiteral("blob"), QByteArray("\0\x01\xff", 3)},
        {QByteArray(), QStringLiteral("blob"), ""}, // an empty blob is not NULL either
        {qint64(1) << 40, QStringLiteral("integer"), "1099511627776"},
        {2.5, QStringLiteral("real"), "2.5"},
    };
    TSQLiteDatabase db(FPath, EOpenMode::omReadWrite);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes.toStdString());
        // Each case adds exactly one row, and every pair of value and kind differs (empty text and
        // empty blob differ by typeof). So each lookup finds one row, and there are as many rows
        // as cases at the end.
        db.ExecSQL(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {c.Value});
        const TSQLiteTable found =
            db.GetTable(QStringLiteral("SELECT v, typeof(v) AS kind FROM t WHERE v IS ?1 AND "
                                       "typeof(v) = ?2"),
                        {c.Value, c.Kind});
        ASSERT_EQ(found.RowCount(), 1);
        EXPECT_EQ(found.FieldAsBlob(0, QStringLiteral("v")), c.Bytes);
    }
    EXPECT_EQ(RowsOfT(), qint64(std::size(cases)));
}

// A whole real prints without a fraction ("4", not "4.0"); other reals print in short form ("2.5",
// "1e+20"). Reading an integer cuts toward zero (2.5 to 2, -0.5 to 0) and clamps 1e20 to the
// largest qint64. Text counts as an integer only if all of it is an integer: "17" gives 17, while
// "2.5" and "abc" give 0. NULL reads as an empty string and 0. 9007199254740993, which is 2^53+1,
// stays exact, so it never passes through a double.
TEST_F(SQLiteTest, ColumnsReadAsIntegerAndAsText) {
    const struct {
        TSQLValue Stored;
        QString Text;
        qint64 Integer;
    } cases[] = {
        {4.0, QStringLiteral("4"), 4},
        {3.0, QStringLiteral("3"), 3},
        {2.5, QStringLiteral("2.5"), 2},
        {-0.5, QStringLiteral("-0.5"), 0},
        {0.1, QStringLiteral("0.1"), 0},
        {1e20, QStringLiteral("1e+20"), std::numeric_limits<qint64>::max()},
        {std::monostate{}, QString(), 0},
        {qint64(-7), QStringLiteral("-7"), -7},
        {qint64(9007199254740993), QStringLiteral("9007199254740993"), 9007199254740993},
        {QStringLiteral("17"), QStringLiteral("17"), 17},
        {QStringLiteral("2.5"), QStringLiteral("2.5"), 0},
        {QStringLiteral("abc"), QStringLiteral("abc"), 0},
        {QStringLiteral("Café").toUtf8(), QStringLiteral("Café"), 0}, // a blob read as text
    };
    const TSQLiteDatabase db(FPath, EOpenMode::omReadOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        // The column is named "Value" but is read as "value" and "VALUE", which shows that ASCII
        // case is ignored.
        const TSQLiteTable table = db.GetTable(QStringLiteral("SELECT ?1 AS Value"), {c.Stored});
        EXPECT_EQ(table.FieldAsString(0, QStringLiteral("value")), c.Text);
        EXPECT_EQ(table.FieldAsInteger(0, QStringLiteral("VALUE")), c.Integer);
        EXPECT_EQ(table.FieldIsNull(0, QStringLiteral("Value")),
                  std::holds_alternative<std::monostate>(c.Stored));
    }
}

// Only ASCII letters are folded: "ÄRGER" finds "Ärger", because Ä stays as it is and the rest
// match, while "ärger" fails because ä differs from Ä. When two names fold to the same text, the
// first column wins, giving 1 rather than 3. The quoted alias names a column "q" with its quotes,
// found by "\"Q\"".
TEST_F(SQLiteTest, ColumnsAreFoundByNameFoldingOnlyAsciiLetters) {
    const TSQLiteDatabase db(FPath, EOpenMode::omReadOnly);
    const TSQLiteTable table = db.GetTable(QStringLiteral(
        "SELECT 1 AS MixedCase, 2 AS \"Ärger\", 3 AS mixedcase, 4 AS \"\"\"q\"\"\""));
    EXPECT_EQ(table.FieldAsInteger(0, QStringLiteral("MIXEDCASE")), 1); // the first of equals
    EXPECT_EQ(table.FieldAsInteger(0, QStringLiteral("ÄRGER")), 2);
    EXPECT_EQ(table.FieldAsInteger(0, QStringLiteral("\"Q\"")), 4);
    for (const QString& name : {QStringLiteral("ärger"), QStringLiteral("missing")})
        EXPECT_EQ(SQLiteError([&] { table.FieldAsInteger(0, name); }),
                  QStringLiteral("Field \"%1\" not found in the query result").arg(name));

    // A query with no rows still reports its columns. Reading row 0 then fails with a message
    // giving the row and the row count.
    const TSQLiteTable empty = db.GetTable(QStringLiteral("SELECT v FROM t"));
    EXPECT_EQ(empty.Columns(), QStringList{QStringLiteral("v")});
    EXPECT_EQ(SQLiteError([&] { empty.FieldAsString(0, QStringLiteral("v")); }),
              QStringLiteral("Row 0 not found in a query result of 0 rows"));
}

// Each message holds SQLite's code and text in brackets, the statement in quotes, and then the
// detail. A text that is only a comment prepares to nothing, with code 0. Too few bound values are
// refused with code 25 before anything runs. Two statements are refused with code 21 instead of
// the first one being run.
TEST_F(SQLiteTest, StatementFailuresGiveStepCodeStatementAndMessage) {
    const QString insert = QStringLiteral("INSERT INTO t (v) VALUES (?1)");
    const QString twoStatements = QStringLiteral("INSERT INTO t (v) VALUES (1); DELETE FROM t");
    const struct {
        QString SQL;
        QList<TSQLValue> Binds;
        QString Expected;
    } cases[] = {
        {QStringLiteral("UPDATE nowhere SET v = 1"),
         {},
         QStringLiteral("Error executing SQL [1: SQL logic error]: \"UPDATE nowhere SET v = 1\": "
                        "no such table: nowhere")},
        {QStringLiteral("  -- nothing to run"),
         {},
         QStringLiteral("Could not prepare SQL statement [0: not an error]: "
                        "\"  -- nothing to run\": the text holds no SQL statement")},
        {insert,
         {std::monostate{}},
         QStringLiteral("Error executing SQL statement [19: constraint failed]: \"%1\": "
                        "NOT NULL constraint failed: t.v")
             .arg(insert)},
        {insert,
         {},
         QStringLiteral("Error executing SQL [25: column index out of range]: \"%1\": "
                        "0 values given for 1 parameters")
             .arg(insert)},
        {twoStatements,
         {},
         QStringLiteral("Error executing SQL [21: bad parameter or other API misuse]: \"%1\": "
                        "the text holds more than one SQL statement")
             .arg(twoStatements)},
    };
    TSQLiteDatabase db(FPath, EOpenMode::omReadWrite);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SQL.toStdString());
        EXPECT_EQ(SQLiteError([&] { db.ExecSQL(c.SQL, c.Binds); }), c.Expected);
    }
    // The INSERT at the start of twoStatements must not have happened, so t still has no rows.
    EXPECT_EQ(RowsOfT(), 0) << "a refused statement must not run in part";
}

// No busy time-out: a catalog another program holds locked fails at once, reads included.
TEST_F(SQLiteTest, LockedDatabaseFailsAtOnce) {
    // holder takes an exclusive lock with BEGIN EXCLUSIVE. other's write and read then fail at
    // once with code 5, with no waiting. After ROLLBACK the same insert succeeds, leaving one row.
    TSQLiteDatabase other(FPath, EOpenMode::omReadWrite);
    TSQLiteDatabase holder(FPath, EOpenMode::omReadWrite);
    holder.ExecSQL(QStringLiteral("BEGIN EXCLUSIVE"));
    const QString insert = QStringLiteral("INSERT INTO t (v) VALUES (?1)");
    EXPECT_EQ(SQLiteError([&] { other.ExecSQL(insert, {qint64(1)}); }),
              QStringLiteral("Error executing SQL statement [5: database is locked]: \"%1\": "
                             "database is locked")
                  .arg(insert));
    EXPECT_TRUE(SQLiteError([&] {
                    other.GetTable(QStringLiteral("SELECT * FROM t"));
                }).startsWith(QStringLiteral("Error executing SQL statement [5: ")));
    holder.ExecSQL(QStringLiteral("ROLLBACK"));
    other.ExecSQL(insert, {qint64(1)});
    EXPECT_EQ(RowsOfT(), 1);
}

TEST_F(SQLiteTest, ReadOnlyConnectionNeverWrites) {
    TSQLiteDatabase(FPath, EOpenMode::omReadWrite)
        .ExecSQL(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {QStringLiteral("kept")});
    // The digest is taken after the writing connection is gone. The refused DELETE (code 8) and
    // the read must leave it unchanged once the read-only connection is closed.
    const QByteArray before = FileDigest(FPath);
    {
        TSQLiteDatabase db(FPath, EOpenMode::omReadOnly);
        EXPECT_TRUE(SQLiteError([&] { db.ExecSQL(QStringLiteral("DELETE FROM t")); })
                        .startsWith(QStringLiteral("Error executing SQL statement [8: attempt to "
                                                   "write a readonly database]")));
        EXPECT_EQ(
            db.GetTable(QStringLiteral("SELECT v FROM t")).FieldAsString(0, QStringLiteral("v")),
            QStringLiteral("kept"));
    }
    EXPECT_EQ(FileDigest(FPath), before);
}

namespace {

// Points the system's temporary folder elsewhere while it lives.
class TTempFolderSwitch {
public:
    // A null QByteArray means TMPDIR was not set, so the destructor unsets it. A variable that was
    // set, even to empty text, is put back as it was. Qt takes its temporary folder from TMPDIR on
    // Unix, so code using that folder writes into AFolder.
    explicit TTempFolderSwitch(const QString& AFolder) : FPrevious(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", AFolder.toUtf8());
    }
    ~TTempFolderSwitch() {
        if (FPrevious.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", FPrevious);
    }

private:
    QByteArray FPrevious;
};

} // namespace

// A reading connection creates nothing beside the database and changes no byte of an
// existing -wal or -shm, yet sees the rows committed in the -wal.
TEST(SQLiteReadOnly, LeavesTheFolderAsItFoundItAndSeesTheRowsOfTheWal) {
    // The cases are: a rollback journal; WAL closed cleanly; WAL left with rows in its -wal; and
    // WAL left with an empty -wal and a -shm. The TRUNCATE checkpoint puts "/checkpointed/" into
    // the main file and empties the -wal. The second root then lives only in the -wal, unless it
    // is never added.
    enum class EClose { ecClean, ecKeepWal, ecKeepEmptyWal };
    const struct {
        const char* Name;
        bool Wal;
        EClose Close;
    } cases[] = {
        {"rollback journal", false, EClose::ecClean},
        {"WAL closed cleanly", true, EClose::ecClean},
        {"WAL with rows in its -wal", true, EClose::ecKeepWal},
        {"WAL with an empty -wal and a -shm", true, EClose::ecKeepEmptyWal},
    };
    // temp outlives every case and collects whatever the reader puts into the temporary folder.
    // Each case gets a fresh dir of its own.
    const TTempDir temp; // the private copies of this test go here, and must not stay
    const TTempFolderSwitch tempSwitch(temp.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTempDir dir;
        const QString path = dir.File(QStringLiteral("Main.lrcat"));
        {
            TCatalogBuilder builder(path, {.Wal = c.Wal});
            builder.AddRootFolder(QStringLiteral("/checkpointed/"));
            builder.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            if (c.Close != EClose::ecKeepEmptyWal)
                builder.AddRootFolder(QStringLiteral("/in the wal/"));
            if (c.Close == EClose::ecClean)
                builder.Close();
            else
                builder.CloseKeepingWal();
        }
        // A snapshot of the folder, keyed by file name.
        const QMap<QString, QByteArray> before = FolderState(dir.Path());
        if (c.Close != EClose::ecClean) {
            ASSERT_TRUE(before.contains(QStringLiteral("Main.lrcat-shm")));
            // Checks the setup itself: the -wal holds bytes only in ecKeepWal.
            ASSERT_EQ(QFileInfo(path + QStringLiteral("-wal")).size() > 0,
                      c.Close == EClose::ecKeepWal);
        }
        {
            TSQLiteDatabase db(path, EOpenMode::omReadOnly);
            const TSQLiteTable roots = db.GetTable(
                QStringLiteral("SELECT absolutePath FROM AgLibraryRootFolder ORDER BY id_local"));
            QStringList paths;
            for (int row = 0; row < roots.RowCount(); ++row)
                paths << roots.FieldAsString(row, 0);
            EXPECT_EQ(paths, c.Close == EClose::ecKeepEmptyWal
                                 ? QStringList({"/checkpointed/"})
                                 : QStringList({"/checkpointed/", "/in the wal/"}));
            EXPECT_TRUE(SQLiteError([&] {
                            db.ExecSQL(QStringLiteral("DELETE FROM AgLibraryRootFolder"));
                        }).contains(QStringLiteral("readonly database")));
            // Checked while the connection is open and again after it is closed, so neither
            // opening nor closing may add, remove or change a -wal or -shm.
            EXPECT_EQ(FolderState(dir.Path()), before) << "while it is open";
        }
        EXPECT_EQ(FolderState(dir.Path()), before);
        // The reader's private copies are named vantrel-db-*. Hidden is included so that a
        // dot-file of that name would count too.
        EXPECT_EQ(QDir(temp.Path())
                      .entryList({QStringLiteral("vantrel-db-*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList())
            << "the private copy is removed";
    }
}

// A look at the main file of a WAL database copies nothing, leaves the folder alone and does
// not see the rows of the -wal.
TEST(SQLiteReadOnly, TheMainFileAloneIsReadWithoutACopy) {
    // omReadMainFile reads only the main file: the count of 1 shows that the -wal row stays
    // unseen. The temporary folder must be completely empty, not just free of vantrel-db-*
    // entries.
    const TTempDir dir;
    const TTempDir temp;
    const TTempFolderSwitch tempSwitch(temp.Path());
    const QString path = dir.File(QStringLiteral("Main.lrcat"));
    {
        TCatalogBuilder builder(path, {.Wal = true});
        builder.AddRootFolder(QStringLiteral("/checkpointed/"));
        builder.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        builder.AddRootFolder(QStringLiteral("/in the wal/"));
        builder.CloseKeepingWal();
    }
    const QMap<QString, QByteArray> before = FolderState(dir.Path());
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);

    const TSQLiteDatabase db(path, EOpenMode::omReadMainFile);
    EXPECT_EQ(db.GetTable(QStringLiteral("SELECT absolutePath FROM AgLibraryRootFolder"))
                  .FieldAsString(0, 0),
              QStringLiteral("/checkpointed/"));
    EXPECT_EQ(db.GetTable(QStringLiteral("SELECT count(*) FROM AgLibraryRootFolder"))
                  .FieldAsInteger(0, 0),
              1);
    EXPECT_EQ(QDir(temp.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList())
        << "no private copy";
    EXPECT_EQ(FolderState(dir.Path()), before);
}

// The line's store against a real PostgreSQL server that this program starts
// (one for all its tests): the same answers as the embedded store, benches
// writing at once, a server that goes away and comes back, refusals.
#include "chipmodel.h"
#include "chipwriter.h"
#include "pgserver.h"
#include "pgstore.h"
#include "sqlitestore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace pyro;

namespace {

bool waitFor(const std::function<bool()> &cond, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

ChipRow sampleRow(int i, const QString &station = "BENCH-1", const QString &chip = {})
{
    ChipRow r;
    r.utcMs = QDateTime(QDate(2026, 11, 23), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch() + qint64(i) * 7000;
    r.local = QDateTime::fromMSecsSinceEpoch(r.utcMs).toString("yyyy-MM-dd HH:mm:ss");
    r.station = station;
    r.port = i % 4 ? "COM4" : "/dev/ttyUSB1";
    r.chipId = chip.isEmpty() ? QStringLiteral("%1").arg(i, 24, 16, QLatin1Char('0')).toUpper() : chip;
    r.order = i % 3 ? "K700" : "K7%1";
    r.image = "/bench/fw.BIN";
    r.length = 3000;
    r.sha256 = QString(64, 'a');
    r.durationMs = 4000 + (i * 37) % 1000;
    r.retries = i % 3;
    r.result = i % 10 == 9 ? "failed" : "done";
    r.version = "0.1";
    r.key = ChipRowKey(r);
    return r;
}

qint64 count(const LineStoreConfig &c, const ChipQuery &q = {})
{
    PgChipStore s(c);
    ChipSummary sum;
    return s.open(nullptr) && s.summary(q, &sum, nullptr) ? sum.chips : -1;
}

qint64 localCount(const QString &path)
{
    // Never made here: the writer makes it.
    SqliteChipStore s(path, SqliteChipStore::Options{false, false, 250});
    ChipSummary sum;
    return s.open(nullptr) && s.summary({}, &sum, nullptr) ? sum.chips : -1;
}

// Rows without the store's own id, for comparing two stores.
QStringList texts(const QList<ChipRow> &rows)
{
    QStringList t;
    for (const ChipRow &r : rows)
        t << ChipRowJson(r) + QString::fromLatin1(r.key.toHex());
    return t;
}

} // namespace

class TstPgStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void connectionFiles_data();
    void connectionFiles();
    void sameAnswersAsEmbedded();
    void twoStationsAtOnce();
    void serverStoppedMidRun();
    void refusedUntilFixed_data();
    void refusedUntilFixed();
    void cliCopyAndQueries();

private:
    PgServer pg;
    bool up = false;
    // Every writer waits a short while between tries here.
    ChipWriter::Options writerOptions(const QString &folder, const LineStoreConfig &line)
    {
        ChipWriter::Options o(ChipStorePath(folder));
        o.retryMs = 100;
        o.line = line;
        return o;
    }
};

void TstPgStore::initTestCase()
{
    if (!QSqlDatabase::isDriverAvailable("QPSQL"))
        QSKIP("Qt SQL's PostgreSQL driver is not installed (libqt6sql6-psql)");
    if (PgServer::findBin().isEmpty())
        QSKIP("no PostgreSQL server programs under /usr/lib/postgresql (scripts/setup installs them)");
    // pyro_pw signs in with a password, everyone else is trusted on the socket.
    QVERIFY2(pg.init("local all pyro_pw scram-sha-256\nlocal all all trust\n"), qPrintable(pg.error));
    pg.extra = {"-c", "fsync=off"};
    QVERIFY2(pg.start(), qPrintable(pg.error));
    up = true;
    qputenv("PGPASSWORD", "right");
    // The least rights a bench needs once the owner made the tables: the
    // first open by postgres makes them.
    QCOMPARE(pg.admin("postgres", {"CREATE DATABASE line", "CREATE ROLE pyro_pw LOGIN PASSWORD 'right'"}), QString());
    PgChipStore owner(pg.config("line"));
    QString error;
    QVERIFY2(owner.open(&error), qPrintable(error));
    QCOMPARE(pg.admin("line", {"GRANT CONNECT ON DATABASE line TO pyro_pw", "GRANT SELECT ON chips_version TO pyro_pw",
                               "GRANT SELECT, INSERT ON chips TO pyro_pw"}), QString());
}

void TstPgStore::cleanupTestCase()
{
    pg.stop();
}

void TstPgStore::connectionFiles_data()
{
    QTest::addColumn<QString>("text");       // a file's text, or a URL
    QTest::addColumn<QString>("expected");   // the URL it gives, or the reason it is refused
    QTest::newRow("file") << "# the line\nhost = db1\nport=5433\ndbname=line\nuser=bench\n\n" << "postgresql://bench@db1:5433/line";
    QTest::newRow("file, socket") << "host=/run/postgresql\ndbname=line" << "postgresql:///line?host=/run/postgresql";
    QTest::newRow("file, password") << "dbname=line\npassword=x" << "records.conf:2: a password is never kept here";
    QTest::newRow("file, unknown key") << "dbname=line\nserver=db1" << "records.conf:2: unknown key 'server'";
    QTest::newRow("file, no =") << "dbname line" << "records.conf:1: 'dbname line' is not key=value";
    QTest::newRow("file, bad port") << "port=99999\ndbname=line" << "records.conf:1: port '99999' is not a port number";
    QTest::newRow("file, no database") << "host=db1" << "records.conf: names no database (dbname=)";
    QTest::newRow("url") << "postgresql://bench@db1:5433/line?sslmode=require" << "postgresql://bench@db1:5433/line?sslmode=require";
    QTest::newRow("url, socket") << "postgres://bench@/line?host=/tmp/s&port=6000" << "postgresql://bench@/line?host=/tmp/s&port=6000";
    QTest::newRow("url, IPv6") << "postgresql://[::1]:5432/line" << "postgresql://[::1]:5432/line";
    QTest::newRow("url, password") << "postgresql://bench:secret@db1/line" << "a password is never given here";
    QTest::newRow("url, other scheme") << "mysql://db1/line" << "not a postgresql:// address";
    QTest::newRow("url, no database") << "postgresql://db1:5432" << "names no database";
    QTest::newRow("url, unknown parameter") << "postgresql://db1/line?timeout=3" << "unknown parameter 'timeout'";
}

// The connection file and the URL: what they give, or a reason that names
// the file and its line; a file that doesn't parse leaves the bench's own store.
void TstPgStore::connectionFiles()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    LineStoreConfig c;
    QString error;
    const bool isUrl = text.contains("://");
    QTemporaryDir dir;
    const bool ok = isUrl ? ParseRecordsUrl(text, &c, &error) : ParseRecordsConf(text.toUtf8(), dir.filePath("records.conf"), &c, &error);
    if (ok)
        QCOMPARE(c.url(), expected);
    else
        QVERIFY2(error.contains(expected), qPrintable(error));
    if (isUrl)
        return;
    QFile f(dir.filePath("records.conf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    const RecordsChoice choice = ChooseRecords(dir.filePath("rec"), dir.path());
    QCOMPARE(choice.storePath, ChipStorePath(dir.filePath("rec")));
    QCOMPARE(choice.line.isSet(), ok);
    QCOMPARE(choice.notice.contains(QDir::toNativeSeparators(dir.filePath("records.conf"))), !ok);
    // No file: the embedded store alone, and nothing to say.
    QVERIFY(!ChooseRecords(dir.filePath("rec"), dir.filePath("none")).line.isSet());
    QVERIFY(PgServerTrouble(90600, "postgresql:///x").contains("runs PostgreSQL 9.6; Pyrolink needs 10 or newer"));
    QVERIFY(PgServerTrouble(150018, "postgresql:///x").isEmpty());
}

// Every question gets the embedded store's answer, the key keeps a row from
// going in twice, and a chip burned before is told with its last burn.
void TstPgStore::sameAnswersAsEmbedded()
{
    if (!up)
        QSKIP("no server");
    QCOMPARE(pg.admin("postgres", {"CREATE DATABASE same"}), QString());
    QTemporaryDir dir;
    SqliteChipStore lite(dir.filePath("c.sqlite"));
    PgChipStore line(pg.config("same"));
    QString error;
    QVERIFY(lite.open(&error));
    QVERIFY2(line.open(&error), qPrintable(error));
    QList<ChipRow> rows;
    for (int i = 0; i < 600; ++i)
        rows << sampleRow(i, i % 2 ? "BENCH-1" : "BENCH-2", i % 50 == 7 ? "0000000000000000000ABCDE" : QString());
    QCOMPARE(lite.append(rows, nullptr, &error), 600);
    QCOMPARE(line.append(rows, nullptr, &error), 600);
    QCOMPARE(line.append(rows.mid(100, 300), nullptr, &error), 0);

    QList<ChipQuery> queries(9);
    queries[1].chipId = "0000000000000000000ABCDE";
    queries[2].order = "K7%";        // a percent typed is a percent
    queries[2].prefix = true;
    queries[3].chipId = "00000000000000000000001";
    queries[3].prefix = true;
    queries[4].port = "/dev/";
    queries[4].prefix = true;
    queries[4].result = "failed";
    queries[5].station = "BENCH-2";
    queries[5].since = rows[100].utcMs;
    queries[5].until = rows[200].utcMs;
    queries[6].order = "K700";
    queries[7].order = "K7_0";       // an underscore typed is an underscore
    queries[7].prefix = true;
    queries[8].result = "none such";
    for (int i = 0; i < queries.size(); ++i) {
        const ChipQuery &q = queries[i];
        QList<ChipRow> a, b;
        QVERIFY(lite.select(q, [&](const ChipRow &r) { a << r; return true; }, &error));
        QVERIFY2(line.select(q, [&](const ChipRow &r) { b << r; return true; }, &error), qPrintable(error));
        QVERIFY2(texts(a) == texts(b), qPrintable(QString("query %1: %2 rows against %3").arg(i).arg(a.size()).arg(b.size())));
        ChipSummary sa, sb;
        QVERIFY(lite.summary(q, &sa, &error));
        QVERIFY(line.summary(q, &sb, &error));
        QCOMPARE(QStringList({ChipSummaryJson(sb)}), QStringList({ChipSummaryJson(sa)}));
        const QList<HourCount> ha = lite.hourly(q, &error), hb = line.hourly(q, &error);
        QCOMPARE(hb.size(), ha.size());
        for (int h = 0; h < ha.size(); ++h)
            QVERIFY(ha[h].hourMs == hb[h].hourMs && ha[h].good == hb[h].good && ha[h].failed == hb[h].failed);
    }
    QCOMPARE(count(pg.config("same"), queries[2]), 200);

    // The window's model over the line's store: pages newest first, then
    // rows stored since on top.
    ChipTableModel model;
    model.setStore(&line);
    model.setQuery({});
    while (model.canFetchMore({}))
        model.fetchMore({});
    QCOMPARE(model.rowCount(), 600);
    QCOMPARE(model.row(0).chipId, rows.last().chipId);
    QList<ChipMet> met;
    ChipRow again = rows[7];     // burned done before, at rows[7] and 11 more times
    again.utcMs = rows.last().utcMs + 60000;
    again.local = QDateTime::fromMSecsSinceEpoch(again.utcMs).toString("yyyy-MM-dd HH:mm:ss");
    again.key = ChipRowKey(again);
    QCOMPARE(line.append({again, sampleRow(600)}, &met, &error), 2);
    QCOMPARE(met.size(), 1);
    QCOMPARE(met[0].before.utcMs, rows[557].utcMs);
    QCOMPARE(met[0].times, 12);
    QCOMPARE(model.followNew(), 2);
    QCOMPARE(model.row(0).chipId, again.chipId);
}

// Two stations with writers of their own into one database at once: every
// chip of both, each with its station's name.
void TstPgStore::twoStationsAtOnce()
{
    if (!up)
        QSKIP("no server");
    QCOMPARE(pg.admin("postgres", {"CREATE DATABASE two"}), QString());
    QCOMPARE(pg.admin("two", {"GRANT CREATE ON SCHEMA public TO pyro_pw"}), QString());
    QTemporaryDir dir;
    const LineStoreConfig line = pg.config("two", "pyro_pw");   // its first use makes the tables
    ChipWriter a(writerOptions(dir.filePath("a"), line)), b(writerOptions(dir.filePath("b"), line));
    a.start();
    b.start();
    for (int i = 0; i < 300; ++i) {
        a.append(sampleRow(i, "STATION-A"));
        b.append(sampleRow(i, "STATION-B"));
        if (i % 25 == 0)
            QThread::msleep(5);
    }
    QVERIFY(waitFor([&] { return a.pending() == 0 && b.pending() == 0; }));
    QVERIFY2(!a.faulty() && !b.faulty(), qPrintable((a.take().messages + b.take().messages).join('\n')));
    ChipQuery q;
    q.station = "STATION-A";
    QCOMPARE(count(line, q), 300);
    q.station = "STATION-B";
    QCOMPARE(count(line, q), 300);
    QCOMPARE(count(line), 600);
    // Each bench keeps its own chips too.
    QCOMPARE(localCount(ChipStorePath(dir.filePath("a"))), 300);
    QCOMPARE(localCount(ChipStorePath(dir.filePath("b"))), 300);
}

// The server stops in the middle of a run: the chips go to the bench's own
// store and wait, one message says so, the program even ends and starts again
// with them pending, and once the server is back every chip is there once.
void TstPgStore::serverStoppedMidRun()
{
    if (!up)
        QSKIP("no server");
    QCOMPARE(pg.admin("postgres", {"CREATE DATABASE restart"}), QString());
    QTemporaryDir dir;
    const LineStoreConfig line = pg.config("restart");
    const QString local = ChipStorePath(dir.path());
    auto writer = std::make_unique<ChipWriter>(writerOptions(dir.path(), line));
    writer->start();
    int next = 0;
    for (; next < 40; ++next)
        writer->append(sampleRow(next));
    QVERIFY(waitFor([&] { return writer->pending() == 0; }));
    pg.stop();
    up = false;
    for (; next < 80; ++next) {
        writer->append(sampleRow(next));
        if (next % 10 == 0)
            QThread::msleep(30);
    }
    QVERIFY(waitFor([&] { return writer->lineFaulty() && localCount(local) == 80; }));
    // The bench's own store took them; the line's still waits for 40.
    QCOMPARE(writer->pending(), 40);
    writer->stop();
    ChipWriter::Events e = writer->take();
    QCOMPARE(e.messages.size(), 1);
    QVERIFY2(e.messages[0].contains("The line's chip store can't be written") && e.messages[0].contains(line.url()),
             qPrintable(e.messages[0]));
    QCOMPARE(ReadPendingRows(local + ".pending").size(), 40);

    // The next run, the server still down: more chips, then the server back.
    writer = std::make_unique<ChipWriter>(writerOptions(dir.path(), line));
    writer->start();
    for (; next < 100; ++next)
        writer->append(sampleRow(next));
    QVERIFY(waitFor([&] { return writer->lineFaulty() && localCount(local) == 100; }));
    QVERIFY2(pg.start(), qPrintable(pg.error));
    up = true;
    writer->retryNow();
    QVERIFY(waitFor([&] { return writer->pending() == 0 && !writer->faulty(); }));
    QCOMPARE(count(line), 100);
    QList<ChipRow> stored;
    PgChipStore s(line);
    QVERIFY(s.open(nullptr));
    QVERIFY(s.select({}, [&](const ChipRow &r) { stored << r; return true; }, nullptr));
    for (int i = 0; i < 100; ++i)
        QCOMPARE(stored[i].key, sampleRow(i).key);
    // Sent in the order burned: ids rise with time.
    for (int i = 1; i < 100; ++i)
        QVERIFY(stored[i].id > stored[i - 1].id);
    e = writer->take();
    QVERIFY2(e.messages.last().contains("works again: 60 waiting chip(s) sent"), qPrintable(e.messages.join('\n')));
    QVERIFY(!QFile::exists(local + ".pending"));
}

void TstPgStore::refusedUntilFixed_data()
{
    QTest::addColumn<QString>("dbname");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("fault");     // "db: statement" as the superuser
    QTest::addColumn<QStringList>("fix");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << "line" << "pyro_pw" << QStringList{"postgres: ALTER ROLE pyro_pw PASSWORD 'other'"}
                                    << QStringList{"postgres: ALTER ROLE pyro_pw PASSWORD 'right'"}
                                    << "password authentication failed for user \"pyro_pw\"";
    QTest::newRow("missing database") << "later" << "postgres" << QStringList{}
                                      << QStringList{"postgres: CREATE DATABASE later"} << "database \"later\" does not exist";
    QTest::newRow("schema newer than the program")
        << "newer" << "postgres" << QStringList{"postgres: CREATE DATABASE newer", "newer: make", "newer: UPDATE chips_version SET version = 7"}
        << QStringList{"newer: UPDATE chips_version SET version = 1"} << "was made by a newer Pyrolink (schema 7, this one knows 1)";
}

// A server that refuses the bench: the message names it and the reason, the
// chips go to the bench's own store and wait, and go in once it is fixed.
void TstPgStore::refusedUntilFixed()
{
    if (!up)
        QSKIP("no server");
    QFETCH(QString, dbname);
    QFETCH(QString, user);
    QFETCH(QStringList, fault);
    QFETCH(QStringList, fix);
    QFETCH(QString, message);
    auto run = [&](const QStringList &steps) {
        for (const QString &s : steps) {
            const QString db = s.section(": ", 0, 0), sql = s.section(": ", 1);
            if (sql == "make") {
                PgChipStore owner(pg.config(db));
                QString error;
                QVERIFY2(owner.open(&error), qPrintable(error));
            } else {
                QCOMPARE(pg.admin(db, {sql}), QString());
            }
        }
    };
    run(fault);
    QTemporaryDir dir;
    const LineStoreConfig line = pg.config(dbname, user);
    ChipWriter w(writerOptions(dir.path(), line));
    w.start();
    for (int i = 0; i < 5; ++i)
        w.append(sampleRow(1000 + i, "REFUSED"));
    QVERIFY(waitFor([&] { return w.lineFaulty() && localCount(ChipStorePath(dir.path())) == 5; }));
    QCOMPARE(w.pending(), 5);
    const QStringList said = w.take().messages;
    QVERIFY2(said.size() == 1, qPrintable(QString::number(said.size()) + ": " + said.join(" // ")));
    QVERIFY2(said[0].contains(message) && said[0].contains(line.url()), qPrintable(said[0]));
    run(fix);
    QVERIFY(waitFor([&] { return w.pending() == 0; }));
    ChipQuery q;
    q.station = "REFUSED";
    QCOMPARE(count(pg.config(dbname), q), 5);
    QVERIFY(w.take().messages.value(0).contains("works again: 5 waiting chip(s) sent"));
}

// records copy brings a bench's history into the line once; records asks the
// line's store when --records names it.
void TstPgStore::cliCopyAndQueries()
{
    if (!up)
        QSKIP("no server");
    QCOMPARE(pg.admin("postgres", {"CREATE DATABASE copied"}), QString());
    QTemporaryDir dir;
    const QString store = dir.filePath("chips.sqlite");
    {
        SqliteChipStore s(store);
        QVERIFY(s.open(nullptr));
        QList<ChipRow> rows;
        for (int i = 0; i < 30; ++i)
            rows << sampleRow(i, "OLD", i % 3 ? QString() : "00000000000000000000ABCD");
        QCOMPARE(s.append(rows, nullptr, nullptr), 30);
    }
    const QString url = pg.config("copied").url();
    auto cli = [](const QStringList &args) {
        QProcess p;
        p.start(PYRO_BIN_DIR "/pyrolink-cli", args);
        p.waitForFinished(60000);
        return std::make_tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError()));
    };
    auto [code, out, err] = cli({"records", "copy", "--to", url, "--store", store});
    QVERIFY2(code == 0 && out.contains("30 chip(s) in") && out.contains(": 30 copied to " + url + ", 0 there already"),
             qPrintable(out + err));
    std::tie(code, out, err) = cli({"records", "copy", "--to", url, "--store", store});
    QVERIFY2(code == 0 && out.contains(": 0 copied to " + url + ", 30 there already"), qPrintable(out + err));
    std::tie(code, out, err) = cli({"--records", url, "records", "--chip", "00000000000000000000abcd", "--format", "csv"});
    QVERIFY2(code == 0 && out.split('\n', Qt::SkipEmptyParts).size() == 11, qPrintable(out + err));
    std::tie(code, out, err) = cli({"--records", url, "records", "--summary", "--format", "json"});
    QCOMPARE(QJsonDocument::fromJson(out.toUtf8()).object().value("chips").toInt(), 30);
    std::tie(code, out, err) = cli({"records", "copy", "--to", "postgresql://db1/x?timeout=1", "--store", store});
    QVERIFY2(code == 2 && err.contains("unknown parameter 'timeout'"), qPrintable(err));
    std::tie(code, out, err) = cli({"--records", "postgresql://bench:pw@db1/line", "records"});
    QVERIFY2(code == 2 && err.contains("--records: 'postgresql://bench:pw@db1/line': a password is never given here"), qPrintable(err));
    std::tie(code, out, err) = cli({"--records", pg.config("nothere").url(), "records"});
    QVERIFY2(code == 1 && err.contains("database \"nothere\" does not exist") && err.contains("postgresql://"), qPrintable(err));
}

QTEST_GUILESS_MAIN(TstPgStore)
#include "tst_pgstore.moc"

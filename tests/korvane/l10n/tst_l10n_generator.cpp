// The text generator refuses broken catalogues with a message naming the file, the key and the fault, so a
// bad translation stops the build instead of shipping. Each row alters a copy of the real catalogues.

#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the Python generator as a child process on a temporary copy of the catalogues, once per
// data row, and judges it by exit code, error text and files written. The initial check finds the
// interpreter and the catalogue folder once; the data function then describes each row as a file,
// a text edit and an expected message, and the test function applies the edit and starts the
// generator. The source catalogues are only read, so one row cannot affect the next.
class TestL10nGenerator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesBrokenCatalogues_data();
    void refusesBrokenCatalogues();

private:
    QString _python;
    QString _sourceDir;
};

// A failed check here makes Qt Test skip the rows, so a missing interpreter shows as one clear
// failure. The variable must hold the path of an existing file: a bare command name is not looked
// up in PATH.
void TestL10nGenerator::initTestCase()
{
    _python = qEnvironmentVariable("KORVANE_PYTHON");
    QVERIFY2(!_python.isEmpty() && QFile::exists(_python), "no Python 3 interpreter: run scripts/install-deps.sh");
    _sourceDir = testpaths::sourceDir() + "/korvane/l10n";
    QVERIFY2(QFile::exists(_sourceDir + "/generate.py"), qPrintable(_sourceDir));
}

// The find texts must match the real catalogues exactly, quotes, indentation and line breaks
// included. Rewording or reindenting an entry used here means updating its row too.
void TestL10nGenerator::refusesBrokenCatalogues_data()
{
    QTest::addColumn<QString>("file"); // the catalogue to alter ("app_de.json")
    QTest::addColumn<QString>("find"); // text to replace; empty: `replace` is the whole file, or with
                                       // `replace` empty too, the file is removed
    QTest::addColumn<QString>("replace");
    QTest::addColumn<QString>("message"); // expected in the generator's error; empty: it must succeed

    // With all three texts empty no editing branch applies and the copies stay as they are. This
    // row shows that the refusals below come from their edits.
    QTest::addRow("unaltered catalogues generate") << "app_en.json"
                                                   << ""
                                                   << ""
                                                   << "";
    // The cut takes the whole line with its comma and line break, so the file stays valid JSON and
    // only its set of keys differs.
    QTest::addRow("German misses a key") << "app_de.json"
                                         << "  \"cancel\": \"Abbrechen\",\n"
                                         << ""
                                         << "app_de.json:\n  misses 1 key(s): cancel";
    // Only the first match is replaced, so the new key lands directly after the opening brace of
    // the file.
    QTest::addRow("French adds a key") << "app_fr.json"
                                       << "{\n"
                                       << "{\n  \"bogus\": \"x\",\n"
                                       << "app_fr.json:\n  has 1 key(s) that English does not: bogus";
    QTest::addRow("Spanish renames a placeholder")
        << "app_es.json"
        << "Conectado a {host}"
        << "Conectado a {hots}"
        << "\"connectedToHost\": placeholders {hots} differ from English ({host})";
    QTest::addRow("German drops a placeholder")
        << "app_de.json"
        << "Verbunden mit {host}"
        << "Verbunden"
        << "\"connectedToHost\": placeholders none differ from English ({host})";
    // Repeats count: {host} twice differs from {host} once, although the set of names is the same.
    QTest::addRow("French repeats a placeholder")
        << "app_fr.json"
        << "Connecté à {host}"
        << "Connecté à {host} {host}"
        << "\"connectedToHost\": placeholders {host}, {host} differ from English ({host})";
    QTest::addRow("Russian adds a placeholder to a fixed text")
        << "app_ru.json"
        << "\"appName\": \"Korvane\""
        << "\"appName\": \"Korvane {name}\""
        << "\"appName\": placeholders {name} differ from English (none)";
    // English is the reference, so an edit to it is expected to show up against a translation that
    // still has {host}, not against app_en.json.
    QTest::addRow("English changes a placeholder the others keep")
        << "app_en.json"
        << "Connected to {host}"
        << "Connected to {target}"
        << "app_de.json:\n  \"connectedToHost\": placeholders {host} differ from English ({target})";
    // The real "cancel" entry stays further down, so the set of keys still matches English. A JSON
    // reader that keeps the last value of a repeated key, as Python's does by default, would not
    // notice.
    QTest::addRow("a key repeated") << "app_de.json"
                                    << "{\n"
                                    << "{\n  \"cancel\": \"x\",\n"
                                    << "app_de.json: key \"cancel\" appears twice";
    QTest::addRow("a brace outside a placeholder") << "app_es.json"
                                                   << "\"Cancelar\""
                                                   << "\"Cancelar {\""
                                                   << "app_es.json: \"cancel\" has a brace outside a placeholder";
    QTest::addRow("a value that is not a text") << "app_de.json"
                                                << "\"Abbrechen\""
                                                << "42"
                                                << "app_de.json: \"cancel\" must be a text, not int";
    QTest::addRow("an empty text") << "app_fr.json"
                                   << "\"Annuler\""
                                   << "\"\""
                                   << "app_fr.json: \"cancel\" is empty";
    QTest::addRow("not JSON") << "app_zh.json"
                              << "{\n"
                              << "{{\n"
                              << "app_zh.json: not valid JSON";
    // The new content parses as JSON, so this row gets past the syntax check and fails on the type
    // of the top level.
    QTest::addRow("a list instead of an object") << "app_tr.json"
                                                 << ""
                                                 << "[\"Iptal\"]"
                                                 << "app_tr.json: must hold a single JSON object";
    QTest::addRow("a missing language") << "app_uz.json"
                                        << ""
                                        << ""
                                        << "missing catalogue(s): app_uz.json";
    // The copies hold no app_pt.json, so opening it for writing creates it, and the listing below
    // then passes it to the generator.
    QTest::addRow("an unknown language") << "app_pt.json"
                                         << ""
                                         << "{}"
                                         << "app_pt.json: not a catalogue of a supported language";
}

void TestL10nGenerator::refusesBrokenCatalogues()
{
    QFETCH(QString, file);
    QFETCH(QString, find);
    QFETCH(QString, replace);
    QFETCH(QString, message);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QDir source(_sourceDir);
    for (const QString& name : source.entryList({"app_*.json"}, QDir::Files))
        QVERIFY(QFile::copy(source.filePath(name), work.filePath(name)));

    const QString path = work.filePath(file);
    // The message decides between two rows with empty find and replace: with one the file is
    // removed, without one nothing is touched.
    if (find.isEmpty() && replace.isEmpty() && !message.isEmpty()) {
        QVERIFY(QFile::remove(path));
    } else if (find.isEmpty() && !replace.isEmpty()) {
        // The file is flushed and closed when this block ends, which has to happen before the
        // generator reads it.
        QFile added(path);
        QVERIFY(added.open(QIODevice::WriteOnly));
        added.write(replace.toUtf8());
    } else if (!find.isEmpty()) {
        QFile altered(path);
        QVERIFY(altered.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(altered.readAll());
        altered.close();
        // Without this check a row whose text has left the catalogue would reach the replacement
        // with an index of -1 and test nothing it claims to.
        QVERIFY2(text.contains(find), qPrintable("fixture text not found: " + find));
        text.replace(text.indexOf(find), find.size(), replace);
        QVERIFY(altered.open(QIODevice::WriteOnly | QIODevice::Truncate));
        altered.write(text.toUtf8());
    }

    QStringList arguments{_sourceDir + "/generate.py", "--out", work.filePath("generated")};
    // Listing the folder after the edit lets a removed catalogue drop out of the arguments and an
    // added one join them. Sorting by name keeps the order the same on each run.
    for (const QString& name : QDir(work.path()).entryList({"app_*.json"}, QDir::Files, QDir::Name))
        arguments.append(work.filePath(name));
    QProcess generator;
    generator.start(_python, arguments);
    // The limit is ten minutes. The wait also gives false when the process could not be started.
    QVERIFY2(generator.waitForFinished(600000), "the generator did not finish");
    const QString errors = QString::fromUtf8(generator.readAllStandardError());

    if (message.isEmpty()) {
        QVERIFY2(generator.exitCode() == 0, qPrintable(errors));
        for (const char* output :
             {"AppLocalizations.h", "AppLocalizationsLanguages.h", "AppLocalizations.cpp", "AppLocalizationsMembers.h"})
            QVERIFY(QFile::exists(work.filePath(QString("generated/") + output)));
    } else {
        // Python exits with 1 on an uncaught exception as well, so the code alone does not prove a
        // refusal. The prefix checked next does, since a traceback does not begin with it.
        QCOMPARE(generator.exitCode(), 1);
        QVERIFY2(errors.startsWith("error: localized texts: "), qPrintable(errors));
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(!QFile::exists(work.filePath("generated/AppLocalizations.cpp")), "output written despite the error");
    }
}

QTEST_GUILESS_MAIN(TestL10nGenerator)
#include "tst_l10n_generator.moc"

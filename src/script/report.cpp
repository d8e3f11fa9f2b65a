/*
 * Turns a unit's step results into report text in three forms: a line per step as it finishes or
 * waits, a per-unit summary with counts and a table of reply times, and a JUnit XML file with one
 * suite per unit and script. stepReport and waitingReport share stepHead, so a wait's news is
 * headed exactly as its step's final line will be. writeJUnit builds its failure and error bodies
 * from failureText and notRunText, and passes every name and text through oneLine or xmlText
 * before it reaches the writer. reportPathObjection and samePlace are checks a caller can make on
 * a report path before a run begins.
 */
#include "script/report.h"

#include "monitor/tokens.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <set>

#include <sys/stat.h>

namespace orvel::script {

using namespace std::chrono;

namespace {

// Microseconds to milliseconds with one decimal, without a unit: 12340 µs gives "12.3".
QString milliseconds(microseconds time)
{
    return QString::number(double(time.count()) / 1000.0, 'f', 1);
}

// From ten seconds up the time is shown in seconds, below that in milliseconds: 12500000 µs gives
// "12.5 s", and 9999000 µs gives "9999.0 ms".
QString readableTime(microseconds time)
{
    if (time >= 10s)
        return QString::number(double(time.count()) / 1e6, 'f', 1) + QStringLiteral(" s");
    return milliseconds(time) + QStringLiteral(" ms");
}

// XML 1.0 takes tab, line feed and carriage return of the control characters, and no
// U+FFFE, U+FFFF or half of a surrogate pair: each of those becomes U+FFFD, the replacement
// character, so that a script's name or text can never spoil the report.
QString xmlText(QString text)
{
    // The loop walks UTF-16 code units in place; a valid pair is stepped over as a whole, so its
    // low half is never judged on its own.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Control characters below 0x20 are refused apart from the three XML allows; DEL (0x7F)
        // passes here and is left to oneLine to blank.
        bool allowed = c >= 0x20 || c == u'\n' || c == u'\t' || c == u'\r';
        if (c == 0xFFFE || c == 0xFFFF)
            allowed = false;
        if (QChar::isHighSurrogate(c)) {
            // A high surrogate that ends the text, or is not followed by a low one, is a lone half
            // and is replaced.
            allowed = i + 1 < text.size() && text[i + 1].isLowSurrogate();
            if (allowed) {
                ++i;
                continue;
            }
        } else if (QChar::isLowSurrogate(c)) {
            // A low surrogate that reaches this branch had no high half before it, since valid
            // pairs were already skipped whole.
            allowed = false;
        }
        if (!allowed)
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// An attribute's value: one line, fit for XML.
QString oneLine(QString text)
{
    // Every control character becomes a space first, tab, line feed and DEL included, so the value
    // stays on one line; xmlText then handles the surrogates and the two noncharacters.
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    }
    return xmlText(text);
}

// The step's place as "file:line", the same form the runner gives each sent frame as its source in
// the traffic record.
QString where(const StepResult &result)
{
    return QStringLiteral("%1:%2").arg(result.step->where.file).arg(result.step->where.line);
}

// The body of a JUnit failure: the step's place and its source on the first line, then the
// expected and the received reply on a line each.
QString failureText(const StepResult &result)
{
    return QStringLiteral("%1: %2\nexpected: %3\nreceived: %4")
        .arg(where(result), result.step->source, result.expected, result.received);
}

// The body of a step that never ran, with the reason the runner recorded in `why`.
QString notRunText(const StepResult &result)
{
    return QStringLiteral("%1: %2\nnot run: %3").arg(where(result), result.step->source, result.why);
}

// "[n/total] ", with the unit in front when several run, and the step's test block after it.
QString stepHead(const StepResult &result, int total, const QString &unit)
{
    // With a unit "COM3" and step 4 of 20 the head is "COM3 [4/20] "; with no unit name it begins
    // directly at the bracket.
    const Step &step = *result.step;
    QString line = unit.isEmpty() ? QString() : unit + u' ';
    line += QStringLiteral("[%1/%2] ").arg(result.number).arg(total);
    // A step's test index is checked against its script's tests before use, so a step outside a
    // test block (negative index) or one with no script gets no name.
    if (step.test >= 0 && result.script && std::size_t(step.test) < result.script->tests.size())
        line += oneLine(result.script->tests[std::size_t(step.test)].name) + QStringLiteral(": ");
    return line;
}

} // namespace

// A passed or failed step gets a time after its outcome word: a pause gives its elapsed time, a
// wait-until its elapsed time and poll count, and any other step the time to its reply's last
// byte, or else says whether a partial reply or nothing came.
QString stepReport(const StepResult &result, int total, const QString &unit)
{
    const Step &step = *result.step;
    QString line = stepHead(result, total, unit) + step.source + QStringLiteral("  ");
    switch (result.outcome) {
    case StepResult::Outcome::Passed:
        line += QStringLiteral("PASS");
        break;
    case StepResult::Outcome::Failed:
        line += QStringLiteral("FAIL");
        break;
    // Not-run and stopped steps return here, so they never carry a time or the failure detail
    // below.
    case StepResult::Outcome::NotRun:
        // The reason a whole run ends is told once, in the summary; a test's own end on each of its steps.
        if (result.afterTestFailure)
            return line + QStringLiteral("NOT RUN  (") + result.why + u')';
        return line + QStringLiteral("NOT RUN");
    case StepResult::Outcome::Stopped:
        return line + QStringLiteral("ERROR  ") + result.why;
    }
    if (step.kind == StepKind::Pause)
        line += QStringLiteral("  ") + readableTime(result.elapsed);
    else if (step.kind == StepKind::WaitUntil)
        line += QStringLiteral("  %1 (%2 %3)")
                    .arg(readableTime(result.elapsed))
                    .arg(result.polls)
                    .arg(result.polls == 1 ? QStringLiteral("poll") : QStringLiteral("polls"));
    else if (result.lastByte)
        line += QStringLiteral("  ") + readableTime(*result.lastByte);
    else if (!result.reply.isEmpty())
        line += QStringLiteral("  reply incomplete");
    else
        line += QStringLiteral("  no reply");
    // The failure detail repeats the expected and received texts that judge() or the runner set,
    // and names the step's place last.
    if (result.outcome == StepResult::Outcome::Failed) {
        // The indent puts the detail under the step text: 4 spaces with no unit, else the unit's
        // length plus 5, so "COM3" gives 9.
        const QString indent(unit.isEmpty() ? 4 : unit.size() + 5, u' ');
        line += u'\n' + indent + QStringLiteral("expected: ") + result.expected;
        line += u'\n' + indent + QStringLiteral("received: ") + result.received;
        line += u'\n' + indent + QStringLiteral("at ") + where(result);
    }
    return line;
}

QString waitingReport(const StepResult &result, int total, const QString &unit, const QString &news)
{
    return stepHead(result, total, unit) + news;
}

// Each result is counted under its outcome, and results that belong to a test block also decide
// whether that test passed.
QString unitSummary(const Unit &unit)
{
    int passed = 0, failed = 0, notRun = 0, stopped = 0;
    // A test passes when every one of its steps ran and passed.
    std::map<std::pair<const Script *, int>, bool> tests;
    // Tests are keyed by script and test index together, so the same index in two scripts counts
    // as two tests.
    for (const StepResult &result : unit.results()) {
        passed += result.outcome == StepResult::Outcome::Passed;
        failed += result.outcome == StepResult::Outcome::Failed;
        notRun += result.outcome == StepResult::Outcome::NotRun;
        stopped += result.outcome == StepResult::Outcome::Stopped;
        if (result.step->test >= 0) {
            const auto key = std::make_pair(result.script, result.step->test);
            const bool good = result.outcome == StepResult::Outcome::Passed;
            // A test's first step sets its flag and each later step ANDs into it, so one failed,
            // not-run or stopped step fails the whole test.
            tests[key] = tests.count(key) ? tests[key] && good : good;
        }
    }
    const auto testsPassed =
        std::count_if(tests.begin(), tests.end(), [](const auto &t) { return t.second; });

    QString text = unit.target().name();
    // The device is added only for a numbered port, since for a device target the name already is
    // the device path.
    if (unit.target().port > 0 && !unit.device().isEmpty())
        text += QStringLiteral(" (%1)").arg(unit.device());
    text += QStringLiteral(": %1 steps: %2 passed, %3 failed, %4 not run")
                .arg(unit.total())
                .arg(passed)
                .arg(failed)
                .arg(notRun);
    // The stopped count appears only when it is nonzero; the other three counts are always shown.
    if (stopped > 0)
        text += QStringLiteral(", %1 stopped").arg(stopped);
    // Failed tests are the rest of all tests once the passed ones are taken away, so a test with
    // only not-run steps counts as failed.
    if (!tests.empty())
        text += QStringLiteral("; %1 tests: %2 passed, %3 failed")
                    .arg(tests.size())
                    .arg(testsPassed)
                    .arg(qsizetype(tests.size()) - testsPassed);
    if (!unit.openFailure().isEmpty())
        text += QStringLiteral("\n  port not opened: ") + unit.openFailure();
    if (unit.lost())
        text += QStringLiteral("\n  ") + unit.lossReason();
    if (unit.stopped())
        text += QStringLiteral("\n  ") + unit.stopReason();
    // The figures are the traffic record's, as the panel's history shows them.
    const std::vector<monitor::CodeFigures> rows = unit.record().statistics().figures();
    // With no figures in the record the summary ends after the counts and the reasons.
    if (rows.empty())
        return text;
    // A figure the statistics lack is shown as "-" so the columns stay aligned.
    const auto ms = [](const std::optional<double> &value) {
        return value ? QString::number(*value, 'f', 1) : QStringLiteral("-");
    };
    text += QStringLiteral("\n  reply times (ms, from the frame's last byte out to the reply's CR or ACK)\n");
    text += QStringLiteral("  code   frames  no reply      min   median      p95      max\n");
    for (const monitor::CodeFigures &row : rows) {
        // A negative width left-aligns the code in 6 columns; positive widths right-align the
        // numbers under the header.
        text += QStringLiteral("  %1 %2 %3 %4 %5 %6 %7\n")
                    .arg(row.code, -6)
                    .arg(row.count, 7)
                    .arg(row.noReply, 9)
                    .arg(ms(row.minimumMs), 8)
                    .arg(ms(row.medianMs), 8)
                    .arg(ms(row.p95Ms), 8)
                    .arg(ms(row.maximumMs), 8);
    }
    // Drops the last row's newline so the summary never ends in an empty line.
    text.chop(1);
    return text;
}

// QSaveFile writes to a temporary file and only commit() puts it in place at `path`, so a failed
// write leaves any earlier report as it was.
bool writeJUnit(const QString &path, const std::vector<const Unit *> &units, QString *failure)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *failure = file.errorString();
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("orvel-script"));

    // `u` is the unit's place in `units`, written 1-based as the "unit" property.
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit &unit = *units[u];
        for (const Script *script : unit.scripts()) {
            struct Case
            {
                QString name;
                microseconds time{};
                QStringList failures;
                QStringList errors;
            };
            std::vector<Case> cases;
            // Maps a test index to its case so that every step of a block lands in one case; a
            // step outside any block always starts a case of its own.
            std::map<int, std::size_t> caseOfTest;
            int notRun = 0;
            for (const StepResult &result : unit.results()) {
                if (result.script != script)
                    continue;
                const Step &step = *result.step;
                std::size_t index;
                if (step.test >= 0 && caseOfTest.count(step.test)) {
                    index = caseOfTest[step.test];
                } else {
                    index = cases.size();
                    cases.push_back(
                        {step.test >= 0 ? script->tests[std::size_t(step.test)].name
                                        : QStringLiteral("line %1: %2").arg(step.where.line).arg(step.source),
                         {},
                         {},
                         {}});
                    if (step.test >= 0)
                        caseOfTest[step.test] = index;
                }
                Case &c = cases[index];
                c.time += result.elapsed;
                switch (result.outcome) {
                case StepResult::Outcome::Passed:
                    break;
                // A failed step whose received text equals the loss reason failed because the port
                // was lost, as onPortLost records it, so it counts as an error rather than a
                // failure.
                case StepResult::Outcome::Failed:
                    (unit.lost() && result.received == unit.lossReason() ? c.errors : c.failures)
                        .append(failureText(result));
                    break;
                // Every not-run step is counted for the "steps-not-run" property, whichever list
                // its text goes to.
                case StepResult::Outcome::NotRun:
                    ++notRun;
                    // After its test's failure a step belongs to that failure; otherwise the run ended.
                    (result.afterTestFailure ? c.failures : c.errors).append(notRunText(result));
                    break;
                case StepResult::Outcome::Stopped:
                    c.errors.append(
                        QStringLiteral("%1: %2\nstopped: %3").arg(where(result), step.source, result.why));
                    break;
                }
            }
            // A case with any error counts only among the errors, so the two counts never overlap:
            // one failure and one error in a case give errors 1 and failures 0.
            const auto failed = std::count_if(cases.begin(), cases.end(), [](const Case &c) {
                return !c.failures.isEmpty() && c.errors.isEmpty();
            });
            const auto errored =
                std::count_if(cases.begin(), cases.end(), [](const Case &c) { return !c.errors.isEmpty(); });
            microseconds total{};
            for (const Case &c : cases)
                total += c.time;

            xml.writeStartElement(QStringLiteral("testsuite"));
            xml.writeAttribute(QStringLiteral("name"),
                               oneLine(QStringLiteral("%1 on %2")
                                           .arg(QFileInfo(script->file).fileName(), unit.target().name())));
            xml.writeAttribute(QStringLiteral("tests"), QString::number(cases.size()));
            xml.writeAttribute(QStringLiteral("failures"), QString::number(failed));
            xml.writeAttribute(QStringLiteral("errors"), QString::number(errored));
            // The suite's time is the sum of its cases' times in seconds with three decimals, so
            // 1234567 µs gives "1.235".
            xml.writeAttribute(QStringLiteral("time"), QString::number(double(total.count()) / 1e6, 'f', 3));
            xml.writeAttribute(QStringLiteral("hostname"), oneLine(QSysInfo::machineHostName()));
            xml.writeStartElement(QStringLiteral("properties"));
            const auto property = [&xml](const QString &name, const QString &value) {
                xml.writeStartElement(QStringLiteral("property"));
                xml.writeAttribute(QStringLiteral("name"), name);
                xml.writeAttribute(QStringLiteral("value"), oneLine(value));
                xml.writeEndElement();
            };
            // Each property value passes through oneLine; the names are fixed strings.
            property(QStringLiteral("unit"), QString::number(u + 1));
            // A device target has no port number, so its "port" property is written empty.
            property(QStringLiteral("port"),
                     unit.target().port > 0 ? QStringLiteral("COM%1").arg(unit.target().port) : QString());
            property(QStringLiteral("device"), unit.device());
            property(QStringLiteral("script"), script->file);
            property(QStringLiteral("steps-not-run"), QString::number(notRun));
            if (unit.stopped())
                property(QStringLiteral("stopped"), unit.stopReason());
            xml.writeEndElement();

            QString unitName = unit.target().name();
            // Every character that is not a letter or a digit becomes an underscore, so
            // "/dev/ttyUSB0" gives "_dev_ttyUSB0" and the only dot left in the classname is the
            // one between script and unit.
            for (QChar &c : unitName) {
                if (!c.isLetterOrNumber())
                    c = u'_';
            }
            const QString classname = QFileInfo(script->file).completeBaseName() + u'.' + unitName;
            for (const Case &c : cases) {
                xml.writeStartElement(QStringLiteral("testcase"));
                xml.writeAttribute(QStringLiteral("name"), oneLine(c.name));
                xml.writeAttribute(QStringLiteral("classname"), oneLine(classname));
                xml.writeAttribute(QStringLiteral("time"),
                                   QString::number(double(c.time.count()) / 1e6, 'f', 3));
                // The message attribute is the first text on one line; the body holds all texts,
                // separated by blank lines.
                const auto problem = [&xml](const QString &element, const QStringList &texts) {
                    if (texts.isEmpty())
                        return;
                    xml.writeStartElement(element);
                    xml.writeAttribute(QStringLiteral("message"), oneLine(texts.first()));
                    xml.writeCharacters(xmlText(texts.join(QStringLiteral("\n\n"))));
                    xml.writeEndElement();
                };
                // A case with errors is written as an error that carries its failures first and
                // then its errors, so no text is dropped.
                if (!c.errors.isEmpty())
                    problem(QStringLiteral("error"), c.failures + c.errors);
                else
                    problem(QStringLiteral("failure"), c.failures);
                xml.writeEndElement();
            }

            // The transcript of this script: its frames, what answered them, and the port's events.
            QStringList lines;
            // The traffic record is shared by the unit's scripts; entries are chosen for this
            // script as they are read in record order.
            const monitor::TrafficRecord &record = unit.record();
            // The colon keeps a script "a" from taking the frames of a script whose name merely
            // begins with "a".
            const QString prefix = script->file + u':';
            std::set<quint64> frames;
            for (std::size_t i = 0; i < record.size(); ++i) {
                const monitor::Entry &entry = record.at(i);
                bool ours = entry.kind == monitor::EntryKind::Port;
                // Port events are taken whatever their source, so each script's suite of a unit
                // shows all of the unit's port events.
                if (entry.kind == monitor::EntryKind::Sent && entry.source.startsWith(prefix)) {
                    frames.insert(entry.serial);
                    ours = true;
                }
                // A reply or other entry belongs to this script when its exchange is the serial of
                // one of this script's sent frames; an exchange of 0 names none.
                ours = ours || (entry.exchange != 0 && frames.count(entry.exchange));
                if (ours)
                    lines.append(monitor::logLine(entry));
            }
            xml.writeTextElement(QStringLiteral("system-out"), xmlText(lines.join(u'\n')));
            xml.writeEndElement(); // testsuite
        }
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // The writer's error is checked once, at the end of the document, which covers any write that
    // failed on the way.
    if (xml.hasError()) {
        // A write the system took only in part (a full disk, a file size limit) leaves the file
        // without a reason of its own: the next write would have said why.
        const bool toldWhy =
            file.error() != QFileDevice::NoError && file.errorString() != QLatin1String("Unknown error");
        // A file error of "Unknown error" counts as no reason, and the likely causes are named in
        // its place.
        const QString why = toldWhy ? file.errorString()
                                    : QStringLiteral("the disk is full or a file size limit was reached");
        *failure = QStringLiteral("the report could not be written whole (%1)").arg(why);
        // Cancelling discards the temporary file, so nothing partial replaces the target.
        file.cancelWriting();
        return false;
    }
    // The commit can still fail after every write succeeded, and its error text is passed on.
    if (!file.commit()) {
        *failure = file.errorString();
        return false;
    }
    return true;
}

// The checks run in order and the first objection found is returned; an empty string means the
// path can be used.
QString reportPathObjection(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("the path is empty");
    const QFileInfo info(path);
    // An existing path that is not a regular file is refused before any check on its folder.
    if (info.exists() && !info.isFile())
        return QStringLiteral(
            "exists and is not a regular file; a folder, a device or a FIFO is never replaced");
    // The folder is taken from the absolute path, so a relative path is judged against the current
    // directory.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("the folder %1 does not exist").arg(folder.filePath());
    // The report replaces the file whole: a new file is written beside it and renamed over it.
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 takes no new file (no permission)").arg(folder.filePath());
    // An existing file that cannot be written is refused even when its folder takes new files.
    if (info.exists() && !info.isWritable())
        return QStringLiteral("the file cannot be written (no permission)");
    return {};
}

// With both paths present, stat follows symlinks, and equal device and inode numbers mean one
// file, so two links to the same file match.
bool samePlace(const QString &a, const QString &b)
{
    struct stat first = {}, second = {};
    // Both stat calls must succeed; if either path is missing the comparison falls back to names.
    if (::stat(QFile::encodeName(a).constData(), &first) == 0 &&
        ::stat(QFile::encodeName(b).constData(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // Not both there yet: the same name in the same folder, the folder's links followed.
    const auto place = [](const QString &path) {
        const QFileInfo info(path);
        // A folder that does not exist has no canonical path, and its absolute path is used as
        // written instead.
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        return (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName();
    };
    // "out/r.xml" and "./out/r.xml" give the same place and match even before the file exists.
    return place(a) == place(b);
}

} // namespace orvel::script

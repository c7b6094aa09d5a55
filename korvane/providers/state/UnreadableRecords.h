#pragma once
// Rows of an account record list that cannot be read. Such a row is left out of the list, and the list goes
// on with every other row: one bad record never hides the others. Each is reported once (the first read that
// meets it; a later read of the same row with the same fault is not reported again), and the holder says how
// many rows its list left out, so its view can say that some records are not shown.

#include "utils/Json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace korvane {

class SentryReporter;

// A row left out of a record list.
struct UnreadableRecord {
    qsizetype row = 0;         // its place in the service's answer, from 0
    std::optional<QString> id; // its "id" when the row holds one as a number or a text
    QString why;               // the reader's failure text: it names the field, never a value

    friend bool operator==(const UnreadableRecord&, const UnreadableRecord&) = default;
};

// The failure reported for one unreadable row; its text is the reader's.
class UnreadableRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The "id" of a row as a text: a JSON integer in decimal, or a text as it is; none otherwise.
std::optional<QString> rowIdText(const Json& row);

// Reports the rows not reported before (by id, or by place for a row without one, and reason): feature
// `feature`, operation `operation`, exception UnreadableRecordError with the reason, context {"list": the
// list's path, "record_id" or "row"}. Lives as long as the holder of the list.
class UnreadableRecordReports {
public:
    UnreadableRecordReports(SentryReporter& reporter, QString feature, QString operation, QString list);

    void report(const QList<UnreadableRecord>& rows);

private:
    SentryReporter& _reporter;
    QString _feature;
    QString _operation;
    QString _list;
    QSet<QString> _reported;
};

// Reads each row of the array `rows` with `read`; a row it fails on (any std::exception) is left out and added
// to `unreadable`. `readable`, when given, receives the rows that were read, in order.
template <typename Record, typename Read>
QList<Record> readRecordRows(const Json& rows, const Read& read, QList<UnreadableRecord>& unreadable,
                             Json* readable = nullptr)
{
    QList<Record> records;
    if (readable)
        *readable = Json::array();
    qsizetype index = 0;
    for (const Json& row : rows) {
        try {
            records.append(read(row));
            if (readable)
                readable->push_back(row);
        } catch (const std::exception& e) {
            unreadable.append({index, rowIdText(row), QString::fromUtf8(e.what())});
        }
        ++index;
    }
    return records;
}

} // namespace korvane

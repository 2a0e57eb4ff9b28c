#pragma once

// The comma-separated text we write (index files, message tables) and read back (index files). Written
// files are UTF-8 with a byte-order mark so spreadsheet programs pick the right encoding, rows end with
// CR LF, and a field is quoted only when it has to be.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <limits>
#include <vector>

namespace qb {

inline constexpr char CSV_UTF8_BOM[] = "\xEF\xBB\xBF";

// One field as written: in double quotes (inner quotes doubled) when it holds a comma, a double quote,
// a carriage return or a line feed; otherwise unchanged.
QString csv_field(const QString& value);

// Appends one row, UTF-8, ended by CR LF.
void append_csv_row(QByteArray& out, const QStringList& fields);

// Appends one field given as UTF-8, quoted as csv_field quotes it (no separator, no row end).
void append_csv_field(QByteArray& out, QByteArrayView utf8);

// Splits CSV text into rows the forgiving way a hand-edited file needs: a quote inside an unquoted field
// is kept as a character, text after a closing quote continues the field, an unterminated quoted field
// ends at the end of the text, and CR, LF or CR LF end a row. Blank lines give no row. Never fails.
std::vector<QStringList> parse_csv(QStringView text);

// The same reading fed piece by piece, each row handed over as soon as it ends, so that a large file
// never has to be in memory at once. Limits keep one hostile row from filling memory instead: a field
// keeps at most max_field_chars characters (the rest is dropped) and a row at most max_fields fields.
class CsvReader {
public:
    struct Limits {
        qsizetype max_field_chars = std::numeric_limits<qsizetype>::max();
        qsizetype max_fields = std::numeric_limits<qsizetype>::max();
    };
    using RowHandler = std::function<void(QStringList row)>;

    CsvReader();
    explicit CsvReader(Limits limits);
    void feed(QStringView text, const RowHandler& on_row);
    // Ends the last row when the text did not.
    void finish(const RowHandler& on_row);

private:
    enum class State { StartRow, StartField, InField, InQuoted, QuoteInQuoted };
    void add(QChar c);
    void end_field();
    void end_row(const RowHandler& on_row);

    Limits limits_;
    State state_ = State::StartRow;
    QStringList row_;
    QString field_;
};

} // namespace qb

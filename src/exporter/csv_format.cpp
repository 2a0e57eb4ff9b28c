#include "exporter/csv_format.h"

namespace qb {

QString csv_field(const QString& value) {
    bool needs_quotes = false;
    for (const QChar c : value) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            needs_quotes = true;
            break;
        }
    }
    if (!needs_quotes) {
        return value;
    }
    QString quoted;
    quoted.reserve(value.size() + 2);
    quoted += u'"';
    for (const QChar c : value) {
        if (c == u'"') {
            quoted += u'"';
        }
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

void append_csv_field(QByteArray& out, QByteArrayView utf8) {
    // Quoting works on the UTF-8 bytes: the four characters that call for it are ASCII, and a UTF-8
    // sequence never contains an ASCII byte, so the result is csv_field's without a copy of the field.
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    bool needs_quotes = false;
    for (const char* c = begin; c != end; ++c) {
        if (*c == ',' || *c == '"' || *c == '\r' || *c == '\n') {
            needs_quotes = true;
            break;
        }
    }
    if (!needs_quotes) {
        out.append(utf8);
        return;
    }
    out += '"';
    const char* run = begin;
    for (const char* c = begin; c != end; ++c) {
        if (*c == '"') {
            out.append(run, c - run + 1);
            out += '"';
            run = c + 1;
        }
    }
    out.append(run, end - run);
    out += '"';
}

void append_csv_row(QByteArray& out, const QStringList& fields) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_csv_field(out, fields[i].toUtf8());
    }
    out += "\r\n";
}

CsvReader::CsvReader() : CsvReader(Limits{}) {}

CsvReader::CsvReader(Limits limits) : limits_(limits) {}

void CsvReader::end_field() {
    if (row_.size() < limits_.max_fields) {
        row_.append(field_);
    }
    field_.clear();
}

void CsvReader::end_row(const RowHandler& on_row) {
    end_field();
    state_ = State::StartRow;
    QStringList row = std::move(row_);
    row_ = QStringList();
    on_row(std::move(row));
}

void CsvReader::add(QChar c) {
    if (field_.size() < limits_.max_field_chars) {
        field_ += c;
    }
}

void CsvReader::feed(QStringView text, const RowHandler& on_row) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool newline = c == u'\r' || c == u'\n';
        switch (state_) {
        case State::StartRow:
            if (newline) {
                break; // a blank line, or the LF of a CR LF pair
            }
            state_ = State::StartField;
            [[fallthrough]];
        case State::StartField:
        case State::InField:
        case State::QuoteInQuoted:
            // Outside quotes. A quote opens a quoted field at its start, and right after a closing quote
            // it was a doubled one; inside an unquoted field it is an ordinary character.
            if (c == u'"' && state_ != State::InField) {
                if (state_ == State::QuoteInQuoted) {
                    add(c);
                }
                state_ = State::InQuoted;
            } else if (c == u',') {
                end_field();
                state_ = State::StartField;
            } else if (newline) {
                end_row(on_row);
            } else {
                add(c);
                state_ = State::InField;
            }
            break;
        case State::InQuoted:
            if (c == u'"') {
                state_ = State::QuoteInQuoted;
            } else {
                add(c);
            }
            break;
        }
    }
}

void CsvReader::finish(const RowHandler& on_row) {
    if (state_ != State::StartRow) {
        end_row(on_row);
    }
}

std::vector<QStringList> parse_csv(QStringView text) {
    std::vector<QStringList> rows;
    const auto keep = [&rows](QStringList row) { rows.push_back(std::move(row)); };
    CsvReader reader;
    reader.feed(text, keep);
    reader.finish(keep);
    return rows;
}

} // namespace qb

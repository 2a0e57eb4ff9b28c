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

std::vector<QStringList> parse_csv(QStringView text) {
    enum class State { StartRow, StartField, InField, InQuoted, QuoteInQuoted };
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    State state = State::StartRow;

    const auto end_field = [&] {
        row.append(field);
        field.clear();
    };
    const auto end_row = [&] {
        end_field();
        rows.push_back(std::move(row));
        row = QStringList();
        state = State::StartRow;
    };

    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool newline = c == u'\r' || c == u'\n';
        switch (state) {
        case State::StartRow:
            if (newline) {
                break; // a blank line, or the LF of a CR LF pair
            }
            state = State::StartField;
            [[fallthrough]];
        case State::StartField:
        case State::InField:
        case State::QuoteInQuoted:
            // Outside quotes. A quote opens a quoted field at its start, and right after a closing quote
            // it was a doubled one; inside an unquoted field it is an ordinary character.
            if (c == u'"' && state != State::InField) {
                if (state == State::QuoteInQuoted) {
                    field += c;
                }
                state = State::InQuoted;
            } else if (c == u',') {
                end_field();
                state = State::StartField;
            } else if (newline) {
                end_row();
            } else {
                field += c;
                state = State::InField;
            }
            break;
        case State::InQuoted:
            if (c == u'"') {
                state = State::QuoteInQuoted;
            } else {
                field += c;
            }
            break;
        }
    }
    if (state != State::StartRow) {
        end_row();
    }
    return rows;
}

} // namespace qb

#include "exporter/message_text.h"

#include <QChar>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace qb {
namespace {

// Class and attribute names of the archive format; they sit where a string could be and are never
// message text.
constexpr std::array<std::string_view, 11> BOILERPLATE = {
    "NSValue",
    "NSNumber",
    "NSObject",
    "NSString",
    "NSDictionary",
    "NSMutableString",
    "NSAttributedString",
    "NSMutableDictionary",
    "NSMutableAttributedString",
    "__kIMMessagePartAttributeName",
    "__kIMFileTransferGUIDAttributeName",
};

// Strings longer than this are not message text; the bound also keeps a damaged length from making us
// validate megabytes over and over.
constexpr quint64 MAX_CANDIDATE_BYTES = 2000000;

bool is_boilerplate(std::string_view text) {
    for (const std::string_view name : BOILERPLATE) {
        if (text == name) {
            return true;
        }
    }
    return false;
}

bool is_boilerplate(const QString& text) {
    if (text.size() < 7 || text.size() > 34) {
        return false;
    }
    const QByteArray latin = text.toLatin1();
    return is_boilerplate(std::string_view(latin.constData(), static_cast<size_t>(latin.size())));
}

// Length of the well-formed UTF-8 sequence at p (strict: no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0 when the bytes there are not one.
size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        return 1;
    }
    const auto left = static_cast<size_t>(end - p);
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < left && p[i] >= lo && p[i] <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (b0 == 0xE0) {
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    }
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (b0 == 0xED) {
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    }
    if (b0 == 0xF0) {
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    }
    if (b0 >= 0xF1 && b0 <= 0xF3) {
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    if (b0 == 0xF4) {
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Whether the bytes are well-formed UTF-8; *ascii_only tells whether they are all 0x20..0x7E.
bool valid_utf8(const unsigned char* p, size_t size, bool* printable_ascii_only) {
    const unsigned char* end = p + size;
    bool simple = true;
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            simple = simple && b >= 0x20 && b <= 0x7E;
            ++p;
            continue;
        }
        simple = false;
        const size_t n = utf8_sequence_length(p, end);
        if (n == 0) {
            return false;
        }
        p += n;
    }
    *printable_ascii_only = simple;
    return true;
}

bool is_printable(char32_t c) {
    if (c == U' ' || c == U'\r' || c == U'\n' || c == U'\t') {
        return true;
    }
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

// At least 90 % of the characters (code points, not UTF-16 units) are printable.
bool mostly_printable(const QString& text) {
    qsizetype total = 0;
    qsizetype printable = 0;
    const QChar* it = text.constData();
    const QChar* end = it + text.size();
    while (it < end) {
        char32_t c = it->unicode();
        if (it->isHighSurrogate() && it + 1 < end && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        ++it;
        ++total;
        if (is_printable(c)) {
            ++printable;
        }
    }
    return printable * 10 >= total * 9;
}

// The text of a length-prefixed string starting at `start`, when it passes every test.
std::optional<QString> candidate_at(const unsigned char* data, size_t size, size_t start) {
    if (start >= size) {
        return std::nullopt;
    }
    const unsigned char first = data[start];
    quint64 length = 0;
    size_t text_start = 0;
    if (first <= 0x7F) {
        length = first;
        text_start = start + 1;
    } else if (first >= 0x81 && first <= 0x83) {
        const size_t width = first == 0x81 ? 2 : first == 0x82 ? 4 : 8;
        if (size - start - 1 < width) {
            return std::nullopt;
        }
        for (size_t i = 0; i < width; ++i) {
            length |= static_cast<quint64>(data[start + 1 + i]) << (8 * i);
        }
        text_start = start + 1 + width;
    } else {
        return std::nullopt;
    }
    if (length < 1 || length > MAX_CANDIDATE_BYTES || length > size - text_start) {
        return std::nullopt;
    }
    const unsigned char* text = data + text_start;
    const auto text_size = static_cast<size_t>(length);
    bool printable_ascii = false;
    if (!valid_utf8(text, text_size, &printable_ascii)) {
        return std::nullopt;
    }
    if (printable_ascii) {
        // Common case: plain printable ASCII, so only trimming and the name test remain.
        size_t b = 0;
        size_t e = text_size;
        while (b < e && text[b] == ' ') {
            ++b;
        }
        while (e > b && text[e - 1] == ' ') {
            --e;
        }
        const std::string_view trimmed(reinterpret_cast<const char*>(text + b), e - b);
        if (trimmed.empty() || is_boilerplate(trimmed)) {
            return std::nullopt;
        }
        return QString::fromLatin1(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
    }
    QString decoded =
        QString::fromUtf8(reinterpret_cast<const char*>(text), static_cast<qsizetype>(text_size));
    decoded.remove(QChar(u'\0'));
    decoded = decoded.trimmed();
    if (decoded.isEmpty() || is_boilerplate(decoded) || !mostly_printable(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

bool run_is_excluded(std::string_view run) {
    static constexpr std::array<std::string_view, 4> markers = {"streamtyped", "NSAttributedString",
                                                                "NSDictionary", "__kIM"};
    if (is_boilerplate(run)) {
        return true;
    }
    for (const std::string_view marker : markers) {
        if (run.find(marker) != std::string_view::npos) {
            return true;
        }
    }
    constexpr std::string_view payload = ".pluginPayloadAttachment";
    return run.size() >= payload.size() && run.substr(run.size() - payload.size()) == payload;
}

bool is_run_char(unsigned char b) {
    return (b >= 0x20 && b <= 0x7E) || b == '\n' || b == '\r' || b == '\t';
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Last resort: the longest readable ASCII run of the data decoded as UTF-8 with invalid bytes dropped
// (so a run continues across a dropped byte, but a well-formed non-ASCII character ends it).
QString longest_readable_run(const unsigned char* data, size_t size) {
    std::string best;
    std::string run;
    auto finish_run = [&] {
        if (run.size() >= 2) {
            size_t b = 0;
            size_t e = run.size();
            while (b < e && is_ascii_space(run[b])) {
                ++b;
            }
            while (e > b && is_ascii_space(run[e - 1])) {
                --e;
            }
            const std::string_view trimmed(run.data() + b, e - b);
            if (!trimmed.empty() && trimmed.size() > best.size() && !run_is_excluded(trimmed)) {
                best.assign(trimmed);
            }
        }
        run.clear();
    };
    const unsigned char* p = data;
    const unsigned char* end = data + size;
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            if (is_run_char(b)) {
                run.push_back(static_cast<char>(b));
            } else {
                finish_run();
            }
            ++p;
            continue;
        }
        const size_t n = utf8_sequence_length(p, end);
        if (n == 0) {
            ++p; // dropped as undecodable; the run goes on
        } else {
            finish_run();
            p += n;
        }
    }
    finish_run();
    return QString::fromLatin1(best.data(), static_cast<qsizetype>(best.size()));
}

} // namespace

QString decode_attributed_body(QByteArrayView view) {
    const auto* data = reinterpret_cast<const unsigned char*>(view.data());
    const auto size = static_cast<size_t>(view.size());
    if (size == 0) {
        return {};
    }
    const std::string_view bytes(view.data(), size);
    if (bytes.find("streamtyped") == std::string_view::npos) {
        return {};
    }
    constexpr std::string_view class_name = "NSString";
    size_t from = 0;
    while (true) {
        const size_t found = bytes.find(class_name, from);
        if (found == std::string_view::npos) {
            break;
        }
        const size_t after = found + class_name.size();
        std::array<size_t, 3> starts{};
        size_t count = 0;
        auto add_start = [&](size_t start) {
            for (size_t i = 0; i < count; ++i) {
                if (starts[i] == start) {
                    return;
                }
            }
            starts[count++] = start;
        };
        if (after < size) {
            const size_t window = std::min<size_t>(16, size - after);
            if (const void* plus = std::memchr(data + after, '+', window); plus != nullptr) {
                add_start(static_cast<size_t>(static_cast<const unsigned char*>(plus) - data) + 1);
            }
        }
        add_start(after + 5);
        add_start(after + 6);
        for (size_t i = 0; i < count; ++i) {
            if (auto text = candidate_at(data, size, starts[i])) {
                return *text;
            }
        }
        from = after;
    }
    return longest_readable_run(data, size);
}

QString decode_attributed_body(const std::optional<QByteArray>& value) {
    return value ? decode_attributed_body(QByteArrayView(*value)) : QString();
}

bool _is_plugin_payload_name(const QString& value) {
    return QStringView(value).trimmed().endsWith(u".pluginpayloadattachment", Qt::CaseInsensitive);
}

bool _is_plugin_payload_name(const std::optional<QString>& value) {
    return value && _is_plugin_payload_name(*value);
}

QString clean_message_text(const QString& text) {
    const bool has_cr = text.contains(u'\r');
    if (!has_cr && !text.contains(u".pluginpayloadattachment", Qt::CaseInsensitive)) {
        // Nothing to normalise or drop: splitting and joining would give the same text.
        return text.trimmed();
    }
    QString normalised = text;
    if (has_cr) {
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalised.replace(u'\r', u'\n');
    }
    QStringList kept;
    for (const QString& line : normalised.split(u'\n')) {
        if (!_is_plugin_payload_name(line)) {
            kept.append(line);
        }
    }
    return kept.join(u'\n').trimmed();
}

QString clean_message_text(const std::optional<QString>& text) {
    return text ? clean_message_text(*text) : QString();
}

std::pair<QString, bool> resolved_message_text(const MessageRecord& message) {
    QString text = clean_message_text(message.text);
    if (!text.isEmpty()) {
        return {text, false};
    }
    const QString decoded = decode_attributed_body(message.attributed_body);
    return {clean_message_text(decoded), !decoded.isEmpty()};
}

QString message_content_note(const MessageRecord& message, bool had_plugin_payload) {
    if (message.associated_message_type != 0) {
        return NOTE_REACTION;
    }
    if (had_plugin_payload || !message.balloon_bundle_id.value_or(QString()).isEmpty()) {
        return NOTE_RICH_LINK;
    }
    if (message.item_type != 0) {
        return NOTE_NON_TEXT_EVENT;
    }
    return NOTE_UNDECODED;
}

} // namespace qb

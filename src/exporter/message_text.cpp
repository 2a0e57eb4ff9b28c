/*
 * Recovers message text from archived rich-text blobs and cleans it for display.
 * decode_attributed_body scans for each string class marker and tries a few length-prefixed
 * strings just behind it through candidate_at. candidate_at accepts plain ASCII directly and sends
 * anything else through strict UTF-8 decoding and a 90 % printable test. Only when no marker gives
 * text does the longest readable ASCII run serve as the result. decode_audio_transcription applies
 * the same candidate test after the transcription attribute's name, and clean_message_text
 * normalises line ends and drops lines that name plugin payload attachments. resolved_message_text
 * and message_content_note choose between stored text, decoded text and a note for messages with
 * neither.
 */
#include "exporter/message_text.h"

#include <QChar>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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
    // The names in BOILERPLATE are 7 to 34 characters long, so any other length skips the Latin-1
    // conversion.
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
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so the valid range starts at 0xC2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (b0 == 0xE0) {
        // After 0xE0 the second byte must be at least 0xA0, which rejects overlong three-byte
        // forms.
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    }
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (b0 == 0xED) {
        // After 0xED the second byte stays at or below 0x9F, which keeps out the surrogates U+D800
        // to U+DFFF.
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    }
    if (b0 == 0xF0) {
        // After 0xF0 the second byte must be at least 0x90, which rejects overlong four-byte
        // forms.
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    }
    if (b0 >= 0xF1 && b0 <= 0xF3) {
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    if (b0 == 0xF4) {
        // After 0xF4 the second byte stays at or below 0x8F, which caps the value at U+10FFFF.
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

bool category_printable(char32_t c) {
    // These four are white space that Qt classes as controls or separators, yet they count as
    // printable here.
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

// Whether a character counts as printable. The basic plane is answered from a bit table built once,
// since this runs for every character of every candidate text.
bool is_printable(char32_t c) {
    // 1024 words of 64 bits cover the 65536 basic-plane code points; the table is filled on first
    // use.
    static const std::vector<quint64> bmp = [] {
        std::vector<quint64> bits(0x10000 / 64, 0);
        for (char32_t ch = 0; ch < 0x10000; ++ch) {
            if (category_printable(ch)) {
                bits[ch / 64] |= quint64(1) << (ch % 64);
            }
        }
        return bits;
    }();
    if (c < 0x10000) {
        // E.g. U+0041 (65) is word 1, bit 1.
        return ((bmp[c / 64] >> (c % 64)) & 1) != 0;
    }
    return category_printable(c);
}

// Expects a length from utf8_sequence_length; any length other than 2 or 3 is decoded as four
// bytes.
char32_t decode_utf8(const unsigned char* p, size_t length) {
    switch (length) {
    case 2:
        return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
        return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
        return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
               (p[3] & 0x3F);
    }
}

// A candidate text that is not plain printable ASCII: strict UTF-8 decoding, NULs removed, white
// space trimmed, at least 90 % of the characters (code points, not UTF-16 units) printable. One pass
// over the bytes; the trimmed characters are taken out of the counts afterwards.
std::optional<QString> decode_candidate(const unsigned char* p, size_t size) {
    // Sized to the byte count, which is always enough: no UTF-8 sequence yields more UTF-16 units
    // than it has bytes, and a four-byte one gives two.
    QString out(static_cast<qsizetype>(size), Qt::Uninitialized);
    auto* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* dst = begin;
    qsizetype total = 0;
    qsizetype printable = 0;
    const unsigned char* const end = p + size;
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            // NULs are dropped without counting toward the total.
            if (b != 0) {
                *dst++ = b;
                ++total;
                // Among ASCII bytes only printable characters, tab, newline and carriage return
                // count as printable; other control bytes add to the total alone and lower the
                // ratio.
                printable += ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r') ? 1 : 0;
            }
            continue;
        }
        const size_t n = utf8_sequence_length(p, end);
        if (n == 0) {
            return std::nullopt;
        }
        const char32_t c = decode_utf8(p, n);
        p += n;
        // Code points above the basic plane take two UTF-16 units but count once.
        if (c < 0x10000) {
            *dst++ = static_cast<char16_t>(c);
        } else {
            *dst++ = QChar::highSurrogate(c);
            *dst++ = QChar::lowSurrogate(c);
        }
        ++total;
        printable += is_printable(c) ? 1 : 0;
    }
    out.truncate(dst - begin);

    const QChar* chars = out.constData();
    qsizetype first = 0;
    qsizetype last = out.size();
    auto code_point_at = [&](qsizetype i, qsizetype* width) -> char32_t {
        if (chars[i].isHighSurrogate() && i + 1 < out.size() && chars[i + 1].isLowSurrogate()) {
            *width = 2;
            return QChar::surrogateToUcs4(chars[i], chars[i + 1]);
        }
        *width = 1;
        return chars[i].unicode();
    };
    // White space is trimmed by whole code points, and each removed one is taken back out of total
    // and printable, so the ratio covers only the kept text.
    while (first < last) {
        qsizetype width = 1;
        const char32_t c = code_point_at(first, &width);
        if (!QChar::isSpace(c)) {
            break;
        }
        --total;
        printable -= is_printable(c) ? 1 : 0;
        first += width;
    }
    while (last > first) {
        qsizetype at = last - 1;
        // Steps back over a surrogate pair so the last code point is read whole.
        if (chars[at].isLowSurrogate() && at > first && chars[at - 1].isHighSurrogate()) {
            --at;
        }
        qsizetype width = 1;
        const char32_t c = code_point_at(at, &width);
        if (!QChar::isSpace(c)) {
            break;
        }
        --total;
        printable -= is_printable(c) ? 1 : 0;
        last = at;
    }
    // The 90 % test in integers: e.g. 9 printable of 10 passes (90 >= 90), while 8 of 10 fails (80
    // < 90).
    if (first == last || printable * 10 < total * 9) {
        return std::nullopt;
    }
    if (first != 0 || last != out.size()) {
        out = out.mid(first, last - first);
    }
    if (is_boilerplate(out)) {
        return std::nullopt;
    }
    return out;
}

// The text of a length-prefixed string starting at `start`, when it passes every test; text_end, when
// given, receives where the stored string ends.
std::optional<QString> candidate_at(const unsigned char* data, size_t size, size_t start,
                                    size_t* text_end = nullptr) {
    if (start >= size) {
        return std::nullopt;
    }
    const unsigned char first = data[start];
    quint64 length = 0;
    size_t text_start = 0;
    // A first byte up to 0x7F is the length itself; 0x81, 0x82 and 0x83 are followed by a
    // little-endian length of 2, 4 or 8 bytes, e.g. 0x81 0x2C 0x01 gives 300.
    if (first <= 0x7F) {
        length = first;
        text_start = start + 1;
    } else if (first >= 0x81 && first <= 0x83) {
        const size_t width = first == 0x81 ? 2 : first == 0x82 ? 4 : 8;
        // Written as a subtraction so it cannot wrap; start < size was checked, so size - start -
        // 1 does not underflow.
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
    // The length is compared with the bytes left rather than added to text_start, which keeps even
    // an 8-byte length from wrapping.
    if (length < 1 || length > MAX_CANDIDATE_BYTES || length > size - text_start) {
        return std::nullopt;
    }
    const unsigned char* text = data + text_start;
    const auto text_size = static_cast<size_t>(length);
    // text_end is filled before the content tests, so it is set even when the candidate is then
    // rejected.
    if (text_end != nullptr) {
        *text_end = text_start + text_size;
    }
    bool simple = true;
    // Any byte outside 0x20 to 0x7E, tab and newline included, sends the string to the full
    // decoder.
    for (size_t i = 0; i < text_size; ++i) {
        if (text[i] < 0x20 || text[i] > 0x7E) {
            simple = false;
            break;
        }
    }
    if (!simple) {
        return decode_candidate(text, text_size);
    }
    // Common case: plain printable ASCII, so only trimming spaces and the name test remain.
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

// A run is excluded when it is an archive name, contains one of the format markers anywhere, or
// ends with the plugin payload suffix (compared case-sensitively here).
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
        // Runs shorter than two characters are never kept; a later run replaces best only when
        // strictly longer, so the first of equally long runs wins.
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
            // A well-formed non-ASCII character ends the run, so only ASCII text is ever returned.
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
    // Without the archive header, no part of the data is treated as archived text.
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
        // add_start skips duplicates, so a '+' at after + 4 or after + 5 does not make the same
        // start be tried twice.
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
            // The first '+' within 16 bytes after the class name is taken to precede the length
            // prefix; the fixed offsets 5 and 6 after the name are tried after it, in that order.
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
        // The search resumes right after this name, so a later occurrence can still give text when
        // this one does not.
        from = after;
    }
    // Reached only when no class name occurrence gives a candidate.
    return longest_readable_run(data, size);
}

QString decode_attributed_body(const std::optional<QByteArray>& value) {
    return value ? decode_attributed_body(QByteArrayView(*value)) : QString();
}

QString decode_audio_transcription(QByteArrayView view) {
    // The attribute's name is stored as a string of its own (its length byte, then the name), and its
    // value is the next string object: a few bytes of object and class markers, then a length-prefixed
    // string that the object's end marker follows.
    constexpr std::string_view key = "\x14IMAudioTranscription";
    constexpr unsigned char END_OF_OBJECT = 0x86;
    constexpr size_t WINDOW = 16;
    const auto* data = reinterpret_cast<const unsigned char*>(view.data());
    const auto size = static_cast<size_t>(view.size());
    const std::string_view bytes(view.data(), size);
    if (bytes.find("streamtyped") == std::string_view::npos) {
        return {};
    }
    for (size_t found = bytes.find(key); found != std::string_view::npos;
         found = bytes.find(key, found + 1)) {
        const size_t after = found + key.size();
        // Each of the 16 offsets after the key is tried as the start of a length prefix, and a
        // candidate counts only when the object's end marker follows it directly.
        for (size_t start = after; start < size && start < after + WINDOW; ++start) {
            size_t end = 0;
            const std::optional<QString> text = candidate_at(data, size, start, &end);
            if (text && end < size && data[end] == END_OF_OBJECT) {
                return *text;
            }
        }
    }
    return {};
}

bool _is_plugin_payload_name(const QString& value) {
    // Trimmed and case-insensitive, so " X.PluginPayloadAttachment " matches; only the ending
    // counts.
    return QStringView(value).trimmed().endsWith(u".pluginpayloadattachment", Qt::CaseInsensitive);
}

bool _is_plugin_payload_name(const std::optional<QString>& value) {
    return value && _is_plugin_payload_name(*value);
}

namespace {

// text.contains(".pluginpayloadattachment", Qt::CaseInsensitive), found faster: only where a "." stands
// are the following characters compared, each case-folded as that search folds it.
bool contains_plugin_suffix(QStringView text) {
    static constexpr char16_t SUFFIX[] = u".pluginpayloadattachment";
    constexpr qsizetype LENGTH = std::size(SUFFIX) - 1;
    // A dot is considered only while the full suffix still fits after it, which also keeps dot + i
    // inside the text.
    for (qsizetype dot = text.indexOf(u'.'); dot >= 0 && dot + LENGTH <= text.size();
         dot = text.indexOf(u'.', dot + 1)) {
        qsizetype i = 1;
        while (i < LENGTH && text[dot + i].toCaseFolded() == QChar(SUFFIX[i])) {
            ++i;
        }
        if (i == LENGTH) {
            return true;
        }
    }
    return false;
}

} // namespace

QString clean_message_text(const QString& text) {
    const bool has_cr = text.contains(u'\r');
    if (!has_cr && !contains_plugin_suffix(text)) {
        // Nothing to normalise or drop: splitting and joining would give the same text.
        return text.trimmed();
    }
    QString normalised = text;
    if (has_cr) {
        // CRLF is replaced first so each pair becomes one newline rather than two; lone CRs then
        // become newlines.
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalised.replace(u'\r', u'\n');
    }
    QStringList kept;
    // A line is dropped only when the whole line, trimmed, ends in the suffix; other lines of the
    // message are kept.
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
    // The flag reports that the archived body gave text even when cleaning leaves nothing, e.g. a
    // body that holds only a plugin payload name.
    const QString decoded = decode_attributed_body(message.attributed_body);
    return {clean_message_text(decoded), !decoded.isEmpty()};
}

QString message_content_note(const MessageRecord& message, bool had_plugin_payload) {
    // Checked in order: a non-zero associated type gives the reaction note, then a plugin payload
    // or balloon bundle id, then a non-zero item type; a message with none of these gets the
    // undecoded note.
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

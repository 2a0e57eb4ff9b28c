/*
 * Checks raw bytes for well-formed UTF-8 and parses JSON into an nlohmann::ordered_json value,
 * which keeps key order. The parse first runs a cheap nesting scan, so callers validate the
 * encoding and then get a depth-bounded value or nullopt.
 */
#include "common/json.h"

namespace qb {

bool is_valid_utf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // extra is the number of continuation bytes after the lead byte. minimum is the smallest
        // code point that length may encode, which is how overlong forms are caught.
        int extra = 0;
        quint32 cp = 0;
        quint32 minimum = 0;
        if ((c & 0xe0) == 0xc0) {
            extra = 1;
            cp = c & 0x1f;
            minimum = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
            minimum = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            cp = c & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // The sequence needs bytes i+1 to i+extra inside the buffer, so a lead byte with too few
        // bytes after it is refused.
        if (i + extra >= n) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and is
        // accepted. C0 80 gives 0, which is below 0x80 and is refused as overlong.
        if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::optional<nlohmann::ordered_json> parse_json_bounded(const QByteArray& utf8, int max_depth) {
    // Measure the nesting first; the parser itself copes, but copying or printing a deeply nested
    // value recurses once per level.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    // Brackets inside strings are not counted, and escaped skips the character after a backslash
    // so \" does not close the string. Only openings are checked, so [[1]] with max_depth 1 is
    // refused at its second '['.
    for (const char c : utf8) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return std::nullopt;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // With allow_exceptions false, malformed input gives a discarded value instead of throwing.
    nlohmann::ordered_json parsed =
        nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace qb

/*
 * Splits address text into scheme, authority, path, query and fragment without decoding anything,
 * and checks download addresses against a fixed list of rules. check_trusted_https_url calls
 * split_url on the trimmed text, then parse_port on any port text, and then tests the scheme,
 * host, port value, user information and fragment in the order UrlRefusal lists them, returning at
 * the first rule broken. An accepted address is rebuilt only from the split parts, so the text
 * returned is built from exactly the parts that were checked.
 */
#include "common/url.h"

namespace qb {
namespace {

// The first character of a scheme must be an ASCII letter; later ones may also be digits, "+", "-"
// or ".". Any character outside ASCII fails both tests.
bool is_scheme_char(QChar c, bool first) {
    const ushort u = c.unicode();
    const bool alpha = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first) {
        return alpha;
    }
    return alpha || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

} // namespace

std::optional<UrlParts> split_url(const QString& text) {
    for (const QChar c : text) {
        // Any character at or below U+0020 (the controls and the space) or DEL makes the whole
        // text unsplittable, so nothing is trimmed or silently dropped here.
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) {
            return std::nullopt;
        }
    }
    UrlParts parts;
    QString rest = text;
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    // A colon at position 0, or a prefix holding a non-scheme character, leaves the text as it is,
    // so "/a:b" keeps its colon in the path; a prefix such as "localhost" in "localhost:8080" does
    // count as a scheme.
    if (colon > 0) {
        bool ok = true;
        for (qsizetype i = 0; i < colon && ok; ++i) {
            ok = is_scheme_char(rest.at(i), i == 0);
        }
        if (ok) {
            parts.scheme = rest.left(colon).toLower();
            rest = rest.mid(colon + 1);
        }
    }
    // The fragment is cut off before the query is looked for, so a "?" after "#" stays in the
    // fragment: "a#b?c" gives fragment "b?c" and no query.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        parts.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parts.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    // An authority exists only after "//"; it ends at the first "/", which then starts the path,
    // and without a "/" the path is empty.
    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        parts.netloc = slash >= 0 ? rest.left(slash) : rest;
        parts.has_netloc = true;
        rest = slash >= 0 ? rest.mid(slash) : QString();
    }
    parts.path = rest;

    QString host_port = parts.netloc;
    // The last "@" splits user information from host and port, so "a@b@h" gives userinfo "a@b" and
    // host "h"; an "@" with nothing before it still sets has_userinfo.
    const qsizetype at = host_port.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        parts.userinfo = host_port.left(at);
        parts.has_userinfo = true;
        host_port = host_port.mid(at + 1);
    }
    // A bracketed host ends at the first "]", and only nothing or ":" with a port may follow it:
    // "[::1]:8443" gives host "::1" and port "8443", while "[::1]x" is refused.
    if (host_port.startsWith(QLatin1Char('['))) {
        const qsizetype close = host_port.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        parts.host = host_port.mid(1, close - 1);
        const QString after = host_port.mid(close + 1);
        if (after.startsWith(QLatin1Char(':'))) {
            parts.port = after.mid(1);
            parts.has_port = !parts.port.isEmpty();
        } else if (!after.isEmpty()) {
            return std::nullopt;
        }
    } else {
        if (host_port.contains(QLatin1Char('[')) || host_port.contains(QLatin1Char(']'))) {
            return std::nullopt;
        }
        // Without brackets the last colon starts the port. An empty port, as in "h:", leaves
        // has_port false, so the colon is ignored and disappears when the address is rebuilt.
        const qsizetype port_colon = host_port.lastIndexOf(QLatin1Char(':'));
        if (port_colon >= 0) {
            parts.port = host_port.mid(port_colon + 1);
            parts.has_port = !parts.port.isEmpty();
            host_port.truncate(port_colon);
        }
        parts.host = host_port;
    }
    parts.host = parts.host.toLower();
    return parts;
}

std::optional<int> parse_port(const QString& text) {
    // Refusing more than eight characters before the loop keeps value at most 99,999,999, inside
    // int; leading zeros are allowed, so "0443" reads as 443.
    if (text.isEmpty() || text.size() > 8) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= 65535 ? std::optional<int>(value) : std::nullopt;
}

CheckedUrl check_trusted_https_url(const QString& text, const QStringList& trusted_hosts) {
    const std::optional<UrlParts> parts = split_url(text.trimmed());
    if (!parts) {
        return {QString(), UrlRefusal::Malformed};
    }
    std::optional<int> port;
    if (parts->has_port) {
        port = parse_port(parts->port);
        if (!port) {
            return {QString(), UrlRefusal::BadPort};
        }
    }
    if (parts->scheme != QLatin1String("https")) {
        return {QString(), UrlRefusal::NotHttps};
    }
    bool trusted = false;
    // An empty host never matches, even against an empty entry in the list; the comparison ignores
    // case.
    for (const QString& host : trusted_hosts) {
        trusted = trusted || (!parts->host.isEmpty() && host.compare(parts->host, Qt::CaseInsensitive) == 0);
    }
    if (!trusted) {
        return {QString(), UrlRefusal::UntrustedHost};
    }
    if (port && *port != 443) {
        return {QString(), UrlRefusal::NonStandardPort};
    }
    // Any "@" counts: even an empty user name changes how some clients read the address.
    if (parts->has_userinfo) {
        return {QString(), UrlRefusal::Credentials};
    }
    // An empty fragment ("...#") passes and is left out of the result, as is an empty query
    // ("...?").
    if (!parts->fragment.isEmpty()) {
        return {QString(), UrlRefusal::Fragment};
    }
    QString result = QStringLiteral("https://") + parts->host;
    if (port) {
        result += QLatin1Char(':') + QString::number(*port);
    }
    result += parts->path;
    if (!parts->query.isEmpty()) {
        result += QLatin1Char('?') + parts->query;
    }
    return {result, std::nullopt};
}

} // namespace qb

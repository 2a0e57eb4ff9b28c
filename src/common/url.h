#pragma once

#include <QString>
#include <optional>

namespace qb {

// An absolute address split the way the usual URL parsers do (scheme, authority, path, query, fragment).
// The scheme and host are in lower case; nothing is percent-decoded.
struct UrlParts {
    QString scheme;
    QString netloc;
    bool has_netloc = false;
    QString userinfo;
    bool has_userinfo = false; // any "@" in the authority, even with nothing before it
    QString host;
    QString port;
    bool has_port = false;
    QString path;
    QString query;
    QString fragment;
};

// Absent when the text cannot be split: control characters or blanks anywhere (other parsers drop or
// keep them differently, so the address checked could differ from the one fetched), or a broken
// bracketed host.
std::optional<UrlParts> split_url(const QString& text);

// A port text as a number from 0 to 65535; absent for anything else.
std::optional<int> parse_port(const QString& text);

// "https://" + host, ":" + port when one is given, the path, and "?" + query when there is one: an
// address already checked, put back together without user information or fragment.
QString join_https_url(const UrlParts& parts, std::optional<int> port);

} // namespace qb

#pragma once

#include <QString>
#include <QStringList>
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

// The rules every address of a download must keep, in the order they are checked.
enum class UrlRefusal {
    Malformed,       // cannot be split
    BadPort,         // a port that is not a number from 0 to 65535
    NotHttps,        // another scheme
    UntrustedHost,   // not one of the trusted hosts
    NonStandardPort, // a port other than 443
    Credentials,     // user information, even an empty one ("@" in the authority)
    Fragment,        // a fragment
};

// An address checked against those rules: the address put back together ("https://" + host, ":" + port
// when one was given, path, "?" + query when there is one), or the first rule it breaks.
struct CheckedUrl {
    QString url;
    std::optional<UrlRefusal> refusal;
};
CheckedUrl check_trusted_https_url(const QString& text, const QStringList& trusted_hosts);

} // namespace qb

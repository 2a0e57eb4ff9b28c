#pragma once

#include "common/error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace qb {

// The server answered with an HTTP status outside 2xx (after any redirects).
class HttpStatusError : public Error {
public:
    explicit HttpStatusError(int status);
    int status() const noexcept { return status_; }

private:
    int status_;
};

// No answer at all: name resolution, connection, TLS handshake or certificate check failed, or the
// server did not answer in time. reason() is the transport's own explanation.
class NetworkError : public Error {
public:
    explicit NetworkError(QString reason);
    const QString& reason() const noexcept { return reason_; }

private:
    QString reason_;
};

// The server answered and then stopped sending or broke off before the body was complete. The
// message says which; details() holds the transport's own explanation.
class DownloadInterrupted : public Error {
public:
    using Error::Error;
};

// One bounded HTTPS GET. Redirects are never followed by the transport itself: each target goes through
// check_redirect first, which returns the address to follow or throws to refuse it.
struct HttpsRequest {
    QString url; // already checked by the caller
    QByteArray user_agent;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 max_bytes = 0;      // a larger body is refused, however it arrives
    QString too_large_message; // the sentence for that refusal
    int max_redirects = 5;
    std::function<QString(const QString&)> check_redirect;
    std::function<QString(const QString&)> check_final_url;
    std::chrono::milliseconds timeout{12000}; // connect, each stall, and the whole download
    // When set, the whole exchange may take this long instead; `timeout` still bounds connecting and
    // each stall (for large downloads over slow lines).
    std::optional<std::chrono::milliseconds> total_timeout;
    long min_bytes_per_second = 1;        // slower than this for the whole timeout is a stall
    QString ca_file;                      // empty: the system's trust store
    std::optional<quint16> loopback_port; // tests: connect to 127.0.0.1 on this port

    // Streaming: when body_sink is set, the body of the successful answer is handed over piece by piece
    // as it arrives instead of being kept in HttpsResponse::body; max_bytes still limits it.
    // on_body_start comes first, with the answer's Content-Length header text (absent when there is
    // none). An exception thrown by either ends the download and reaches the caller unchanged.
    std::function<void(const std::optional<QByteArray>& content_length)> on_body_start;
    std::function<void(const char* data, qsizetype size)> body_sink;
};

struct HttpsResponse {
    int status = 0;
    QString url;     // the address that answered
    QByteArray body; // empty when the request streamed it
};

// Throws HttpStatusError, NetworkError, DownloadInterrupted, or Error (refused address, too large), or
// what a streaming callback threw.
HttpsResponse https_get_limited(const HttpsRequest& request);

} // namespace qb

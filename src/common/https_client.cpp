/*
 * Performs one HTTPS GET with libcurl under limits on size, time and redirects. https_get_limited
 * creates a fresh easy handle for each hop and points the header and body callbacks at an
 * Exchange. After the transfer, it reads the Exchange and libcurl's result code to decide whether
 * to throw, to follow a redirect through the caller's check, or to return the body. The callbacks
 * never throw into libcurl; they record an exception or a flag and return 0, which aborts the
 * transfer. The body is either kept in memory or streamed to the request's body_sink.
 */
#include "common/https_client.h"

#include "common/text.h"

#include <algorithm>
#include <curl/curl.h>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

namespace qb {
namespace {

void ensure_curl_initialised() {
    static std::once_flag once;
    // call_once runs the global initialisation once, even when several threads make their first
    // request at the same moment.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListFree>;

void append(ListPtr& list, const QByteArray& line) {
    // curl_slist_append returns the head of the list, or null on failure; after a failure, list
    // still owns the old list.
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (grown == nullptr) {
        throw NetworkError(QStringLiteral("out of memory"));
    }
    (void)list.release();
    list.reset(grown);
}

// State of one request/response exchange, filled by the transport's callbacks.
struct Exchange {
    const HttpsRequest* request = nullptr;
    // The largest body accepted, taken from the request's max_bytes.
    qint64 limit = 0;
    int status = 0;
    bool headers_done = false;
    bool too_large = false;
    bool discarded = false; // body of a non-2xx answer cut short on purpose
    std::optional<qint64> content_length;
    // The raw Content-Length text, which is handed to on_body_start as it stands.
    std::optional<QByteArray> content_length_text;
    qint64 discarded_bytes = 0;
    // Bytes passed to body_sink so far.
    qint64 received = 0;
    QByteArray body;
    std::exception_ptr failure; // thrown by a streaming callback; nothing may unwind through the transport

    bool success() const { return status >= 200 && status < 300; }
};

std::optional<qint64> parse_length(const QByteArray& text) {
    // A signed or negative length is not one; a huge one is held at the top of the range, above every
    // limit.
    const QByteArray value = text.trimmed();
    if (value.startsWith('+') || value.startsWith('-')) {
        return std::nullopt;
    }
    return parse_whole_number(QString::fromLatin1(value));
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const size_t length = size * count;
    // libcurl passes one complete header line per call, including its line ending.
    const QByteArray line(buffer, static_cast<qsizetype>(length));
    if (line.startsWith("HTTP/")) {
        // A new response begins (after a 1xx interim answer there is another one).
        *exchange = Exchange{exchange->request, exchange->limit};
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Example: "HTTP/1.1 200 OK" splits into three fields and gives status 200; "HTTP/2 404"
        // gives 404.
        exchange->status = fields.size() >= 2 ? fields.at(1).toInt() : 0;
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        exchange->headers_done = true;
        // Refuse an announced oversize body before a byte of it is read.
        if (exchange->success() && exchange->content_length && *exchange->content_length > exchange->limit) {
            exchange->too_large = true;
            // Returning fewer bytes than were given makes libcurl abort the transfer.
            return 0;
        }
        // on_body_start is called only for a 2xx response, once its headers are complete, and
        // receives the raw Content-Length text if there was one.
        if (exchange->success() && exchange->request->on_body_start) {
            try {
                exchange->request->on_body_start(exchange->content_length_text);
            } catch (...) {
                exchange->failure = std::current_exception();
                return 0;
            }
        }
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    // Header names are matched without regard to case.
    if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
        // A value that is not a whole number is ignored; the byte count still limits the body.
        exchange->content_length_text = line.mid(colon + 1).trimmed();
        exchange->content_length = parse_length(*exchange->content_length_text);
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const size_t length = size * count;
    // A non-2xx body is counted but dropped. Past limit the transfer is cut, and discarded marks
    // the resulting write error as intended.
    if (!exchange->success()) {
        // The body of a redirect or an error answer is not wanted; a long one is cut off.
        exchange->discarded_bytes += static_cast<qint64>(length);
        if (exchange->discarded_bytes > exchange->limit) {
            exchange->discarded = true;
            return 0;
        }
        return length;
    }
    if (exchange->request->body_sink) {
        // received is counted before the check, so the chunk that crosses limit is never handed to
        // body_sink.
        exchange->received += static_cast<qint64>(length);
        if (exchange->received > exchange->limit) {
            exchange->too_large = true;
            return 0;
        }
        try {
            exchange->request->body_sink(data, static_cast<qsizetype>(length));
        } catch (...) {
            exchange->failure = std::current_exception();
            return 0;
        }
        return length;
    }
    // Keep at most limit + 1 bytes: one byte over is enough to know the body is too large.
    const qint64 room = exchange->limit + 1 - exchange->body.size();
    const qint64 take = std::min<qint64>(room, static_cast<qint64>(length));
    exchange->body.append(data, static_cast<qsizetype>(take));
    if (exchange->body.size() > exchange->limit) {
        exchange->too_large = true;
        return 0;
    }
    return length;
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

HttpStatusError::HttpStatusError(int status)
    : Error(QStringLiteral("The server answered with HTTP %1.").arg(status)), status_(status) {}

NetworkError::NetworkError(QString reason)
    : Error(QStringLiteral("The server could not be reached: %1").arg(reason)), reason_(std::move(reason)) {}

HttpsResponse https_get_limited(const HttpsRequest& request) {
    ensure_curl_initialised();
    using Clock = std::chrono::steady_clock;
    // total_timeout bounds the whole exchange, redirects included; without it, timeout does.
    const auto deadline = Clock::now() + request.total_timeout.value_or(request.timeout);
    // The stall window is timeout in whole seconds, at least 1: 1500 ms gives 1 s, and so does 500
    // ms.
    const long stall_seconds = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count()));

    ListPtr headers;
    for (const auto& [name, value] : request.headers) {
        append(headers, name + ": " + value);
    }
    ListPtr connect_to;
    if (request.loopback_port) {
        append(connect_to, "::127.0.0.1:" + QByteArray::number(*request.loopback_port));
    }
    const QByteArray ca_file = request.ca_file.toLocal8Bit();

    QString url = request.url;
    // Each pass of this loop is one request; a redirect continues the loop with the checked target
    // URL.
    for (int hop = 0;; ++hop) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The time remaining shrinks with every hop, so redirects cannot extend the deadline.
        if (remaining <= 0) {
            throw NetworkError(QStringLiteral("the connection timed out"));
        }
        std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
        if (!curl) {
            throw NetworkError(QStringLiteral("the network library could not be started"));
        }
        CURL* h = curl.get();
        // A fresh Exchange for each hop, so nothing from the previous response remains.
        Exchange exchange;
        exchange.request = &request;
        exchange.limit = request.max_bytes;
        char error_text[CURL_ERROR_SIZE] = {};
        const QByteArray url_bytes = url.toUtf8();

        curl_easy_setopt(h, CURLOPT_URL, url_bytes.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
        // Only https is allowed. Newer libcurl takes the protocol list as a string, older versions
        // as a bitmask.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
#else
        curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
        // Redirects are ours to follow, one checked target at a time.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Both the peer certificate and the host name are checked, with TLS 1.2 as the lowest
        // accepted version.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        // A given CA file replaces the default store. On Windows without one, the system's own
        // certificate store is used.
        if (!ca_file.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.constData());
        } else {
#ifdef _WIN32
            curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
        }
        if (connect_to) {
            curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
            // An empty proxy turns off any proxy, including one set in the environment, so the
            // connection really goes to loopback.
            curl_easy_setopt(h, CURLOPT_PROXY, "");
        }
        // Stops libcurl from using signals, such as for name-resolution timeouts, which matters in
        // a program with several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.constData());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min<long long>(remaining, request.timeout.count())));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
        // A transfer that stays below min_bytes_per_second (at least 1) for stall_seconds is
        // aborted.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.min_bytes_per_second));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

        const CURLcode rc = curl_easy_perform(h);
        if (exchange.failure) {
            // An exception caught in a callback is rethrown here, once libcurl has returned.
            std::rethrow_exception(exchange.failure);
        }
        if (exchange.too_large) {
            // too_large is checked before rc, since the error code it causes comes from a callback
            // returning 0.
            throw Error(request.too_large_message);
        }
        // A write error caused by cutting off a non-2xx body is not a failure; the status is
        // judged below.
        if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && exchange.discarded)) {
            const QString reason =
                QString::fromUtf8(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
            if (exchange.headers_done) {
                // The server answered and then stopped or broke off: a failed download, not an
                // unreachable server.
                if (rc == CURLE_OPERATION_TIMEDOUT) {
                    throw DownloadInterrupted(
                        QStringLiteral("The download timed out before it was complete."), reason);
                }
                throw DownloadInterrupted(QStringLiteral("The download was interrupted: %1").arg(reason),
                                          reason);
            }
            throw NetworkError(reason);
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        const char* effective = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
        // answered falls back to the requested URL when libcurl reports none.
        const QString answered = effective != nullptr ? QString::fromUtf8(effective) : url;

        if (is_redirect(static_cast<int>(status))) {
            const char* target = nullptr;
            // A redirect status without a target falls through to the status error below.
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
            if (target != nullptr) {
                // Example: with max_redirects 2, hops 0 and 1 may redirect, and a redirect on hop
                // 2 throws.
                if (hop >= request.max_redirects) {
                    throw Error(QStringLiteral("The server redirected the download too many times."));
                }
                if (!request.check_redirect) {
                    throw Error(QStringLiteral("The server redirected the download, which is not allowed."));
                }
                // The return value of check_redirect is the next URL requested.
                url = request.check_redirect(QString::fromUtf8(target));
                continue;
            }
        }
        if (status < 200 || status >= 300) {
            throw HttpStatusError(static_cast<int>(status));
        }
        HttpsResponse response;
        response.status = static_cast<int>(status);
        // When check_final_url is set, it receives the URL libcurl answered from, and its result
        // becomes the URL that is reported.
        response.url = request.check_final_url ? request.check_final_url(answered) : answered;
        response.body = std::move(exchange.body);
        return response;
    }
}

} // namespace qb

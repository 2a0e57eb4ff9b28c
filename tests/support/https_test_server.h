#pragma once

#include "support/test_crypto.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace qb::test {

// What the server answers for one path.
struct CannedResponse {
    enum class Framing {
        ContentLength, // "Content-Length" with the body's size (or declared_length)
        Chunked,       // "Transfer-Encoding: chunked", no length announced
        UntilClose,    // no length at all: the body ends when the connection closes
    };
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Framing framing = Framing::ContentLength;
    std::optional<qint64> declared_length; // announce this instead of the real size (body not padded)
    qint64 stall_after_bytes = -1;         // stop sending after this many body bytes (-1: never) ...
    std::chrono::milliseconds stall{0};    // ... for this long (or until the server stops)
    std::chrono::milliseconds trickle{0};  // send the body one byte at a time, this long apart
    bool hang_up = false;                  // close the connection without any answer
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers; // names in lower case
};

// An HTTPS/1.1 server on 127.0.0.1 with an ephemeral port, for tests of code that downloads. Each
// connection is served on its own thread and closed after one answer; paths without a canned response
// get 404. Everything stops when the object is destroyed.
class HttpsTestServer {
public:
    explicit HttpsTestServer(const TlsIdentity& identity);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    quint16 port() const { return port_; }
    void set_response(const QByteArray& path, CannedResponse response);
    std::vector<RecordedRequest> requests() const;
    // How many requests asked for this path (query string ignored).
    int count(const QByteArray& path) const;

private:
    void accept_loop();
    void serve(int fd);
    bool wait_or_stop(std::chrono::milliseconds duration) const;

    struct SslCtxFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
    int listen_fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<QByteArray, CannedResponse> responses_;
    std::vector<RecordedRequest> requests_;
    std::set<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace qb::test

#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::test {
namespace {

// Reading of the request head stops once this many bytes have arrived, even without a blank line.
constexpr qsizetype MAX_REQUEST_HEAD = 65536;

// Gives the words after the status code in the status line; unlisted codes get the placeholder
// "Status".
QByteArray reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Writes everything or gives up when the client has gone.
bool write_all(SSL* ssl, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        // SSL_write may take fewer bytes than offered, so the loop resumes at done; n <= 0 covers
        // a closed or failed connection.
        const int n = SSL_write(ssl, data.constData() + done, static_cast<int>(data.size() - done));
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

HttpsTestServer::HttpsTestServer(const TlsIdentity& identity) {
    // A client that hangs up mid-answer must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    // On any setup failure the constructor records a test failure and returns early with port_
    // still 0 and no acceptor thread, so the destructor has nothing to join.
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    if (!ctx_) {
        ADD_FAILURE() << "SSL_CTX_new failed";
        return;
    }
    BIO* cert_bio =
        BIO_new_mem_buf(identity.cert_pem.constData(), static_cast<int>(identity.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(identity.key_pem.constData(), static_cast<int>(identity.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    // If either PEM fails to parse, short-circuiting skips both SSL_CTX_use calls; the context
    // keeps its own references, so the local cert and key are freed either way.
    const bool loaded = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx_.get(), cert) == 1 &&
                        SSL_CTX_use_PrivateKey(ctx_.get(), key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) {
        ADD_FAILURE() << "the test server certificate could not be loaded";
        return;
    }

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "the test server could not listen on 127.0.0.1";
        return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
    // The acceptor is joined before the shutdown pass, so no worker or descriptor can be added
    // while open_fds_ and workers_ are walked.
    stop_ = true;
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        // Wake connections blocked in a read.
        const std::lock_guard lock(mutex_);
        // This uses shutdown, not close: serve still owns each descriptor and closes it in finish.
        for (const int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (std::thread& worker : workers_) {
        worker.join();
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
}

void HttpsTestServer::set_response(const QByteArray& path, CannedResponse response) {
    const std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

int HttpsTestServer::count(const QByteArray& path) const {
    const std::lock_guard lock(mutex_);
    int n = 0;
    for (const RecordedRequest& request : requests_) {
        // The target is cut at its first '?', so both "/a?x=1" and "/a" count for path "/a".
        n += request.target.split('?').value(0) == path ? 1 : 0;
    }
    return n;
}

// Sleeps in 10 ms steps so a long stall ends soon after stop_ is set; false means stopping, which
// callers treat like a lost connection.
bool HttpsTestServer::wait_or_stop(std::chrono::milliseconds duration) const {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        if (stop_) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stop_;
}

void HttpsTestServer::accept_loop() {
    while (!stop_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long the destructor waits for this loop to see stop_;
        // timeouts and errors both just loop again.
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The descriptor is registered under the lock before its worker starts, so the
        // destructor's shutdown pass covers it.
        const std::lock_guard lock(mutex_);
        open_fds_.insert(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsTestServer::serve(int fd) {
    // No client of ours takes longer than this to send its request.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(ctx_.get());
    SSL_set_fd(ssl, fd);
    // Every exit goes through here: it frees the SSL object, clears this thread's OpenSSL error
    // queue, unregisters fd and closes it.
    const auto finish = [&] {
        SSL_free(ssl);
        ERR_clear_error();
        {
            const std::lock_guard lock(mutex_);
            open_fds_.erase(fd);
        }
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) {
        finish();
        return;
    }
    QByteArray head;
    char buffer[4096];
    // Any request body the client sends is never read.
    while (!head.contains("\r\n\r\n") && head.size() < MAX_REQUEST_HEAD) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            finish();
            return;
        }
        head.append(buffer, n);
    }
    RecordedRequest request;
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    // The first two space-separated words become method and target; missing ones come out empty
    // through value().
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    request.method = request_line.value(0);
    request.target = request_line.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        // Lines without a name before a colon are skipped; names are lower-cased, and a repeated
        // name keeps only its last value.
        if (colon > 0) {
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                   lines.at(i).mid(colon + 1).trimmed());
        }
    }
    CannedResponse response;
    {
        const std::lock_guard lock(mutex_);
        // Every request is recorded, including ones answered with 404 or hang_up.
        requests_.push_back(request);
        const auto found = responses_.find(request.target.split('?').value(0));
        if (found != responses_.end()) {
            response = found->second;
        } else {
            response.status = 404;
            response.body = "not found";
        }
    }

    if (response.hang_up) {
        finish();
        return;
    }
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason_phrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    switch (response.framing) {
    case CannedResponse::Framing::ContentLength:
        // declared_length may differ from the body, which is sent as is, not padded or cut.
        out +=
            "Content-Length: " + QByteArray::number(response.declared_length.value_or(response.body.size())) +
            "\r\n";
        break;
    case CannedResponse::Framing::Chunked:
        out += "Transfer-Encoding: chunked\r\n";
        break;
    case CannedResponse::Framing::UntilClose:
        break;
    }
    // Each connection carries one answer and then closes, which is what ends an UntilClose body.
    out += "Connection: close\r\n\r\n";
    bool alive = write_all(ssl, out);

    const qsizetype stall_at = response.stall_after_bytes < 0 ? -1 : response.stall_after_bytes;
    qsizetype sent = 0;
    constexpr qsizetype piece = 16384;
    while (alive && sent < response.body.size()) {
        if (sent == stall_at) {
            alive = wait_or_stop(response.stall);
            if (!alive) {
                break;
            }
        }
        if (response.trickle.count() > 0) {
            alive = wait_or_stop(response.trickle);
            if (!alive) {
                break;
            }
        }
        // Trickle sends one byte per wait, otherwise 16384-byte pieces are clipped to reach
        // stall_at exactly: with stall_at 20000 and a larger body, pieces of 16384 and then 3616
        // bring sent to 20000, and the next pass stalls.
        qsizetype size = std::min(response.trickle.count() > 0 ? 1 : piece, response.body.size() - sent);
        if (stall_at > sent) {
            size = std::min(size, stall_at - sent);
        }
        const QByteArray part = response.body.mid(sent, size);
        // Each piece becomes its own chunk, preceded by its size in hex.
        if (response.framing == CannedResponse::Framing::Chunked) {
            alive = write_all(ssl, QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        } else {
            alive = write_all(ssl, part);
        }
        sent += size;
    }
    // A stall point at or past the body's end pauses after the whole body, before the final chunk
    // or the close.
    if (alive && stall_at >= 0 && stall_at >= response.body.size()) {
        alive = wait_or_stop(response.stall);
    }
    if (alive && response.framing == CannedResponse::Framing::Chunked) {
        alive = write_all(ssl, "0\r\n\r\n");
    }
    // close_notify is sent only on a connection that survived; otherwise the socket is just
    // closed.
    if (alive) {
        SSL_shutdown(ssl);
    }
    finish();
}

} // namespace qb::test

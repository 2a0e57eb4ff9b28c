// Throughput of the archived-message-text decoder over a realistic mix of message bodies: plain and
// non-ASCII texts of everyday lengths, long texts with multi-byte length forms, and bodies that only the
// fallback run search decodes. Real bodies from a folder given as the first argument join the mix.
// Prints one bench/run line: the rate reached against the required 200 MB/s.
#include "exporter/message_text.h"
#include "support/fixtures/sms_db_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    std::mt19937 rng(20240305);
    const QString words[] = {QStringLiteral("see"),     QStringLiteral("you"),   QStringLiteral("tomorrow"),
                             QStringLiteral("at"),      QStringLiteral("the"),   QStringLiteral("station"),
                             QStringLiteral("café"),    QStringLiteral("😀"),     QStringLiteral("ok"),
                             QStringLiteral("photos"),  QStringLiteral("Grüße"), QStringLiteral("привет"),
                             QStringLiteral("meeting"), QStringLiteral("10:30"), QStringLiteral("thanks!")};
    auto sentence = [&](int length) {
        QString text;
        while (text.size() < length) {
            text += words[rng() % std::size(words)] + u' ';
        }
        return text.trimmed();
    };
    std::vector<QByteArray> bodies;
    qint64 bytes = 0;
    auto add = [&](QByteArray body) {
        bytes += body.size();
        bodies.push_back(std::move(body));
    };
    for (int i = 0; i < 20000; ++i) {
        const int kind = static_cast<int>(rng() % 100);
        if (kind < 80) {
            add(qb::test::typedstream_attributed_body(sentence(10 + static_cast<int>(rng() % 200))));
        } else if (kind < 95) {
            add(qb::test::typedstream_attributed_body(sentence(500 + static_cast<int>(rng() % 3000))));
        } else {
            // No string behind the class name: only the run search finds the text.
            QByteArray body = qb::test::typedstream_attributed_body(sentence(40));
            body.replace("NSString", "NSStrinG");
            add(body);
        }
    }
    if (argc > 1) {
        const QDir dir(QString::fromLocal8Bit(argv[1]));
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray body = file.readAll();
                for (int i = 0; i < 50; ++i) {
                    add(body);
                }
            }
        }
    }
    // Warm up, then decode the whole mix repeatedly for about two seconds.
    qint64 checksum = 0;
    for (const QByteArray& body : bodies) {
        checksum += qb::decode_attributed_body(body).size();
    }
    QElapsedTimer timer;
    timer.start();
    qint64 processed = 0;
    while (timer.elapsed() < 2000) {
        for (const QByteArray& body : bodies) {
            checksum += qb::decode_attributed_body(body).size();
        }
        processed += bytes;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double rate = static_cast<double>(processed) / seconds / 1e6;
    std::printf("%-30s %14s %14s %8.3f  %s\n", "decode_attributed_body",
                qPrintable(QStringLiteral("%1 MB/s").arg(rate, 0, 'f', 0)), "200 MB/s", rate / 200.0,
                ">= 1.0 (required rate)");
    std::fprintf(stderr, "(%zu bodies, %.1f MB per pass, checksum %lld)\n", bodies.size(),
                 static_cast<double>(bytes) / 1e6, static_cast<long long>(checksum));
    return 0;
}

#pragma once

#include <QByteArray>
#include <QIODevice>

namespace qb::test {

// A device that fills up like a disk: it takes writes until capacity bytes are in, cutting the last
// one short without a word, and then refuses every write with the system's "No space left on device".
class FillingDevice : public QIODevice {
public:
    explicit FillingDevice(qint64 capacity) : capacity_(capacity) { open(QIODevice::WriteOnly); }
    const QByteArray& written() const { return written_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        const qint64 room = capacity_ - written_.size();
        if (room <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 taken = std::min(room, length);
        written_.append(data, taken);
        return taken;
    }

private:
    qint64 capacity_;
    QByteArray written_;
};

} // namespace qb::test

/*
 * Builds minimal audio files byte by byte in the Core Audio, MPEG-4, AMR and WAV formats, then
 * checks that audio_duration_seconds reads the length from each header and gives nothing for cut,
 * inconsistent, unknown or empty input. It also checks the rounding and layout of format_duration.
 * Finally it checks decode_audio_transcription, both on archived message bodies from shared test
 * data and on hand-made damaged bodies.
 */
#include "exporter/audio_duration.h"
#include "exporter/message_text.h"
#include "support/shared_data.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace qb {
namespace {

// Fixed-width encoders for the builders below: CAF and MP4 fields are big-endian, and WAV fields
// are little-endian.
QByteArray be32(quint32 v) {
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}
QByteArray be64(quint64 v) {
    QByteArray out(8, '\0');
    qToBigEndian(v, out.data());
    return out;
}
QByteArray le32(quint32 v) {
    QByteArray out(4, '\0');
    qToLittleEndian(v, out.data());
    return out;
}
QByteArray le16(quint16 v) {
    QByteArray out(2, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

QByteArray caf_chunk(const char* type, const QByteArray& body, std::optional<qint64> size = {}) {
    // A CAF chunk is a four-byte type, a 64-bit size and then the body. The size can be
    // overridden, and -1 marks a data chunk that runs to the end of the file.
    return QByteArray(type, 4) + be64(static_cast<quint64>(size.value_or(body.size()))) + body;
}

// A Core Audio file: its format (sample rate, bytes and frames per packet), then, as asked, a packet
// table with the number of frames, and the audio data.
QByteArray caf(double rate, quint32 bytes_per_packet, quint32 frames_per_packet, std::optional<qint64> frames,
               qint64 data_bytes, bool open_ended_data = false) {
    quint64 rate_bits = 0;
    // The sample rate is stored as the raw bits of a 64-bit float, copied out with memcpy and
    // written big-endian.
    std::memcpy(&rate_bits, &rate, sizeof rate);
    // The description is 32 bytes: rate, format code, flags, bytes per packet, frames per packet,
    // one channel, and zero bits per channel.
    const QByteArray desc = be64(rate_bits) + QByteArray("aac ", 4) + be32(0) + be32(bytes_per_packet) +
                            be32(frames_per_packet) + be32(1) + be32(0);
    QByteArray out = QByteArray("caff", 4) + QByteArray("\x00\x01\x00\x00", 4) + caf_chunk("desc", desc);
    if (frames) {
        // The packet table gives 10 packets and the valid frame count, and that count divided by
        // the rate is the duration: 308700 / 44100 = 7 s.
        out += caf_chunk("pakt", be64(10) + be64(static_cast<quint64>(*frames)) + be32(2112) + be32(0));
    }
    // The data chunk begins with a four-byte field ahead of the audio bytes. The open-ended case
    // shows that only data_bytes count: 4000 bytes / 2 per packet = 2000 frames, and 2000 / 8000
    // Hz = 0.25 s.
    const QByteArray data = be32(0) + QByteArray(data_bytes, '\x11');
    out += open_ended_data ? caf_chunk("data", data, -1) : caf_chunk("data", data);
    return out;
}

QByteArray mp4_box(const char* type, const QByteArray& body) {
    // An MP4 box size includes its own eight-byte header.
    return be32(static_cast<quint32>(body.size() + 8)) + QByteArray(type, 4) + body;
}

QByteArray m4a(quint32 scale, quint64 duration, bool version1) {
    // The header starts with four bytes of version and flags. Version 0 holds 32-bit times and
    // duration, and version 1 holds 64-bit ones, so 44100 × 65 fits either way and gives 65 s.
    const QByteArray mvhd =
        version1
            ? QByteArray("\x01\x00\x00\x00", 4) + be64(0) + be64(0) + be32(scale) + be64(duration)
            : QByteArray(4, '\0') + be32(0) + be32(0) + be32(scale) + be32(static_cast<quint32>(duration));
    // A free box sits before moov, so the reader has to walk past boxes it does not use.
    return mp4_box("ftyp", QByteArray("M4A \x00\x00\x00\x00", 8)) + mp4_box("free", QByteArray(5, 'x')) +
           mp4_box("moov", mp4_box("mvhd", mvhd + QByteArray(80, '\0')));
}

// n frames of the given frame type (its header byte, then its body).
QByteArray amr(bool wide, int frame_type, int body_bytes, int n) {
    QByteArray out = wide ? QByteArray("#!AMR-WB\n") : QByteArray("#!AMR\n");
    for (int i = 0; i < n; ++i) {
        // The frame type is shifted left three bits with bit 2 set, and the frame body follows
        // that header byte.
        out += static_cast<char>((frame_type << 3) | 0x04);
        out += QByteArray(body_bytes, '\x55');
    }
    return out;
}

QByteArray wav(quint32 rate, quint16 channels, quint16 bits, qint64 data_bytes) {
    // For example, 8000 × 2 × 16 / 8 = 32000 bytes per second, so 64000 bytes of data is 2 s.
    const quint32 byte_rate = rate * channels * bits / 8;
    const QByteArray fmt = le16(1) + le16(channels) + le32(rate) + le32(byte_rate) +
                           le16(static_cast<quint16>(channels * bits / 8)) + le16(bits);
    // The LIST chunk declares 3 bytes but four are written, because an odd-sized RIFF chunk
    // carries a pad byte that the reader must skip to reach the data chunk.
    const QByteArray body = QByteArray("WAVE") + QByteArray("fmt ") + le32(16) + fmt + QByteArray("LIST") +
                            le32(3) + QByteArray("abc\0", 4) + QByteArray("data") +
                            le32(static_cast<quint32>(data_bytes)) + QByteArray(data_bytes, '\0');
    // The RIFF size counts everything after itself, starting at WAVE.
    return QByteArray("RIFF") + le32(static_cast<quint32>(body.size())) + body;
}

std::optional<double> duration_of(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The whole file sits in memory, so the reader sees exactly these bytes and nothing more.
    return audio_duration_seconds(buffer);
}

TEST(AudioDuration, ReadFromEachFormatsHeader) {
    // Cut cases: the CAF file cut at 30 bytes keeps its 8-byte header, the 12-byte chunk header
    // and only 10 of the 32 description bytes. The M4A file cut at 40 bytes passes ftyp (16), free
    // (13) and the moov header (8), then stops inside the mvhd header.
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<double> seconds;
    } cases[] = {
        {"caf with a packet table (7 s of AAC)", caf(44100, 0, 1024, 308700, 100), 7.0},
        {"caf with constant packets (1 s of 8 kHz 16-bit)", caf(8000, 2, 1, std::nullopt, 16000), 1.0},
        {"caf whose data runs to the end", caf(8000, 2, 1, std::nullopt, 4000, true), 0.25},
        {"caf without a frame count or packet size", caf(44100, 0, 1024, std::nullopt, 100), std::nullopt},
        {"caf with a zero sample rate", caf(0, 2, 1, 8000, 16), std::nullopt},
        {"caf cut inside its format", caf(44100, 0, 1024, 308700, 100).left(30), std::nullopt},
        {"m4a, version 0 header", m4a(600, 4500, false), 7.5},
        {"m4a, version 1 header", m4a(44100, 44100 * 65, true), 65.0},
        {"m4a with a zero time scale", m4a(0, 4500, false), std::nullopt},
        {"m4a cut short", m4a(600, 4500, false).left(40), std::nullopt},
        {"amr, 50 frames of 20 ms", amr(false, 7, 31, 50), 1.0},
        {"amr-wb, 150 frames", amr(true, 8, 60, 150), 3.0},
        {"amr with a frame cut short", amr(false, 7, 31, 50).chopped(3), std::nullopt},
        {"amr with a reserved frame type", amr(false, 10, 0, 5), std::nullopt},
        {"wav, 2 s of 16-bit stereo at 8 kHz", wav(8000, 2, 16, 64000), 2.0},
        {"unknown format", QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00\x00\x00more", 16), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> got = duration_of(c.bytes);
        // Presence must match first, and only then are the values compared within 1e-9.
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.name;
        }
    }
}

TEST(AudioDuration, ShownInMinutesAndSeconds) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0.4, "0:00"}, {7.0, "0:07"}, {59.6, "1:00"}, {65.0, "1:05"}, {3723.0, "1:02:03"}};
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    }
}

QByteArray read_blob(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The transcription sits in a real audio message's archived body as an attribute; other bodies have none.
TEST(AudioTranscription, ReadFromTheArchivedBody) {
    const std::string base = "ReagentX-crabstep/src/test_data/";
    const struct {
        const char* file;
        const char* transcription;
    } cases[] = {
        {"Transcription", "This is a test"},
        {"Attachment", ""},
        {"AttributedBodyTextOnly", ""},
        {"MultiAttachment", ""},
    };
    for (const auto& c : cases) {
        const std::string relative = base + c.file;
        QB_REALDATA_OR_SKIP(path, relative.c_str());
        const QByteArray blob = read_blob(path);
        ASSERT_FALSE(blob.isEmpty()) << c.file;
        // Only the Transcription body holds the attribute; the others give an empty string.
        EXPECT_EQ(decode_audio_transcription(blob), QString::fromUtf8(c.transcription)) << c.file;
    }
}

TEST(AudioTranscription, DamagedBodiesGiveNothing) {
    const QByteArray key("\x14IMAudioTranscription", 21);
    // A minimal archived body: the marker, the key, fixed bytes, the length-prefixed text Hello,
    // and an end byte after it.
    const QByteArray good = QByteArray("\x04\x0bstreamtyped", 13) + key +
                            QByteArray("\x86\x92\x84\x96\x96", 5) + QByteArray("\x05Hello\x86", 7);
    EXPECT_EQ(decode_audio_transcription(good), QStringLiteral("Hello"));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"without the archive marker", good.mid(13)},
        {"length beyond the end", good.left(good.size() - 4)},
        {"no end marker behind the text", QByteArray(good).replace("Hello\x86", "Hello\x85")},
        {"the key alone at the end", QByteArray("\x04\x0bstreamtyped", 13) + key},
    };
    for (const auto& c : cases) {
        // Every kind of damage yields an empty string, never partial text.
        EXPECT_EQ(decode_audio_transcription(c.bytes), QString()) << c.name;
    }
}

} // namespace
} // namespace qb

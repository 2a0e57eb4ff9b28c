/*
 * Reads the play length of an audio file from its container header without decoding any audio.
 * audio_duration_seconds checks the first twelve bytes for a Core Audio, AMR, WAVE or MPEG-4
 * signature and hands the seekable device to one parser. That parser walks the file's chunks or
 * boxes, checks each size against what is left of the file and stops after MAX_CHUNKS. Every
 * result passes through plausible, so a non-finite, negative or over-a-week value becomes absent.
 * format_duration turns the seconds into minutes:seconds text.
 */
#include "exporter/audio_duration.h"

#include <QFile>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace qb {
namespace {

// A file reaches at most this many chunks or boxes before its duration is found; real files have a few.
constexpr int MAX_CHUNKS = 4096;
// AMR is read frame by frame; audio messages are short, and longer files are not counted.
constexpr qint64 AMR_MAX_BYTES = 64LL * 1024 * 1024;
// Longer than this is not an audio message but a damaged header.
constexpr double MAX_SECONDS = 7 * 24 * 3600.0;

// A negative size or a short read both count as failure, so parsers never use a partly filled
// buffer.
bool read_exact(QIODevice& file, char* out, qint64 size) {
    return size >= 0 && file.read(out, size) == size;
}

// Reads sizeof(T) bytes as one big-endian value; absent when the file ends first.
template <typename T> std::optional<T> read_be(QIODevice& file) {
    char bytes[sizeof(T)];
    if (!read_exact(file, bytes, sizeof(T))) {
        return std::nullopt;
    }
    return qFromBigEndian<T>(bytes);
}

// Every parser's result passes through here. A division by a corrupt rate can give infinity or
// NaN, which is refused, as is anything over MAX_SECONDS.
std::optional<double> plausible(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > MAX_SECONDS) {
        return std::nullopt;
    }
    return seconds;
}

// Core Audio Format: the "desc" chunk gives the sample rate and packet layout, the "pakt" chunk the
// number of frames; without one, a constant packet size and the audio data's length tell it.
std::optional<double> caf_duration(QIODevice& file) {
    double sample_rate = 0;
    quint32 bytes_per_packet = 0;
    quint32 frames_per_packet = 0;
    std::optional<qint64> valid_frames;
    std::optional<qint64> data_bytes;
    // Skips the 8-byte file header (type, version, flags). Chunks follow, each a 4-byte type and a
    // signed 64-bit big-endian size.
    if (!file.seek(8)) {
        return std::nullopt;
    }
    for (int chunk = 0; chunk < MAX_CHUNKS && !file.atEnd(); ++chunk) {
        char type[4];
        const auto size = [&] { return read_exact(file, type, 4) ? read_be<qint64>(file) : std::nullopt; }();
        if (!size) {
            break;
        }
        const qint64 body = file.pos();
        const qint64 left = file.size() - body;
        // Only the audio data may leave its size open (-1: to the end of the file).
        const qint64 length = (*size == -1 && std::memcmp(type, "data", 4) == 0) ? left : *size;
        // A chunk claiming more than the file holds ends the walk, but values already read are
        // still used.
        if (length < 0 || length > left) {
            break;
        }
        // The description starts with the sample rate as a big-endian 64-bit float, so its bits
        // are read as an integer and copied into a double. The 8 bytes after it are skipped before
        // the bytes per packet and frames per packet.
        if (std::memcmp(type, "desc", 4) == 0 && length >= 32) {
            const auto rate = read_be<quint64>(file);
            char format[8];
            if (!rate || !read_exact(file, format, 8)) {
                return std::nullopt;
            }
            double value = 0;
            std::memcpy(&value, &*rate, sizeof value);
            sample_rate = value;
            bytes_per_packet = read_be<quint32>(file).value_or(0);
            frames_per_packet = read_be<quint32>(file).value_or(0);
        } else if (std::memcmp(type, "pakt", 4) == 0 && length >= 24) {
            // The packet table header holds the packet count and then the valid frame count. Only
            // the valid frames are used, but a failed read of the packet count ends the parse.
            const auto packets = read_be<qint64>(file);
            valid_frames = read_be<qint64>(file);
            if (!packets) {
                return std::nullopt;
            }
        } else if (std::memcmp(type, "data", 4) == 0) {
            data_bytes = std::max<qint64>(length - 4, 0); // the edit count comes first
        }
        // Each chunk is left by seeking to its stated end, however much of its body was read.
        if (!file.seek(body + length)) {
            break;
        }
    }
    // Also refuses NaN, which a plain sample_rate <= 0 test would let through.
    if (!(sample_rate > 0)) {
        return std::nullopt;
    }
    // The frame count is preferred: 88200 valid frames at 44100 Hz give 2.0 seconds.
    if (valid_frames && *valid_frames >= 0) {
        return plausible(static_cast<double>(*valid_frames) / sample_rate);
    }
    // Otherwise constant-size packets are counted. 8000 data bytes at 2 bytes and 1 frame per
    // packet give 4000 frames, which is 0.5 seconds at 8000 Hz. The integer division drops a
    // partial packet.
    if (data_bytes && bytes_per_packet > 0 && frames_per_packet > 0) {
        const double packets = static_cast<double>(*data_bytes / bytes_per_packet);
        return plausible(packets * frames_per_packet / sample_rate);
    }
    return std::nullopt;
}

// MPEG-4: the movie header ("mvhd" inside "moov") gives a time scale and a duration in its units.
std::optional<double> mp4_duration(QIODevice& file, qint64 begin, qint64 end, int depth) {
    qint64 at = begin;
    // Boxes are walked within [begin, end), and each needs room for at least its 8-byte header.
    for (int box = 0; box < MAX_CHUNKS && at + 8 <= end; ++box) {
        if (!file.seek(at)) {
            return std::nullopt;
        }
        const auto size32 = read_be<quint32>(file);
        char type[4];
        if (!size32 || !read_exact(file, type, 4)) {
            return std::nullopt;
        }
        qint64 size = *size32;
        qint64 header = 8;
        // A size of 1 means a 64-bit size follows the type, making the header 16 bytes. A size of
        // 0 means the box runs to the end of the enclosing range.
        if (size == 1) {
            const auto large = read_be<qint64>(file);
            if (!large) {
                return std::nullopt;
            }
            size = *large;
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A box smaller than its header or reaching past the range ends the search. This check
        // also keeps the loop from stalling on a zero step.
        if (size < header || size > end - at) {
            return std::nullopt;
        }
        // Only a top-level moov is entered, and only an mvhd directly inside it is read, so the
        // recursion goes at most one level deep.
        if (std::memcmp(type, "moov", 4) == 0 && depth == 0) {
            return mp4_duration(file, at + header, at + size, depth + 1);
        }
        if (std::memcmp(type, "mvhd", 4) == 0 && depth == 1) {
            const auto version = read_be<quint32>(file); // version and flags
            if (!version) {
                return std::nullopt;
            }
            // Version 1 uses 64-bit creation and modification times and a 64-bit duration, while
            // version 0 uses 32-bit ones. That is why 16 or 8 bytes are skipped before the time
            // scale.
            const bool wide = (*version >> 24) == 1;
            if (!file.seek(file.pos() + (wide ? 16 : 8))) {
                return std::nullopt;
            }
            const auto scale = read_be<quint32>(file);
            std::optional<quint64> duration;
            if (wide) {
                duration = read_be<quint64>(file);
            } else if (const auto narrow = read_be<quint32>(file)) {
                duration = *narrow;
            }
            if (!scale || *scale == 0 || !duration) {
                return std::nullopt;
            }
            // A time scale of 600 and a duration of 4500 give 7.5 seconds.
            return plausible(static_cast<double>(*duration) / *scale);
        }
        at += size;
    }
    return std::nullopt;
}

// AMR: a sequence of 20-millisecond frames, each a header byte whose frame type gives its length.
std::optional<double> amr_duration(QIODevice& file, bool wideband) {
    static constexpr int NARROW[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};
    static constexpr int WIDE[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, 0, 0};
    const int* sizes = wideband ? WIDE : NARROW;
    // Refuses files over AMR_MAX_BYTES before reading them whole. Reading starts after the magic
    // line: 9 bytes for "#!AMR-WB\n" and 6 for "#!AMR\n".
    if (file.size() > AMR_MAX_BYTES || !file.seek(wideband ? 9 : 6)) {
        return std::nullopt;
    }
    const QByteArray frames = file.readAll();
    qint64 count = 0;
    for (qsizetype at = 0; at < frames.size(); ++count) {
        // Bits 3 to 6 of the header byte index the size table. A -1 entry rejects the file, and so
        // does a frame running past the end, rather than counting a partial frame.
        const int length = sizes[(static_cast<unsigned char>(frames[at]) >> 3) & 0x0F];
        if (length < 0) {
            return std::nullopt;
        }
        at += 1 + length;
        if (at > frames.size()) {
            return std::nullopt;
        }
    }
    // At 20 milliseconds a frame, 350 frames give 7.0 seconds.
    return plausible(static_cast<double>(count) * 0.02);
}

// WAVE: the format chunk's byte rate and the data chunk's length.
std::optional<double> wav_duration(QIODevice& file) {
    quint32 byte_rate = 0;
    // Starts after the 12-byte "RIFF", size, "WAVE" header. Each chunk then has a 4-byte type and
    // a little-endian 32-bit size.
    if (!file.seek(12)) {
        return std::nullopt;
    }
    for (int chunk = 0; chunk < MAX_CHUNKS && !file.atEnd(); ++chunk) {
        char header[8];
        if (!read_exact(file, header, 8)) {
            break;
        }
        const qint64 size = qFromLittleEndian<quint32>(header + 4);
        const qint64 body = file.pos();
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            char format[16];
            if (!read_exact(file, format, 16)) {
                return std::nullopt;
            }
            // The byte rate sits 8 bytes into the format chunk. It must come before the data
            // chunk, or no duration is given.
            byte_rate = qFromLittleEndian<quint32>(format + 8);
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (byte_rate == 0) {
                return std::nullopt;
            }
            // The data length is clipped to what the file holds, so a truncated recording gives
            // its real length: 88200 bytes at 44100 bytes a second is 2 seconds.
            const qint64 length = std::min(size, file.size() - body);
            return plausible(static_cast<double>(length) / byte_rate);
        }
        // Chunks are padded to an even size, so an odd size skips one extra byte.
        if (!file.seek(body + size + (size & 1))) {
            break;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<double> audio_duration_seconds(QIODevice& file) {
    // The parsers seek around the file, so a sequential device is refused. peek reads the
    // signature without moving the position.
    if (!file.isOpen() || file.isSequential() || !file.seek(0)) {
        return std::nullopt;
    }
    const QByteArray head = file.peek(12);
    if (head.startsWith("caff")) {
        return caf_duration(file);
    }
    if (head.startsWith("#!AMR-WB\n")) {
        return amr_duration(file, true);
    }
    if (head.startsWith("#!AMR\n")) {
        return amr_duration(file, false);
    }
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") {
        return wav_duration(file);
    }
    // MPEG-4 is tested last because its signature sits at offset 4, after a box size that can hold
    // any bytes.
    if (head.mid(4, 4) == "ftyp") {
        return mp4_duration(file, 0, file.size(), 0);
    }
    return std::nullopt;
}

std::optional<double> audio_duration_seconds(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return audio_duration_seconds(file);
}

QString format_duration(double seconds) {
    // Rounds to the nearest whole second and treats negatives as zero: 62.5 gives "1:03" and 3723
    // gives "1:02:03".
    const auto total = static_cast<qint64>(std::llround(std::max(seconds, 0.0)));
    const qint64 hours = total / 3600;
    const qint64 minutes = (total / 60) % 60;
    const qint64 secs = total % 60;
    const QString tail = QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
    if (hours == 0) {
        return tail;
    }
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace qb

// Feeds arbitrary bytes as an audio file to the duration reader and as an archived message body to the
// transcription reader. A duration, when given, is a real number of seconds within a week; a
// transcription always comes from the input, so it is never longer than it.
#include "exporter/audio_duration.h"
#include "exporter/message_text.h"

#include <QBuffer>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    if (const auto seconds = qb::audio_duration_seconds(file)) {
        if (!std::isfinite(*seconds) || *seconds < 0 || *seconds > 7 * 24 * 3600.0) {
            std::abort();
        }
    }
    if (qb::decode_audio_transcription(bytes).toUtf8().size() > bytes.size()) {
        std::abort();
    }
    return 0;
}

#include "common/plist.h"

#include "common/fs.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>
#include <vector>

namespace qb {
namespace {

// Guards the recursive conversion against absurdly deep (hostile) nesting.
constexpr int MAX_DEPTH = 256;
// The most nodes a parsed binary property list may hold, shared objects counted once per reference.
constexpr quint64 MAX_EXPANDED_NODES = 1U << 20;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<QVariant> to_variant(plist_t node, int depth) {
    if (node == nullptr || depth > MAX_DEPTH) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (value <= static_cast<uint64_t>(std::numeric_limits<qint64>::max())) {
            return QVariant(static_cast<qint64>(value));
        }
        return QVariant(static_cast<quint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (text == nullptr || length > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return QVariant(QString::fromUtf8(text, static_cast<qsizetype>(length)));
    }
    case PLIST_KEY: {
        char* text = nullptr;
        plist_get_key_val(node, &text);
        QString value = text != nullptr ? QString::fromUtf8(text) : QString();
        free(text); // NOLINT: allocated by libplist with malloc
        return QVariant(value);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        if (length > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return QVariant(QByteArray(data, static_cast<qsizetype>(length)));
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 msecs = (APPLE_EPOCH_UNIX + sec) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant::fromValue(PlistUid{value});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        list.reserve(static_cast<qsizetype>(std::min<uint32_t>(size, 1U << 20)));
        for (uint32_t i = 0; i < size; ++i) {
            auto item = to_variant(plist_array_get_item(node, i), depth + 1);
            if (!item) {
                return std::nullopt;
            }
            list.append(*item);
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (it == nullptr) {
            return QVariant(map);
        }
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (value == nullptr) {
                free(key); // NOLINT
                break;
            }
            auto converted = to_variant(value, depth + 1);
            const QString name = key != nullptr ? QString::fromUtf8(key) : QString();
            free(key); // NOLINT
            if (!converted) {
                free(it); // NOLINT
                return std::nullopt;
            }
            map.insert(name, *converted);
        }
        free(it); // NOLINT
        // The XML encoding writes a keyed-archive reference as {"CF$UID": n}.
        if (map.size() == 1 && map.contains(QStringLiteral("CF$UID"))) {
            const QVariant uid = map.value(QStringLiteral("CF$UID"));
            if (uid.typeId() == QMetaType::LongLong) {
                return QVariant::fromValue(PlistUid{static_cast<quint64>(uid.toLongLong())});
            }
        }
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

plist_t from_variant(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<PlistUid>()) {
        return plist_new_uid(value.value<PlistUid>().value);
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 msecs = value.toDateTime().toMSecsSinceEpoch() - APPLE_EPOCH_UNIX * 1000;
        const qint64 sec = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>((msecs - sec * 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_array_append_item(array, from_variant(item));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_dict_set_item(dict, it.key().toUtf8().constData(), from_variant(it.value()));
        }
        return dict;
    }
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

// libplist 2.2 stops the whole process on an assertion when asked for a string or dictionary key that
// contains a NUL character, which the binary format can encode (the XML reader refuses them itself), and
// it builds, copies and frees its trees recursively, so a deeply nested property list overflows the
// stack before to_variant could refuse it. Apple never writes such strings, nor nesting anywhere near
// MAX_DEPTH, so a binary property list holding either is refused before libplist parses it. Anything
// this walk over the object table cannot make sense of is refused as well.
//
// libplist also copies an object each time it is referred to, so a few hundred bytes whose arrays each
// refer twice to the next one grow into millions of nodes (seconds of work and gigabytes of memory).
// The walk therefore also adds up what the parsed tree will hold, every reference counted in full, and
// refuses a file that would grow beyond MAX_EXPANDED_NODES nodes or beyond twice its own size (plus a
// little) in strings and data. A file Apple writes shares only small values, so it stays far below both.
bool binary_plist_is_safe(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<quint64>(bytes.size());
    constexpr quint64 HEADER = 8;
    constexpr quint64 TRAILER = 32;
    if (size < HEADER + TRAILER) {
        return false;
    }
    auto be = [&](quint64 at, unsigned width) {
        quint64 value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value = (value << 8) | data[at + i];
        }
        return value;
    };
    const unsigned offset_size = data[size - TRAILER + 6];
    const unsigned ref_size = data[size - TRAILER + 7];
    const quint64 count = be(size - TRAILER + 8, 8);
    const quint64 top = be(size - TRAILER + 16, 8);
    const quint64 table = be(size - TRAILER + 24, 8);
    const quint64 body_end = size - TRAILER;
    if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8 || table < HEADER ||
        table > body_end || count > (body_end - table) / offset_size || top >= count) {
        return false;
    }
    std::vector<quint64> offsets(static_cast<std::size_t>(count));
    // The element count of an object and where its contents start; false when they leave the body.
    auto length_of = [&](quint64 at, quint64& length, quint64& start) {
        length = data[at] & 0x0F;
        start = at + 1;
        if (length == 0x0F) {
            // The length follows as an integer object: 0x1N, then 2^N big-endian bytes.
            if (start >= table || (data[start] >> 4) != 0x1 || (data[start] & 0x0F) > 3) {
                return false;
            }
            const unsigned width = 1U << (data[start] & 0x0F);
            if (width > table - start - 1) {
                return false;
            }
            length = be(start + 1, width);
            start += 1 + width;
        }
        return true;
    };
    for (quint64 i = 0; i < count; ++i) {
        const quint64 at = be(table + i * offset_size, offset_size);
        if (at < HEADER || at >= table) {
            return false;
        }
        offsets[static_cast<std::size_t>(i)] = at;
        const unsigned type = data[at] >> 4;
        if (type != 0x5 && type != 0x6 && type != 0x7) {
            continue; // not a string
        }
        quint64 length = 0;
        quint64 start = 0;
        if (!length_of(at, length, start)) {
            return false;
        }
        const quint64 unit = type == 0x6 ? 2 : 1;
        if (length > (table - start) / unit) {
            return false;
        }
        for (quint64 j = 0; j < length; ++j) {
            if (unit == 1 ? data[start + j] == 0
                          : (data[start + 2 * j] == 0 && data[start + 2 * j + 1] == 0)) {
                return false;
            }
        }
    }

    // Nesting depth and the size of the parsed tree from the top object, walked without recursion. Every
    // object is finished once, its totals kept, so shared objects cost nothing twice to walk; an object
    // met again while it is still open is a cycle.
    enum : unsigned char { Unseen, Open, Done };
    std::vector<unsigned char> state(static_cast<std::size_t>(count), Unseen);
    struct Totals {
        quint64 nodes = 0;
        quint64 bytes = 0;
    };
    std::vector<Totals> totals(static_cast<std::size_t>(count));
    const quint64 max_bytes = 2 * size + (1U << 20);
    struct Frame {
        quint64 object;
        quint64 refs;      // where the object's references start
        quint64 remaining; // references not yet followed
        Totals sum;        // the object and what it holds so far
    };
    std::vector<Frame> path;
    // Adds an object's totals to the open container; false when the tree grows beyond the limits.
    auto add = [&](Totals& into, const Totals& part) {
        into.nodes += part.nodes;
        into.bytes += part.bytes;
        return into.nodes <= MAX_EXPANDED_NODES && into.bytes <= max_bytes;
    };
    auto enter = [&](quint64 object) {
        const auto index = static_cast<std::size_t>(object);
        if (state[index] == Done) {
            return path.empty() || add(path.back().sum, totals[index]);
        }
        if (state[index] == Open || path.size() >= static_cast<std::size_t>(MAX_DEPTH)) {
            return false;
        }
        const quint64 at = offsets[index];
        const unsigned type = data[at] >> 4;
        quint64 length = 0;
        quint64 start = 0;
        if (type != 0xA && type != 0xC && type != 0xD) {
            // Not a container: a node, with the bytes of its string or data.
            Totals leaf{1, 0};
            if ((type == 0x4 || type == 0x5 || type == 0x6 || type == 0x7) && length_of(at, length, start)) {
                leaf.bytes =
                    type == 0x6 ? std::min<quint64>(length, size) * 2 : std::min<quint64>(length, size);
            }
            totals[index] = leaf;
            state[index] = Done;
            return path.empty() || add(path.back().sum, leaf);
        }
        if (!length_of(at, length, start)) {
            return false;
        }
        const quint64 refs = type == 0xD ? 2 : 1; // a dictionary lists its keys, then its values
        if (length > (table - start) / ref_size / refs) {
            return false;
        }
        state[index] = Open;
        path.push_back({object, start, length * refs, Totals{1, 0}});
        return true;
    };
    if (!enter(top)) {
        return false;
    }
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.remaining == 0) {
            const auto index = static_cast<std::size_t>(frame.object);
            totals[index] = frame.sum;
            state[index] = Done;
            path.pop_back();
            if (!path.empty() && !add(path.back().sum, totals[index])) {
                return false;
            }
            continue;
        }
        const quint64 child = be(frame.refs, ref_size);
        frame.refs += ref_size;
        --frame.remaining;
        if (child >= count || !enter(child)) {
            return false;
        }
    }
    return true;
}

// The XML form's nesting, counted over its tags without parsing anything: comments, processing
// instructions, declarations and character data sections are skipped, and quoted attribute values may
// hold ">". Element nesting is the value nesting plus the "plist" element and a dictionary's level.
bool xml_plist_is_shallow(const QByteArray& bytes) {
    constexpr int MAX_ELEMENT_DEPTH = MAX_DEPTH + 2;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    const auto skip_past = [&](const char* from, const char* marker) {
        const std::size_t n = std::strlen(marker);
        for (const char* q = from; q + n <= end; ++q) {
            if (std::memcmp(q, marker, n) == 0) {
                return q + n;
            }
        }
        return end;
    };
    int depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (p == nullptr) {
            break;
        }
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (left >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            p = skip_past(p + 4, "-->");
            continue;
        }
        if (left >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) {
            p = skip_past(p + 9, "]]>");
            continue;
        }
        if (left >= 2 && (p[1] == '?' || p[1] == '!')) {
            p = skip_past(p + 2, ">");
            continue;
        }
        const bool closing = left >= 2 && p[1] == '/';
        char quote = 0;
        const char* q = p + 1;
        for (; q < end; ++q) {
            if (quote != 0) {
                quote = *q == quote ? 0 : quote;
            } else if (*q == '"' || *q == '\'') {
                quote = *q;
            } else if (*q == '>') {
                break;
            }
        }
        if (q >= end) {
            break; // an unfinished tag: the parser refuses it
        }
        const bool empty_element = q[-1] == '/';
        if (closing) {
            --depth;
        } else if (!empty_element && ++depth > MAX_ELEMENT_DEPTH) {
            return false;
        }
        p = q + 1;
    }
    return true;
}

} // namespace

std::optional<QVariant> parse_plist(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    if (bytes.startsWith("bplist00") ? !binary_plist_is_safe(bytes) : !xml_plist_is_shallow(bytes)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr) {
        return std::nullopt;
    }
    PlistPtr owner(root);
    return to_variant(root, 0);
}

QVariantMap read_plist_dict(const QString& path, qint64 max_bytes) {
    return read_plist_dict_checked(path, max_bytes).value_or(QVariantMap());
}

std::optional<QVariantMap> read_plist_dict_checked(const QString& path, qint64 max_bytes) {
    const BoundedRead read = read_file_bounded(path, max_bytes);
    if (!read.ok()) {
        return std::nullopt;
    }
    const QByteArray& bytes = read.bytes;
    auto parsed = parse_plist(bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return parsed->toMap();
}

namespace {

// A value tree written by one of libplist's writers, whose buffer its own function frees.
template <typename Write, typename Free>
QByteArray serialise(const QVariant& value, Write write, Free release) {
    PlistPtr root(from_variant(value));
    char* out = nullptr;
    uint32_t length = 0;
    write(root.get(), &out, &length);
    QByteArray bytes(out, static_cast<qsizetype>(length));
    release(out);
    return bytes;
}

} // namespace

QByteArray to_binary_plist(const QVariant& value) {
    return serialise(value, plist_to_bin, plist_to_bin_free);
}

QByteArray to_xml_plist(const QVariant& value) {
    return serialise(value, plist_to_xml, plist_to_xml_free);
}

} // namespace qb

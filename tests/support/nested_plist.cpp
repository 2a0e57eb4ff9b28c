#include "support/nested_plist.h"

#include <optional>
#include <vector>

namespace qb::test {
namespace {

void append_be(QByteArray& out, quint64 value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Objects 0 .. count-1, object 0 on top: each a one-element array of the next; the last one is an
// empty array, or refers to last_ref when that is given.
// With refs_per_level 2, each array refers twice to the next one instead.
QByteArray binary_array_chain(quint64 count, std::optional<quint64> last_ref, int refs_per_level = 1) {
    constexpr int REF = 4;
    constexpr int OFFSET = 4;
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    offsets.reserve(count);
    for (quint64 i = 0; i < count; ++i) {
        offsets.push_back(static_cast<quint64>(out.size()));
        if (i + 1 < count || last_ref) {
            out.append(static_cast<char>(0xA0 + refs_per_level)); // an array of refs_per_level
            for (int r = 0; r < refs_per_level; ++r) {
                append_be(out, i + 1 < count ? i + 1 : *last_ref, REF);
            }
        } else {
            out.append(static_cast<char>(0xA0)); // an empty array
        }
    }
    const auto table = static_cast<quint64>(out.size());
    for (const quint64 offset : offsets) {
        append_be(out, offset, OFFSET);
    }
    out.append(QByteArray(6, '\0'));
    out.append(static_cast<char>(OFFSET));
    out.append(static_cast<char>(REF));
    append_be(out, count, 8);
    append_be(out, 0, 8); // the top object
    append_be(out, table, 8);
    return out;
}

} // namespace

QByteArray nested_binary_plist(int depth) {
    return binary_array_chain(static_cast<quint64>(depth) + 1, std::nullopt);
}

QByteArray nested_xml_plist(int depth) {
    QByteArray out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">");
    out.reserve(out.size() + static_cast<qsizetype>(depth) * 15 + 16);
    for (int i = 0; i < depth; ++i) {
        out.append("<array>");
    }
    out.append("<array/>");
    for (int i = 0; i < depth; ++i) {
        out.append("</array>");
    }
    out.append("</plist>\n");
    return out;
}

QByteArray doubling_binary_plist(int levels) {
    return binary_array_chain(static_cast<quint64>(levels) + 1, std::nullopt, 2);
}

QByteArray cyclic_binary_plist() {
    return binary_array_chain(1, 0);
}

} // namespace qb::test

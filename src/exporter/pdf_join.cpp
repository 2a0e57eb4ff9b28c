/*
 * Joins several PDF files into one by streaming each input's reachable objects into a new file
 * with fresh object numbers, then writing a shared page tree, an optional merged structure tree,
 * the catalog and the cross-reference table. join_pdfs owns an OutputFile and a Joined record; for
 * each input it opens a QPDF and runs a PieceCopy that renumbers and writes that piece's objects,
 * while Joined collects what the final objects need (page numbers, structure kids, parent-tree
 * entries). Object numbers for the catalog, page tree root and info dictionary are reserved first
 * and written last, so pages can refer to them before they exist. Structure parent-tree keys of
 * each piece are shifted past those of earlier pieces so that the joined tree stays consistent.
 */
#include "exporter/pdf_join.h"

#include "common/error.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <utility>

namespace qb {

namespace {

// Objects nest this deep at most; a browser's PDF stays far below.
constexpr int MAX_DEPTH = 128;
// Pages per node of the joined page tree, and entries per leaf of the joined structure parent tree.
constexpr size_t PAGES_PER_NODE = 64;
// Both fan-outs bound the size of any single object: a book of 10,000 pages gets 157 page nodes
// instead of one huge /Kids array.
constexpr size_t NUMS_PER_LEAF = 512;

// Every failure while joining goes through here, so callers see one message prefix; being noreturn
// lets callers skip a return after it.
[[noreturn]] void join_failed(const QString& reason) {
    throw Error(QStringLiteral("Could not join the printed pages into one PDF: %1").arg(reason));
}

// Output objects are all written with generation 0, so a reference is just the number followed by
// " 0 R", e.g. 12 gives "12 0 R".
QByteArray number_ref(int number) {
    return QByteArray::number(number) + " 0 R";
}

void append_ref(QByteArray& text, int number) {
    text += QByteArray::number(number);
    text += " 0 R";
}

// A name ("/Type") as PDF writes it. Names of plain characters, which are nearly all, are written as
// they are; qpdf writes the others with their escapes.
void append_name(QByteArray& text, const std::string& name) {
    // The first character is skipped because it is expected to be the leading slash; an empty name
    // makes the check run over nothing.
    const bool plain = std::all_of(name.begin() + (name.empty() ? 0 : 1), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_' || c == '+' || c == '*' || c == ',' || c == ';' || c == ':';
    });
    // A name without a leading slash also takes the qpdf path, whose unparse produces the escaped
    // form.
    if (plain && !name.empty() && name[0] == '/') {
        text.append(name.data(), static_cast<qsizetype>(name.size()));
    } else {
        const std::string escaped = QPDFObjectHandle::newName(name).unparse();
        text.append(escaped.data(), static_cast<qsizetype>(escaped.size()));
    }
}

QByteArray bytes_of(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The joined file, written front to back: objects as they come, then the cross-reference table.
class OutputFile {
public:
    // The file is truncated on open, so a stale file at the path never mixes with the new bytes.
    explicit OutputFile(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            join_failed(file_.errorString());
        }
        // Entry 0 is the head of the free list and is written specially by finish, so real objects
        // start at 1.
        offsets_.push_back(0); // object 0 is the head of the free list
        // The header must be exactly this length up to the minor version digit, since finish may
        // overwrite byte 7 in place.
        write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    }

    // An offset of -1 marks a number handed out but not yet written; finish lists any still at -1
    // as free entries.
    int reserve() {
        offsets_.push_back(-1);
        return static_cast<int>(offsets_.size()) - 1;
    }
    // Offsets come from position_, which counts every byte written, so the cross-reference table
    // needs no seek or tell on the file.
    void begin_object(int number) {
        offsets_[static_cast<size_t>(number)] = position_;
        write(QByteArray::number(number) + " 0 obj\n");
    }
    void end_object() { write("\nendobj\n"); }
    void object(int number, const QByteArray& body) {
        begin_object(number);
        write(body);
        end_object();
    }
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }
    // A short write is treated as a failure, so position_ only advances for bytes that really
    // reached the file.
    void write(const char* data, qint64 size) {
        if (file_.write(data, size) != size) {
            join_failed(file_.errorString());
        }
        position_ += size;
    }
    // Only "1.x" versions raise the header; for pieces at 1.4, 1.6 and 1.7 version_ ends at '7',
    // and anything else leaves it unchanged.
    void note_version(const std::string& version) {
        // "1.4" and the like: the header has room for one digit after the point.
        if (version.size() == 3 && version[0] == '1' && version[1] == '.' && version[2] > version_) {
            version_ = version[2];
        }
    }

    // Must be called once, after every reserved object has been written; the trailer points at the
    // cross-reference table via its byte offset.
    void finish(int root, int info) {
        const qint64 xref = position_;
        QByteArray table = "xref\n0 " + QByteArray::number(static_cast<qsizetype>(offsets_.size())) +
                           "\n0000000000 65535 f \n";
        for (size_t n = 1; n < offsets_.size(); ++n) {
            if (offsets_[n] < 0) {
                table += "0000000000 00000 f \n";
            } else {
                table += QByteArray::number(offsets_[n]).rightJustified(10, '0') + " 00000 n \n";
            }
            // The table is flushed every 1 MiB so a document of millions of objects never builds
            // the whole table in memory.
            if (table.size() >= (1 << 20)) {
                write(table);
                table.clear();
            }
        }
        write(table);
        write("trailer\n<< /Size " + QByteArray::number(static_cast<qsizetype>(offsets_.size())) + " /Root " +
              number_ref(root) + " /Info " + number_ref(info) + " >>\nstartxref\n" +
              QByteArray::number(xref) + "\n%%EOF\n");
        // Byte 7 is the minor digit of "%PDF-1.4", so writing '7' there turns the header into
        // "%PDF-1.7" without shifting any offsets.
        if (version_ > '4' && (!file_.seek(7) || file_.write(&version_, 1) != 1)) {
            join_failed(file_.errorString());
        }
        if (!file_.flush()) {
            join_failed(file_.errorString());
        }
        file_.close();
    }

private:
    // QFile closes itself on destruction, so an exception before finish still releases the handle.
    QFile file_;
    qint64 position_ = 0;
    // Indexed by object number; its size is the /Size of the trailer.
    std::vector<qint64> offsets_;
    // Starts at the header's own digit so a piece at 1.3 never lowers it.
    char version_ = '4';
};

// What the joined document collects from its pieces and writes at the end.
struct Joined {
    // Reserved object numbers of the joined catalog, page tree root and info dictionary, written
    // only after all pieces are copied.
    int catalog = 0;
    int pages = 0;
    int info = 0;
    // Page i belongs to node i / PAGES_PER_NODE; a new node is reserved whenever page_numbers
    // reaches a multiple of 64.
    std::vector<int> page_nodes; // one per PAGES_PER_NODE pages
    // Output object numbers of every page in document order.
    std::vector<int> page_numbers;
    // One count per input piece, returned to the caller of join_pdfs.
    std::vector<int> page_counts;
    // The tagged structure: one document element holding the elements of every piece.
    bool tagged = false;
    // struct_root and document are reserved only when the first piece is tagged; later untagged
    // pieces add no structure.
    int struct_root = 0;
    int document = 0;
    // Each of these extra strings starts with a space, since append_entry writes one before every
    // key.
    QByteArray document_extra; // keys of the first piece's document element beside its kids
    QByteArray struct_root_extra;
    std::vector<QByteArray> document_kids;
    // Keys are already shifted by the piece's offset; write_structure sorts them before writing.
    std::vector<std::pair<qint64, int>> parent_tree; // (key, object)
    // Where the next piece's parent-tree keys start.
    qint64 next_parent_key = 0;
    QByteArray catalog_extra;
};

// Copies one piece's pages, and the objects they use, into the output with new object numbers.
class PieceCopy {
public:
    // The offset is read at construction, so a PieceCopy must be built after the previous piece's
    // copy has finished.
    PieceCopy(QPDF& in, OutputFile& out, Joined& joined) : in_(in), out_(out), joined_(joined) {
        parent_key_offset_ = joined.next_parent_key;
    }

    // Writes the piece's pages and everything they use; the first piece also gives the document its
    // information (titled `title`) and reading settings.
    void copy(bool first, const QString& title) {
        // Only the first piece decides whether the output is tagged; a later tagged piece after an
        // untagged first one has its structure ignored.
        QPDFObjectHandle catalog = in_.getRoot();
        QPDFObjectHandle struct_root = catalog.getKey("/StructTreeRoot");
        if (first) {
            joined_.tagged = struct_root.isDictionary();
            joined_.catalog_extra = copy_keys(catalog, {"/Lang", "/ViewerPreferences"});
            if (joined_.tagged) {
                joined_.catalog_extra += copy_keys(catalog, {"/MarkInfo"});
                joined_.struct_root = out_.reserve();
                joined_.document = out_.reserve();
                joined_.struct_root_extra = copy_keys(struct_root, {"/RoleMap", "/ClassMap"});
            }
            write_info(title);
        }
        if (joined_.tagged && struct_root.isDictionary()) {
            copy_structure(struct_root, first);
        }
        // Inherited attributes such as resources and page boxes are pushed down onto each page
        // because the pages are regrouped under new nodes and would otherwise lose what they
        // inherited from the piece's own tree.
        in_.pushInheritedAttributesToPage();
        int pages = 0;
        // Page parents are recorded before any object is written, so append_dictionary can replace
        // each page's /Parent with its new node.
        for (const QPDFObjectHandle& page : in_.getAllPages()) {
            if (joined_.page_numbers.size() % PAGES_PER_NODE == 0) {
                joined_.page_nodes.push_back(out_.reserve());
            }
            page_parents_[page.getObjGen()] = joined_.page_nodes.back();
            joined_.page_numbers.push_back(number_of(page));
            ++pages;
        }
        joined_.page_counts.push_back(pages);
        // Breadth-first copy: writing an object calls number_of for each indirect object it refers
        // to, which queues it, so only objects reachable from pages, structure and info are
        // copied.
        while (!pending_.empty()) {
            QPDFObjectHandle next = pending_.front();
            pending_.pop_front();
            write_object(numbers_.at(next.getObjGen()), next);
        }
    }

private:
    void write_info(const QString& title) {
        QPDFObjectHandle info = in_.getTrailer().getKey("/Info");
        QByteArray body = "<<";
        if (info.isDictionary()) {
            for (const std::string& key : info.getKeys()) {
                // With a non-empty title the piece's own /Title is dropped and replaced below; an
                // empty title keeps the original one.
                if (key != "/Title" || title.isEmpty()) {
                    append_entry(body, key, info.getKey(key), 1);
                }
            }
        }
        if (!title.isEmpty()) {
            body += " /Title " + bytes_of(QPDFObjectHandle::newUnicodeString(title.toStdString()).unparse());
        }
        out_.object(joined_.info, body + " >>");
    }

    // Returns the output number for an input object, reserving one and queueing the object on
    // first sight; repeated references share one number.
    int number_of(QPDFObjectHandle object) {
        const QPDFObjGen id = object.getObjGen();
        if (const auto found = replaced_.find(id); found != replaced_.end()) {
            return found->second;
        }
        if (const auto found = numbers_.find(id); found != numbers_.end()) {
            return found->second;
        }
        // The piece's own page tree and catalog become the joined ones.
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Pages")) {
            replaced_[id] = joined_.pages;
            return joined_.pages;
        }
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Catalog")) {
            replaced_[id] = joined_.catalog;
            return joined_.catalog;
        }
        const int number = out_.reserve();
        numbers_[id] = number;
        pending_.push_back(object);
        return number;
    }

    // The piece's structure joins the joined document element; its parent tree keys move up past those
    // of the pieces before it.
    void copy_structure(QPDFObjectHandle root, bool first) {
        // /K may be a single element, an array, or absent; all three are normalised to a list.
        QPDFObjectHandle top = root.getKey("/K");
        std::vector<QPDFObjectHandle> elements;
        if (top.isArray()) {
            elements = top.getArrayAsVector();
        } else if (!top.isNull()) {
            elements.push_back(top);
        }
        // A single top-level /Document element is unwrapped: its kids join the joined document
        // element directly, and references to it point at the joined one, so three pieces do not
        // yield three nested Document elements.
        if (elements.size() == 1 && elements[0].isDictionary() &&
            elements[0].getKey("/S").isNameAndEquals("/Document")) {
            QPDFObjectHandle document = elements[0];
            if (first) {
                joined_.document_extra =
                    copy_keys(document, {"/Lang", "/T", "/Alt", "/ActualText", "/A", "/C"});
            }
            if (document.isIndirect()) {
                replaced_[document.getObjGen()] = joined_.document;
            }
            QPDFObjectHandle kids = document.getKey("/K");
            elements = kids.isArray() ? kids.getArrayAsVector()
                                      : (kids.isNull() ? std::vector<QPDFObjectHandle>{} : std::vector{kids});
        }
        // Elements whose /P names the piece's structure root now name the joined document element
        // instead.
        if (root.isIndirect()) {
            replaced_[root.getObjGen()] = joined_.document;
        }
        for (QPDFObjectHandle& element : elements) {
            QByteArray text;
            append_value(text, element, 1);
            joined_.document_kids.push_back(text);
        }
        // The piece's next key is the largest used key plus one, or its declared
        // /ParentTreeNextKey if larger; e.g. keys 0 to 9 give 10, and the next piece's key 3
        // becomes 13.
        qint64 next_key = 0;
        QPDFObjectHandle tree = root.getKey("/ParentTree");
        if (tree.isDictionary()) {
            for (auto [key, value] : QPDFNumberTreeObjectHelper(tree, in_)) {
                // Negative keys cannot be shifted meaningfully and are dropped.
                if (key < 0) {
                    continue;
                }
                int number = 0;
                if (value.isIndirect()) {
                    number = number_of(value);
                } else {
                    number = out_.reserve();
                    QByteArray body;
                    append_value(body, value, 1);
                    out_.object(number, body);
                }
                joined_.parent_tree.emplace_back(key + parent_key_offset_, number);
                next_key = std::max(next_key, key + 1);
            }
        }
        QPDFObjectHandle declared = root.getKey("/ParentTreeNextKey");
        if (declared.isInteger()) {
            next_key = std::max(next_key, declared.getIntValue());
        }
        joined_.next_parent_key = parent_key_offset_ + next_key;
    }

    // Keys missing from the dictionary are skipped, so the result may be empty.
    QByteArray copy_keys(QPDFObjectHandle dictionary, std::initializer_list<const char*> keys) {
        QByteArray text;
        for (const char* key : keys) {
            if (dictionary.hasKey(key)) {
                append_entry(text, key, dictionary.getKey(key), 1);
            }
        }
        return text;
    }

    void write_object(int number, QPDFObjectHandle object) {
        out_.begin_object(number);
        QByteArray text;
        if (object.isStream()) {
            // Raw data is copied unchanged, so filters and decode parameters in the dictionary
            // still match it; only /Length is rewritten with the real byte count.
            const std::shared_ptr<Buffer> data = object.getRawStreamData();
            const qint64 size = static_cast<qint64>(data->getSize());
            append_dictionary(text, object.getDict(), 0, object.getObjGen(), true);
            // append_dictionary ends with " >>"; removing the last two characters leaves the
            // dictionary open for /Length.
            text.chop(2); // ">>"
            text += "/Length " + QByteArray::number(size) + " >>\nstream\n";
            out_.write(text);
            out_.write(reinterpret_cast<const char*>(data->getBuffer()), size);
            out_.write("\nendstream");
        } else if (object.isDictionary()) {
            append_dictionary(text, object, 0, object.getObjGen(), false);
            out_.write(text);
        } else {
            // top is true because this value is the indirect object itself, which must be written
            // out rather than as a reference to its own number.
            append_value(text, object, 0, true);
            out_.write(text);
        }
        out_.end_object();
    }

    void append_value(QByteArray& text, QPDFObjectHandle value, int depth, bool top = false) {
        // The depth limit guards the recursion below against deeply nested or self-referencing
        // direct objects.
        if (depth > MAX_DEPTH) {
            join_failed(QStringLiteral("a printed piece nests its objects too deeply"));
        }
        if (!top && value.isIndirect()) {
            append_ref(text, number_of(value));
        } else if (value.isInteger()) {
            text += QByteArray::number(value.getIntValue());
        } else if (value.isName()) {
            append_name(text, value.getName());
        } else if (value.isDictionary()) {
            append_dictionary(text, value, depth, {}, false);
        } else if (value.isArray()) {
            text += '[';
            for (const QPDFObjectHandle& item : value.aitems()) {
                append_value(text, item, depth + 1);
                text += ' ';
            }
            text += ']';
        } else if (value.isStream()) {
            join_failed(QStringLiteral("a printed piece holds a stream that is not an object of its own"));
        } else {
            // Strings, reals, booleans and null are written by qpdf's own unparse.
            text += bytes_of(value.unparse());
        }
    }

    void append_entry(QByteArray& text, const std::string& key, QPDFObjectHandle value, int depth) {
        text += ' ';
        append_name(text, key);
        text += ' ';
        append_value(text, value, depth + 1);
    }

    // id is the object's own number when the dictionary is an indirect object; direct dictionaries
    // pass an empty id, which matches no recorded page.
    void append_dictionary(QByteArray& text, QPDFObjectHandle dictionary, int depth, QPDFObjGen id,
                           bool stream) {
        const auto page = page_parents_.find(id);
        text += "<<";
        for (const std::string& key : dictionary.getKeys()) {
            QPDFObjectHandle value = dictionary.getKey(key);
            if (stream && key == "/Length") {
                continue;
            }
            if (page != page_parents_.end() && key == "/Parent") {
                text += " /Parent ";
                append_ref(text, page->second);
                continue;
            }
            // Page /StructParents and annotation /StructParent keys move by the same offset as
            // this piece's parent-tree keys so they keep matching.
            if ((key == "/StructParents" || key == "/StructParent") && value.isInteger()) {
                text += ' ';
                text += key.c_str();
                text += ' ';
                text += QByteArray::number(value.getIntValue() + parent_key_offset_);
                continue;
            }
            append_entry(text, key, value, depth);
        }
        text += " >>";
    }

    QPDF& in_;
    OutputFile& out_;
    Joined& joined_;
    qint64 parent_key_offset_ = 0;
    std::map<QPDFObjGen, int> numbers_;
    std::map<QPDFObjGen, int> replaced_;
    std::map<QPDFObjGen, int> page_parents_;
    std::deque<QPDFObjectHandle> pending_;
};

// Two levels: the root holds the nodes, each node up to PAGES_PER_NODE pages in order.
void write_page_tree(OutputFile& out, const Joined& joined) {
    // 130 pages give three nodes holding 64, 64 and 2 pages, and a root with /Count 130.
    QByteArray kids;
    for (size_t node = 0; node < joined.page_nodes.size(); ++node) {
        const size_t from = node * PAGES_PER_NODE;
        const size_t to = std::min(from + PAGES_PER_NODE, joined.page_numbers.size());
        QByteArray body = "<< /Type /Pages /Parent " + number_ref(joined.pages) + " /Kids [";
        for (size_t page = from; page < to; ++page) {
            body += number_ref(joined.page_numbers[page]) + ' ';
        }
        body += "] /Count " + QByteArray::number(static_cast<qulonglong>(to - from)) + " >>";
        out.object(joined.page_nodes[node], body);
        kids += number_ref(joined.page_nodes[node]) + ' ';
    }
    out.object(joined.pages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                 QByteArray::number(static_cast<qulonglong>(joined.page_numbers.size())) +
                                 " >>");
}

// Written after every piece so all parent-tree entries and document kids are known.
void write_structure(OutputFile& out, Joined& joined) {
    // Sorting is required because number trees list keys in ascending order, and pieces are
    // appended with increasing offsets but possibly unsorted keys.
    std::sort(joined.parent_tree.begin(), joined.parent_tree.end());
    const auto nums = [&](size_t from, size_t to) {
        QByteArray text = "/Nums [";
        for (size_t i = from; i < to; ++i) {
            text += QByteArray::number(joined.parent_tree[i].first) + ' ' +
                    number_ref(joined.parent_tree[i].second) + ' ';
        }
        return text + ']';
    };
    // Up to 512 entries stay in one /Nums array; 1200 entries become leaves of 512, 512 and 176
    // entries, each with /Limits of its first and last key.
    const int tree = out.reserve();
    if (joined.parent_tree.size() <= NUMS_PER_LEAF) {
        out.object(tree, "<< " + nums(0, joined.parent_tree.size()) + " >>");
    } else {
        QByteArray kids;
        for (size_t from = 0; from < joined.parent_tree.size(); from += NUMS_PER_LEAF) {
            const size_t to = std::min(from + NUMS_PER_LEAF, joined.parent_tree.size());
            const int leaf = out.reserve();
            out.object(leaf, "<< /Limits [" + QByteArray::number(joined.parent_tree[from].first) + ' ' +
                                 QByteArray::number(joined.parent_tree[to - 1].first) + "] " +
                                 nums(from, to) + " >>");
            kids += number_ref(leaf) + ' ';
        }
        out.object(tree, "<< /Kids [" + kids + "] >>");
    }
    QByteArray kids;
    for (const QByteArray& kid : joined.document_kids) {
        kids += kid + ' ';
    }
    out.object(joined.document, "<< /Type /StructElem /S /Document /P " + number_ref(joined.struct_root) +
                                    joined.document_extra + " /K [" + kids + "] >>");
    out.object(joined.struct_root, "<< /Type /StructTreeRoot /K " + number_ref(joined.document) +
                                       " /ParentTree " + number_ref(tree) + " /ParentTreeNextKey " +
                                       QByteArray::number(joined.next_parent_key) + joined.struct_root_extra +
                                       " >>");
}

std::unique_ptr<QPDF> open_pdf(const QString& path) {
    auto pdf = std::make_unique<QPDF>();
    // Warnings are silenced here and checked through anyWarnings by callers that care.
    pdf->setSuppressWarnings(true);
#ifdef Q_OS_WIN
    // qpdf takes UTF-8 file names on Windows.
    pdf->processFile(path.toUtf8().constData());
#else
    // Outside Windows the path is converted with Qt's local file-name encoding.
    pdf->processFile(QFile::encodeName(path).constData());
#endif
    return pdf;
}

} // namespace

int pdf_page_count(const QString& path) {
    try {
        const std::unique_ptr<QPDF> pdf = open_pdf(path);
        // Fetching the pages makes qpdf read the page tree, so recoverable damage shows up as
        // warnings afterwards.
        const size_t pages = pdf->getAllPages().size();
        if (pdf->anyWarnings()) {
            throw Error(QStringLiteral("%1 is damaged.").arg(QDir::toNativeSeparators(path)));
        }
        return static_cast<int>(pages);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& error) {
        throw Error(QStringLiteral("%1 could not be read: %2")
                        .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(error.what())));
    }
}

std::vector<int> join_pdfs(const QStringList& inputs, const QString& output_path, const QString& title,
                           const std::function<void()>& between) {
    // The output path is removed on every exit except full success, since done is set only after
    // finish.
    struct RemoveUnlessDone {
        QString path;
        bool done = false;
        ~RemoveUnlessDone() {
            if (!done) {
                QFile::remove(path);
            }
        }
    } cleanup{output_path};
    try {
        OutputFile out(output_path);
        Joined joined;
        // The first three reservations on a fresh OutputFile are objects 1, 2 and 3.
        joined.catalog = out.reserve();
        joined.pages = out.reserve();
        joined.info = out.reserve();
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            if (i > 0 && between) {
                between();
            }
            // Each input is released at the end of its iteration, before the next one is opened.
            const std::unique_ptr<QPDF> in = open_pdf(inputs[i]);
            out.note_version(in->getPDFVersion());
            PieceCopy(*in, out, joined).copy(i == 0, title);
        }
        write_page_tree(out, joined);
        QByteArray catalog = "<< /Type /Catalog /Pages " + number_ref(joined.pages) + joined.catalog_extra;
        if (joined.tagged) {
            // Must precede the catalog, which refers to struct_root, and the trailer, which needs
            // every object written.
            write_structure(out, joined);
            catalog += " /StructTreeRoot " + number_ref(joined.struct_root);
        }
        out.object(joined.catalog, catalog + " >>");
        out.finish(joined.catalog, joined.info);
        cleanup.done = true;
        return joined.page_counts;
    } catch (const Error&) {
        throw;
    } catch (const std::exception& error) {
        // Exceptions from qpdf or the standard library become an Error with the join prefix;
        // join_failed throws, so no return follows.
        join_failed(QString::fromLocal8Bit(error.what()));
    }
}

} // namespace qb

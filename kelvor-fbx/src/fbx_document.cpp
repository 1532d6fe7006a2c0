/*
 * Builds binary FBX record trees in memory and writes them to a file. Builders create nodes that
 * share a document's atomic id counter, push typed properties, and may add runs whose records a
 * maker produces on demand. write_fbx_document adds null records to the tree, measures it with
 * fbx_node_size (each run is measured once and the total cached), and refuses it if too large. It
 * then writes the header, then each record with an absolute end offset taken from that
 * measurement, then a closing null record and the footer. Measuring and writing read the same type
 * codes and widths, so they agree byte for byte.
 */
#include "kelvor/fbx/fbx_document.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "kelvor/utils/sanitize.hpp"

namespace kelvor {

namespace {

// Element width of an array code, 0 for a scalar or text code; aborts on a
// code the format does not have (only our own builders make codes).
uint32_t array_element_width(char code) {
    switch (code) {
        case 'b': case 'c': return 1;
        case 'y': return 2;
        case 'i': case 'f': return 4;
        case 'l': case 'd': return 8;
        // Scalar, text and raw codes are valid but return 0, which is how callers tell arrays from
        // everything else.
        case 'B': case 'C': case 'Y': case 'I': case 'F': case 'D': case 'L': case 'S': case 'R': return 0;
        default: std::abort();
    }
}

// Width of a scalar code's single value; text, raw and array codes get 0 because fbx_property_size
// handles them before asking.
uint32_t scalar_size(char code) {
    switch (code) {
        case 'B': case 'C': return 1;
        case 'Y': return 2;
        case 'I': case 'F': return 4;
        case 'D': case 'L': return 8;
        default: return 0;
    }
}

template <class T>
void store_le(uint8_t* out, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    // The native bytes are reversed on a big-endian host, so the output is little-endian on every
    // platform; load_le undoes exactly this.
    std::memcpy(out, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(out, out + sizeof(T));
}

template <class T>
T load_le(const uint8_t* in) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, in, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Encodes one value by its own tag; returns the bytes used.
size_t encode_value(const FbxValue& v, uint8_t* out) {
    // Each case writes exactly the width() of its tag, which is what the measured sizes assume.
    switch (v.tag) {
        case FbxValue::Byte: case FbxValue::Bool: out[0] = v.u8; return 1;
        case FbxValue::Short: store_le(out, v.i16); return 2;
        case FbxValue::Int: store_le(out, v.i32); return 4;
        case FbxValue::Float: store_le(out, v.f32); return 4;
        case FbxValue::Long: store_le(out, v.i64); return 8;
        case FbxValue::Double: store_le(out, v.f64); return 8;
    }
    std::abort();
}

// Writes values through a local chunk so large arrays cost one buffer copy
// per 8 KiB rather than one call per element. Every value must have the
// width the code promises, or the sizes computed up front would be wrong.
void write_values(std::span<const FbxValue> values, uint32_t width, BufferedWriter& writer) {
    std::array<uint8_t, 8192> chunk;
    size_t used = 0;
    for (const FbxValue& v : values) {
        // A Byte value under a 'D' code, for example, would write 1 byte where 8 were counted and
        // shift every later end offset.
        if (v.width() != width) std::abort();
        // Flushes while fewer than 8 bytes remain, the widest value, so encode_value never runs
        // past the chunk; with 8-byte values it flushes after exactly 1024 of them.
        if (used + 8 > chunk.size()) {
            writer.write(chunk.data(), used);
            used = 0;
        }
        used += encode_value(v, chunk.data() + used);
    }
    if (used) writer.write(chunk.data(), used);
}

// Streams an array through a 64 KiB chunk on the stack: the source fills the
// chunk, the writer tops up its 8 KiB buffer from it and passes the rest to
// the file in one call (fewer, larger writes than buffer-sized ones; the
// system calls are a good part of the time). A failed write stops the source.
void write_streamed(const FbxProperty& p, uint32_t width, BufferedWriter& writer) {
    constexpr size_t kChunkSize = 64 * 1024;
    alignas(16) uint8_t chunk[kChunkSize];
    // For doubles this is 8192 elements per call, so 20000 elements are produced as 8192, 8192 and
    // 3616.
    const size_t per_chunk = kChunkSize / width;
    for (uint64_t first = 0; first < p.streamed_count && !writer.error();) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(per_chunk, p.streamed_count - first));
        // The source must fill all n * width bytes, because all of them are written whatever it
        // leaves.
        p.source(first, n, chunk);
        writer.write(chunk, n * width);
        first += n;
    }
}

FbxNode make_node(std::string_view name, const FbxIdCounter& counter) {
    // The record stores the name length in a single byte.
    if (name.size() > 255) std::abort();
    FbxNode node;
    node.name = std::string(name);
    node.id_counter = counter;
    return node;
}

}  // namespace

std::string fbx_object_name(std::string_view name, std::string_view class_word) {
    std::string out;
    out.reserve(name.size() + 2 + class_word.size());
    out.append(name);
    // A NUL inside the name would end it early for readers, which split the
    // payload at the separator's NUL.
    replace_nul(out);
    out.append(kFbxClassSeparator);
    out.append(class_word);
    return out;
}

FbxNode& add_fbx_node(FbxDocument& document, std::string_view name) {
    // The returned reference lasts only until the next node is added to the document, because the
    // vector may reallocate.
    return document.nodes.emplace_back(make_node(name, document.id_counter));
}

FbxNode& add_fbx_child(FbxNode& parent, std::string_view name) {
    return parent.children.emplace_back(make_node(name, parent.id_counter));
}

// With no counter, add_fbx_object and draw_fbx_object_ids abort on such a record, which matches
// runs drawing their ids up front.
FbxNode make_fbx_node(std::string_view name) { return make_node(name, nullptr); }

void add_fbx_node_run(FbxNode& parent, uint64_t count, FbxNodeMaker make) {
    if (count == 0) return;
    if (!make) std::abort();
    // The placeholder has an empty name and no properties, but is_null checks run first, so it is
    // never written as a null record.
    FbxNode& placeholder = parent.children.emplace_back();
    placeholder.id_counter = parent.id_counter;
    placeholder.run = std::make_shared<FbxNodeRun>();
    placeholder.run->count = count;
    placeholder.run->make = std::move(make);
}

namespace {

// Record `index` of a run, with its null records when the run's parent has
// had them added.
FbxNode made_record(const FbxNodeRun& run, uint64_t index) {
    // The record is made afresh on each call; it is measured from one making and written from
    // another, so the maker must give the same record each time.
    FbxNode node = run.make(index);
    // null_records is set when add_null_records reaches the run, so records made later get the
    // same null children as the rest of the tree.
    if (run.null_records) add_null_records(node);
    return node;
}

}  // namespace

void expand_fbx_runs(FbxNode& node) {
    bool any = false;
    for (const FbxNode& child : node.children) any = any || child.is_run();
    // The children vector is rebuilt only when a run is present; otherwise it is left as it is.
    if (any) {
        std::vector<FbxNode> children;
        for (FbxNode& child : node.children) {
            if (!child.is_run()) {
                children.push_back(std::move(child));
                continue;
            }
            for (uint64_t i = 0; i < child.run->count; ++i) children.push_back(made_record(*child.run, i));
        }
        node.children = std::move(children);
    }
    // Recursing after expansion also expands any runs inside the records that were just made.
    for (FbxNode& child : node.children) expand_fbx_runs(child);
}

void expand_fbx_runs(FbxDocument& document) {
    for (FbxNode& node : document.nodes) expand_fbx_runs(node);
}

FbxProperty& push_fbx_property(FbxNode& node, char type_code) {
    // The result is discarded; the call is made only for its abort on an unknown code.
    array_element_width(type_code);  // rejects codes the format does not have
    FbxProperty& p = node.properties.emplace_back();
    p.type_code = type_code;
    if (type_code == 'S') p.payload.kind = FbxPayload::Text;
    if (type_code == 'R') p.payload.kind = FbxPayload::Raw;
    return p;
}

void add_fbx_bool(FbxNode& node, bool value) { push_fbx_property(node, 'C').values.push_back(FbxValue::boolean(value)); }
void add_fbx_int(FbxNode& node, int32_t value) { push_fbx_property(node, 'I').values.push_back(FbxValue::integer(value)); }
void add_fbx_long(FbxNode& node, int64_t value) { push_fbx_property(node, 'L').values.push_back(FbxValue::long_int(value)); }
void add_fbx_double(FbxNode& node, double value) {
    push_fbx_property(node, 'D').values.push_back(FbxValue::double_float(value));
}
void add_fbx_string(FbxNode& node, std::string_view text) { push_fbx_property(node, 'S').payload.bytes = text; }
void add_fbx_raw(FbxNode& node, std::string_view bytes) { push_fbx_property(node, 'R').payload.bytes = bytes; }

void add_fbx_value(FbxNode& node, FbxValue value) {
    static constexpr char kCodes[] = {'B', 'C', 'Y', 'I', 'L', 'F', 'D'};
    // kCodes follows the tag values 0 to 6, so Int (3) maps to 'I' and Double (6) maps to 'D'.
    if (value.tag > FbxValue::Double) std::abort();
    push_fbx_property(node, kCodes[value.tag]).values.push_back(value);
}

FbxProperty& add_fbx_double_array(FbxNode& node, std::span<const double> values) {
    FbxProperty& p = push_fbx_property(node, 'd');
    p.values.reserve(values.size());
    for (double v : values) p.values.push_back(FbxValue::double_float(v));
    return p;
}

FbxProperty& add_fbx_int_array(FbxNode& node, std::span<const int32_t> values) {
    FbxProperty& p = push_fbx_property(node, 'i');
    p.values.reserve(values.size());
    for (int32_t v : values) p.values.push_back(FbxValue::integer(v));
    return p;
}

FbxProperty& add_fbx_streamed_array(FbxNode& node, char type_code, uint64_t count, FbxArraySource source) {
    // A streamed property needs an array code and a source; a scalar code aborts here.
    if (array_element_width(type_code) == 0 || !source) std::abort();
    FbxProperty& p = push_fbx_property(node, type_code);
    p.streamed_count = count;
    p.source = std::move(source);
    return p;
}

std::vector<FbxValue> fbx_property_values(const FbxProperty& property) {
    if (!property.is_streamed()) return property.values;
    const uint32_t width = array_element_width(property.type_code);
    // The whole array goes into one buffer, filled by a single source call starting at element 0,
    // so memory grows with the array's size.
    std::vector<uint8_t> bytes(static_cast<size_t>(property.streamed_count * width));
    if (!bytes.empty()) property.source(0, static_cast<size_t>(property.streamed_count), bytes.data());
    std::vector<FbxValue> values;
    values.reserve(static_cast<size_t>(property.streamed_count));
    for (size_t at = 0; at < bytes.size(); at += width) {
        const uint8_t* p = bytes.data() + at;
        switch (property.type_code) {
            case 'b': values.push_back(FbxValue::byte(p[0])); break;
            case 'c': values.push_back(FbxValue::boolean(p[0] != 0)); break;
            case 'y': values.push_back(FbxValue::short_int(load_le<int16_t>(p))); break;
            case 'i': values.push_back(FbxValue::integer(load_le<int32_t>(p))); break;
            case 'f': values.push_back(FbxValue::single(load_le<float>(p))); break;
            case 'l': values.push_back(FbxValue::long_int(load_le<int64_t>(p))); break;
            // 'd' falls through to the default.
            default: values.push_back(FbxValue::double_float(load_le<double>(p))); break;
        }
    }
    return values;
}

int64_t add_fbx_object(FbxNode& node) {
    if (!node.id_counter) std::abort();
    // fetch_add returns the value before the increment, so the first object drawn on a fresh
    // counter gets 0. Relaxed ordering is enough, because only the uniqueness of each id is
    // needed.
    int64_t id = node.id_counter->fetch_add(1, std::memory_order_relaxed);
    add_fbx_long(node, id);
    return id;
}

int64_t draw_fbx_object_ids(FbxNode& node, uint64_t count) {
    if (!node.id_counter) std::abort();
    // Reserves a block of ids: a counter at 5 with a count of 3 returns 5, the records use 5, 6
    // and 7, and the counter moves on to 8.
    return node.id_counter->fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
}

int64_t fbx_object_id(const FbxNode& node) {
    // Text and streamed properties hold no values, so a node whose first property is one of them
    // reads as id 0.
    if (node.properties.empty() || node.properties.front().values.empty()) return 0;
    const FbxValue& v = node.properties.front().values.front();
    return v.tag == FbxValue::Long ? v.i64 : 0;
}

namespace {

void fill_connection(FbxNode& c, FbxValue child, FbxValue parent) {
    // The order is "OO", then the child, then the parent; each value keeps its own width through
    // add_fbx_value.
    add_fbx_string(c, "OO");
    add_fbx_value(c, child);
    add_fbx_value(c, parent);
}

}  // namespace

void add_fbx_connection(FbxNode& connections, FbxValue child, FbxValue parent) {
    fill_connection(add_fbx_child(connections, "C"), child, parent);
}

FbxNode make_fbx_connection(FbxValue child, FbxValue parent) {
    FbxNode c = make_fbx_node("C");
    fill_connection(c, child, parent);
    return c;
}

FbxNode& add_fbx_property_row(FbxNode& properties70, std::string_view name, std::string_view type,
                              std::string_view label, std::string_view flags) {
    // The four texts come first, so the caller's values follow them in the row.
    FbxNode& p = add_fbx_child(properties70, "P");
    add_fbx_string(p, name);
    add_fbx_string(p, type);
    add_fbx_string(p, label);
    add_fbx_string(p, flags);
    return p;
}

// ---- Fixed sections ---------------------------------------------------------

namespace {

void add_int_child(FbxNode& parent, std::string_view name, int32_t value) {
    add_fbx_int(add_fbx_child(parent, name), value);
}

void add_header_extension(FbxDocument& document) {
    // Every field here is a fixed constant, so these sections are identical in every file.
    FbxNode& header = add_fbx_node(document, "FBXHeaderExtension");
    add_int_child(header, "FBXHeaderVersion", 1003);
    add_int_child(header, "FBXVersion", static_cast<int32_t>(kFbxVersion));
    add_int_child(header, "EncryptionType", 0);

    FbxNode& stamp = add_fbx_node(document, "CreationTimeStamp");
    add_int_child(stamp, "Version", 1000);
    add_int_child(stamp, "Year", 2019);
    add_int_child(stamp, "Month", 4);
    add_int_child(stamp, "Day", 26);
    add_int_child(stamp, "Hour", 10);
    add_int_child(stamp, "Minute", 39);
    add_int_child(stamp, "Second", 36);
    add_int_child(stamp, "Millisecond", 240);
}

void add_file_identity(FbxDocument& document) {
    static constexpr uint8_t kFileId[16] = {0x28, 0xB3, 0x2A, 0xEB, 0xB6, 0x24, 0xCC, 0xC2,
                                            0xBF, 0xC8, 0xB0, 0x2A, 0xA9, 0x2B, 0xFC, 0xF1};
    // The 16 bytes go in as an 'R' property, which takes 5 + 16 = 21 bytes in the record.
    add_fbx_raw(add_fbx_node(document, "FileId"), std::string_view(reinterpret_cast<const char*>(kFileId), 16));
    add_fbx_string(add_fbx_node(document, "CreationTime"), "1970-01-01 10:00:00:000");
    add_fbx_string(add_fbx_node(document, "Creator"), "Exported by KelvorLib");
}

void add_global_settings(FbxDocument& document) {
    FbxNode& settings = add_fbx_node(document, "GlobalSettings");
    add_int_child(settings, "Version", 1000);
    FbxNode& properties = add_fbx_child(settings, "Properties70");
    add_fbx_int(add_fbx_property_row(properties, "UpAxis", "int", "Integer", ""), 1);
    add_fbx_int(add_fbx_property_row(properties, "FrontAxis", "int", "Integer", ""), 2);
}

void add_documents(FbxDocument& document) {
    // The index is taken before the node is added, so it points at "Documents"; the other index
    // assignments in build_fbx_document follow the same rule.
    document.documents_index = document.nodes.size();
    FbxNode& documents = add_fbx_node(document, "Documents");
    add_int_child(documents, "Count", 1);
    FbxNode& scene = add_fbx_child(documents, "Document");
    add_fbx_long(scene, 318825901);
    add_fbx_string(scene, "Scene");
    add_fbx_string(scene, "Scene");
    // Nothing before this line draws an id, so RootNode gets the counter's first value.
    add_fbx_object(add_fbx_child(scene, "RootNode"));
}

void add_definitions(FbxDocument& document) {
    struct ObjectType {
        std::string_view name;
        std::string_view template_class;
    };
    static constexpr ObjectType kTypes[] = {
        {"GlobalSettings", ""}, {"NodeAttribute", ""}, {"Geometry", "FbxMesh"},
        {"Model", "FbxNode"},   {"Pose", ""},          {"Deformer", ""},
        {"Material", "FbxSurfacePhong"}, {"Texture", "FbxFileTexture"},
    };
    FbxNode& definitions = add_fbx_node(document, "Definitions");
    add_int_child(definitions, "Version", 100);
    // The count matches the eight entries of kTypes.
    add_int_child(definitions, "Count", 8);
    for (const ObjectType& type : kTypes) {
        FbxNode& node = add_fbx_child(definitions, "ObjectType");
        add_fbx_string(node, type.name);
        add_int_child(node, "Count", 1);
        // A type with an empty template class gets no PropertyTemplate child.
        if (!type.template_class.empty()) add_fbx_string(add_fbx_child(node, "PropertyTemplate"), type.template_class);
    }
}

}  // namespace

FbxDocument build_fbx_document() {
    FbxDocument document;
    add_header_extension(document);
    add_file_identity(document);
    add_global_settings(document);
    add_documents(document);
    add_fbx_node(document, "References");
    add_definitions(document);
    document.objects_index = document.nodes.size();
    add_fbx_node(document, "Objects");
    document.connections_index = document.nodes.size();
    add_fbx_node(document, "Connections");
    document.takes_index = document.nodes.size();
    // "Current" holds an empty text property, which takes 5 bytes.
    add_fbx_string(add_fbx_child(add_fbx_node(document, "Takes"), "Current"), "");
    return document;
}

int64_t fbx_root_node_id(const FbxDocument& document) {
    const FbxNode& documents = document.nodes.at(document.documents_index);
    for (const FbxNode& scene : documents.children) {
        if (scene.name != "Document") continue;
        for (const FbxNode& root : scene.children)
            if (root.name == "RootNode") return fbx_object_id(root);
    }
    // The document has no RootNode under "Documents" → "Document".
    std::abort();
}

// ---- Writing ----------------------------------------------------------------

uint64_t fbx_property_size(const FbxProperty& property) {
    char code = property.type_code;
    // For example, "OO" takes 1 code byte, 4 length bytes and 2 text bytes, 7 in all.
    if (code == 'S' || code == 'R') return 5 + static_cast<uint64_t>(property.payload.bytes.size());
    // The 13 bytes are the code, element count, encoding and byte length (1 + 4 + 4 + 4), so three
    // doubles take 13 + 24 = 37.
    if (uint32_t width = array_element_width(code)) return 13 + uint64_t{width} * property.element_count();
    // 'I' takes 5 bytes and 'L' takes 9.
    return 1 + scalar_size(code);
}

namespace {

uint64_t properties_size(const FbxNode& node) {
    uint64_t total = 0;
    for (const FbxProperty& p : node.properties) total += fbx_property_size(p);
    return total;
}

}  // namespace

uint64_t fbx_node_size(const FbxNode& node) {
    if (node.is_run()) {
        // A run's records are made once to be measured; their total is kept
        // for the writer, which needs it again for every enclosing record.
        FbxNodeRun& run = *node.run;
        if (!run.measured) {
            run.size = 0;
            for (uint64_t i = 0; i < run.count; ++i) run.size += fbx_node_size(made_record(run, i));
            run.measured = true;
        }
        return run.size;
    }
    if (node.is_null()) return kFbxNullRecordSize;
    // The 13 bytes are the end offset, property count and property bytes (4 each) plus the
    // name-length byte. A "C" connection of two Longs takes 13 + 1 + 7 + 9 + 9 = 39.
    uint64_t total = 13 + node.name.size() + properties_size(node);
    for (const FbxNode& child : node.children) total += fbx_node_size(child);
    return total;
}

void add_null_records(FbxNode& node) {
    if (node.is_run()) {
        node.run->null_records = true;
        // The cached size is dropped because records made from now on carry null children and are
        // larger.
        node.run->measured = false;
        return;
    }
    // A node with children gets one trailing null child after its children are handled, and a
    // named node with neither children nor properties gets a lone null child. A node with
    // properties but no children gets none, and a null node gets nothing. A second call would
    // append another null child, which is why the document is written only once.
    if (!node.children.empty()) {
        for (FbxNode& child : node.children) add_null_records(child);
        node.children.emplace_back().id_counter = node.id_counter;
    } else if (node.properties.empty() && !node.name.empty()) {
        node.children.emplace_back().id_counter = node.id_counter;
    }
}

uint64_t fbx_document_size(const FbxDocument& document) {
    // 27 is the 23-byte magic plus the 4-byte version; 166 is 16 + 10 + 4 + 120 + 16, the footer
    // written at the end of write_fbx_document.
    uint64_t total = kFbxHeaderSize + kFbxNullRecordSize + kFbxFooterSize;
    for (const FbxNode& node : document.nodes) total += fbx_node_size(node);
    return total;
}

void write_fbx_node(const FbxNode& node, BufferedWriter& writer) {
    if (node.is_run()) {
        // Making records stops at the first write error, so a failed file does not keep running
        // the maker.
        for (uint64_t i = 0; i < node.run->count && !writer.error(); ++i)
            write_fbx_node(made_record(*node.run, i), writer);
        return;
    }
    if (node.is_null()) {
        static constexpr uint8_t kZeros[kFbxNullRecordSize] = {};
        writer.write(kZeros, sizeof(kZeros));
        return;
    }
    if (node.name.size() > 255) std::abort();
    // The writer counts every byte it was given, so the record's absolute end
    // is known without asking the file. The caller has checked that the whole
    // file fits in 32-bit offsets.
    uint64_t end = writer.position() + fbx_node_size(node);
    writer.write_le(static_cast<uint32_t>(end));
    writer.write_le(static_cast<uint32_t>(node.properties.size()));
    writer.write_le(static_cast<uint32_t>(properties_size(node)));
    writer.write_le(static_cast<uint8_t>(node.name.size()));
    writer.write(node.name);

    for (const FbxProperty& p : node.properties) {
        writer.put(p.type_code);
        if (p.type_code == 'S' || p.type_code == 'R') {
            // Text and raw properties carry their bytes in the payload, never in values.
            if (!p.values.empty()) std::abort();
            writer.write_le(static_cast<uint32_t>(p.payload.bytes.size()));
            writer.write(p.payload.bytes);
        } else if (uint32_t width = array_element_width(p.type_code)) {
            // The element count fits in 32 bits because the whole file has already been checked
            // against the 32-bit limit.
            auto count = static_cast<uint32_t>(p.element_count());
            writer.write_le(count);
            writer.write_le(uint32_t{0});  // encoding: raw
            writer.write_le(static_cast<uint32_t>(uint64_t{count} * width));
            if (p.is_streamed())
                write_streamed(p, width, writer);
            else
                write_values(p.values, width, writer);
        } else {
            // Each scalar property holds exactly one value, the one its 1 + width bytes were
            // measured for.
            if (p.values.size() != 1) std::abort();
            write_values(p.values, scalar_size(p.type_code), writer);
        }
    }
    // Children follow all the properties, inside the span covered by the end offset written above.
    for (const FbxNode& child : node.children) write_fbx_node(child, writer);
}

Result<void, std::error_code> write_fbx_document(FbxDocument& document, const std::filesystem::path& path,
                                                 uint64_t size_limit) {
    // Null records are added first because the size check and the end offsets have to count them.
    for (FbxNode& node : document.nodes) add_null_records(node);
    // A caller's limit can only lower the cap, never raise it above kFbxMaxFileSize.
    if (fbx_document_size(document) > std::min(size_limit, kFbxMaxFileSize))
        return err(std::make_error_code(std::errc::file_too_large));

    auto created = BufferedWriter::create(path);
    if (!created) return err(created.error());
    BufferedWriter& writer = *created;

    // 23 magic bytes plus the 4-byte version make up the 27-byte header that fbx_document_size
    // counts.
    writer.write(std::string_view("Kaydara FBX Binary  \0\x1A\0", 23));
    writer.write_le(kFbxVersion);
    for (const FbxNode& node : document.nodes) write_fbx_node(node, writer);

    static constexpr uint8_t kFooterStart[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                                                 0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};
    static constexpr uint8_t kFooterEnd[16] = {0xF8, 0x5A, 0x8C, 0x6A, 0xDE, 0xF5, 0xD9, 0x7E,
                                               0xEC, 0xE9, 0x0C, 0xE3, 0x75, 0x8F, 0x29, 0x0B};
    static constexpr uint8_t kZeros[120] = {};
    // The closing null record is 13 bytes taken from kZeros.
    writer.write(kZeros, kFbxNullRecordSize);
    writer.write(kFooterStart, sizeof(kFooterStart));
    writer.write(kZeros, 10);
    writer.write_le(kFbxVersion);
    writer.write(kZeros, 120);
    writer.write(kFooterEnd, sizeof(kFooterEnd));
    // The writer's commit result becomes the result of the whole write.
    return writer.commit();
}

}  // namespace kelvor

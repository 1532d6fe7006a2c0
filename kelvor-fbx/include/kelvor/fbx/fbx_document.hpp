#pragma once
// Binary FBX 7400 documents: an in-memory tree of named records with typed
// properties, object ids and connections, the fixed sections every file of
// ours starts with, and the serialiser that writes a finished tree.
//
// Only writing is supported. Arrays are stored raw (never compressed). The
// absolute end offset of every record is computed from the tree before it is
// written, so nothing is patched afterwards; a document whose file would
// exceed what the 32-bit offsets of this version can address is refused.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

// One scalar: a tag deciding its width in the file, and the value.
struct FbxValue {
    enum Tag : uint8_t { Byte = 0, Bool = 1, Short = 2, Int = 3, Long = 4, Float = 5, Double = 6 };

    Tag tag = Byte;
    union {
        uint8_t u8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
        float f32;
        double f64 = 0.0;
    };

    static constexpr FbxValue byte(uint8_t v) { FbxValue r; r.tag = Byte; r.i64 = 0; r.u8 = v; return r; }
    static constexpr FbxValue boolean(bool v) { FbxValue r; r.tag = Bool; r.i64 = 0; r.u8 = v ? 1 : 0; return r; }
    static constexpr FbxValue short_int(int16_t v) { FbxValue r; r.tag = Short; r.i64 = 0; r.i16 = v; return r; }
    static constexpr FbxValue integer(int32_t v) { FbxValue r; r.tag = Int; r.i64 = 0; r.i32 = v; return r; }
    static constexpr FbxValue long_int(int64_t v) { FbxValue r; r.tag = Long; r.i64 = v; return r; }
    static constexpr FbxValue single(float v) { FbxValue r; r.tag = Float; r.i64 = 0; r.f32 = v; return r; }
    static constexpr FbxValue double_float(double v) { FbxValue r; r.tag = Double; r.f64 = v; return r; }

    // Bytes the value takes in the file.
    constexpr uint32_t width() const noexcept {
        switch (tag) {
            case Byte: case Bool: return 1;
            case Short: return 2;
            case Int: case Float: return 4;
            case Long: case Double: return 8;
        }
        return 0;
    }
};

// The bytes of a text ('S') or raw ('R') property.
struct FbxPayload {
    enum Kind : uint8_t { None = 0, Text = 1, Raw = 2 };
    Kind kind = None;
    std::string bytes;
};

// Produces the elements [first, first + count) of a streamed array property,
// each encoded little-endian at the width of the property's code, into `out`.
// Each time the property is written, the writer asks for consecutive ranges
// from element 0 up, in order.
using FbxArraySource = std::function<void(uint64_t first, size_t count, uint8_t* out)>;

// One property of a record: its FBX type code and its value(s). An array
// property either holds its values or streams them: then `values` is empty
// and `source` produces `streamed_count` elements while the file is written,
// so large arrays need no copy in memory.
struct FbxProperty {
    char type_code = 0;
    std::vector<FbxValue> values;
    FbxPayload payload;
    uint64_t streamed_count = 0;
    FbxArraySource source;

    bool is_streamed() const noexcept { return static_cast<bool>(source); }
    uint64_t element_count() const noexcept { return is_streamed() ? streamed_count : values.size(); }
};

using FbxIdCounter = std::shared_ptr<std::atomic<int64_t>>;

struct FbxNode;

// Makes the record `index` of a run (see FbxNodeRun).
using FbxNodeMaker = std::function<FbxNode(uint64_t index)>;

// Records made while the document is measured and written: `count` sibling
// records, each made by `make` when it is needed and dropped once measured or
// written, so many similar small objects (the bones of a large skeleton) need
// no tree each in memory. A record must come out the same each time it is
// made, and draws no object id (ids are drawn for the run when it is built).
struct FbxNodeRun {
    uint64_t count = 0;
    FbxNodeMaker make;
    bool null_records = false;  // made records get their null records (add_null_records has run)
    mutable uint64_t size = 0;  // bytes of all the records, once measured
    mutable bool measured = false;
};

// One record. A node with an empty name, no properties and no children is a
// null node, written as a null record. A node holding a run stands, in its
// parent's children, for the records of the run and for nothing else.
struct FbxNode {
    std::string name;
    std::vector<FbxProperty> properties;
    std::vector<FbxNode> children;
    FbxIdCounter id_counter;
    std::shared_ptr<FbxNodeRun> run;

    bool is_run() const noexcept { return static_cast<bool>(run); }
    bool is_null() const noexcept { return !run && name.empty() && properties.empty() && children.empty(); }
};

// One file's tree.
struct FbxDocument {
    std::vector<FbxNode> nodes;
    FbxIdCounter id_counter = std::make_shared<std::atomic<int64_t>>(0);
    size_t objects_index = 0;
    size_t connections_index = 0;
    size_t takes_index = 0;
    size_t documents_index = 0;

    FbxNode& objects() { return nodes.at(objects_index); }
    FbxNode& connections() { return nodes.at(connections_index); }
    FbxNode& takes() { return nodes.at(takes_index); }
    FbxNode& documents() { return nodes.at(documents_index); }
};

// The two bytes between an object's name and its class word.
inline constexpr std::string_view kFbxClassSeparator{"\x00\x01", 2};
// The largest file the 32-bit end offsets of version 7400 can describe.
inline constexpr uint64_t kFbxMaxFileSize = 0xFFFF'FFFFull;
inline constexpr uint32_t kFbxVersion = 7400;
inline constexpr size_t kFbxHeaderSize = 27;
inline constexpr size_t kFbxFooterSize = 166;
inline constexpr size_t kFbxNullRecordSize = 13;

// "name" + separator + "Class": the name payload of an object. A NUL inside
// the name is written as '_'.
std::string fbx_object_name(std::string_view name, std::string_view class_word);

// ---- Building ---------------------------------------------------------------

// A new top-level node of the document (sharing its id counter).
FbxNode& add_fbx_node(FbxDocument& document, std::string_view name);
// A new last child of `parent` (sharing its id counter).
FbxNode& add_fbx_child(FbxNode& parent, std::string_view name);
// A record on its own, with no id counter: what a run's maker returns.
FbxNode make_fbx_node(std::string_view name);
// Appends to `parent`'s children a run of `count` records made by `make` (see
// FbxNodeRun). Nothing is appended when `count` is 0.
void add_fbx_node_run(FbxNode& parent, uint64_t count, FbxNodeMaker make);
// Replaces every run below `node` (or in the document) by the records it
// makes: the tree as it is written, for inspecting it.
void expand_fbx_runs(FbxNode& node);
void expand_fbx_runs(FbxDocument& document);

// Appends a property with the given code and nothing in it; returns it for
// filling. The reference is valid until the next property is pushed.
FbxProperty& push_fbx_property(FbxNode& node, char type_code);

// Scalar and text properties, as the builders use them.
void add_fbx_bool(FbxNode& node, bool value);          // 'C'
void add_fbx_int(FbxNode& node, int32_t value);        // 'I'
void add_fbx_long(FbxNode& node, int64_t value);       // 'L'
void add_fbx_double(FbxNode& node, double value);      // 'D'
void add_fbx_string(FbxNode& node, std::string_view text);  // 'S'
void add_fbx_raw(FbxNode& node, std::string_view bytes);    // 'R'
// A copy of `value` as a property of its own width ('C' 'Y' 'I' 'L' 'F' 'D').
void add_fbx_value(FbxNode& node, FbxValue value);
// Arrays; the property is returned so callers may fill it themselves.
FbxProperty& add_fbx_double_array(FbxNode& node, std::span<const double> values);  // 'd'
FbxProperty& add_fbx_int_array(FbxNode& node, std::span<const int32_t> values);    // 'i'
// An array of `count` elements streamed from `source` when the document is
// written (an array code: 'b' 'c' 'y' 'i' 'f' 'l' 'd'). The source and what
// it reads must outlive the writing.
FbxProperty& add_fbx_streamed_array(FbxNode& node, char type_code, uint64_t count, FbxArraySource source);
// The values of a property: those it holds, or for a streamed array those its
// source produces, each tagged by the code's element type.
std::vector<FbxValue> fbx_property_values(const FbxProperty& property);

// Draws the next object id of the node's document (the value before the
// increment) and appends it as an 'L' property; returns the id.
int64_t add_fbx_object(FbxNode& node);
// Draws `count` consecutive object ids of the node's document for the records
// of a run; returns the first.
int64_t draw_fbx_object_ids(FbxNode& node, uint64_t count);
// The id of an object: the Long value of its first property, else 0.
int64_t fbx_object_id(const FbxNode& node);

// Appends "C" with "OO", child, parent to the "Connections" node.
void add_fbx_connection(FbxNode& connections, FbxValue child, FbxValue parent);
// The same "C" record on its own, as a run of connections makes it.
FbxNode make_fbx_connection(FbxValue child, FbxValue parent);

// A "P" row under a "Properties70" node: name, type, label, flags as text;
// the caller appends the value(s) to the returned row.
FbxNode& add_fbx_property_row(FbxNode& properties70, std::string_view name, std::string_view type,
                              std::string_view label, std::string_view flags);

// ---- Fixed sections ---------------------------------------------------------

// A new document holding every fixed section of our files, with empty
// "Objects" and "Connections"; its "RootNode" draws id 0.
FbxDocument build_fbx_document();
// The id of "Documents" → "Document" → "RootNode".
int64_t fbx_root_node_id(const FbxDocument& document);

// ---- Writing ----------------------------------------------------------------

// Bytes a property takes in the file, its code byte included.
uint64_t fbx_property_size(const FbxProperty& property);
// Bytes of a node's record, children included (a null node: 13).
uint64_t fbx_node_size(const FbxNode& node);
// Inserts the null child records the binary form needs.
void add_null_records(FbxNode& node);
// Size of the whole file: header, records, the closing null record, footer.
// Counts the null records only once add_null_records has run.
uint64_t fbx_document_size(const FbxDocument& document);

// Writes one record and its children at the writer's current position.
void write_fbx_node(const FbxNode& node, BufferedWriter& writer);

// Writes the document to `path` (created or replaced). The file is written
// under a temporary name and renamed when complete, so a failure leaves no
// partial file. A document larger than `size_limit` (never above
// kFbxMaxFileSize) is refused with std::errc::file_too_large before any file
// is created. The document's null records are added here; write it once.
Result<void, std::error_code> write_fbx_document(FbxDocument& document, const std::filesystem::path& path,
                                                 uint64_t size_limit = kFbxMaxFileSize);

}  // namespace kelvor

/*
 * Checks build_fbx_document, which makes the fixed top-level sections of a new document. It tests
 * their record order, the section indices, object ids and sizes, and the written file as printed
 * by an independent Python dump script. dump_text runs that script in text mode through the shell
 * and returns its output, failing the test when the script exits nonzero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvor/fbx/fbx_document.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using test::TempDir;

std::string dump_text(const std::filesystem::path& file) {
    std::string script = (test::source_dir() / "kelvor-fbx" / "tests" / "fbx_dump.py").string();
    std::string out;
    // Both paths are wrapped in single quotes for the shell, so a path containing spaces reaches
    // the script as one argument.
    int status = test::run_command(test::python() + " '" + script + "' --text '" + file.string() + "'", &out);
    EXPECT_EQ(status, 0) << "the oracle rejected " << file;
    return out;
}

TEST(FbxSections, NewDocumentHoldsTheFixedSectionsInOrder) {
    FbxDocument document = build_fbx_document();
    std::vector<std::string> names;
    for (const FbxNode& node : document.nodes) names.push_back(node.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FBXHeaderExtension", "CreationTimeStamp", "FileId", "CreationTime",
                                               "Creator", "GlobalSettings", "Documents", "References", "Definitions",
                                               "Objects", "Connections", "Takes"}));
    EXPECT_EQ(document.documents_index, 6u);
    EXPECT_EQ(document.objects_index, 9u);
    EXPECT_EQ(document.connections_index, 10u);
    EXPECT_EQ(document.takes_index, 11u);
    // The root's id is 0, so objects appended to a built document start at 1, unlike the 0 of an
    // FbxDocument built from nothing.
    EXPECT_EQ(fbx_root_node_id(document), 0);

    // The first object a model writer appends gets id 1.
    EXPECT_EQ(add_fbx_object(add_fbx_child(document.objects(), "Model")), 1);

    // Each of these holds one property and no children, so none has a null record. FileId is 13 +
    // 6 name + 21 (type, u32 length, 16 raw bytes) = 40; CreationTime is 13 + 12 + 28 (a
    // 23-character string) = 53; Creator is 13 + 7 + 26 = 46.
    EXPECT_EQ(fbx_node_size(document.nodes[2]), 40u);  // FileId
    EXPECT_EQ(fbx_node_size(document.nodes[3]), 53u);  // CreationTime
    EXPECT_EQ(fbx_node_size(document.nodes[4]), 46u);  // Creator
}

TEST(FbxSections, EmptyDocumentReadsBackAsTheFixedTree) {
    FbxDocument document = build_fbx_document();
    TempDir dir;
    auto path = dir.path() / "empty.fbx";
    ASSERT_TRUE(write_fbx_document(document, path).ok());
    // The file on disk, header and footer included, has exactly the size fbx_document_size counts.
    EXPECT_EQ(std::filesystem::file_size(path), fbx_document_size(document));

    // Null records are not printed; a record whose only child is a null
    // record ("References", "Objects", "Connections") prints without children.
    EXPECT_EQ(dump_text(path), R"(FBXHeaderExtension
  FBXHeaderVersion I:1003
  FBXVersion I:7400
  EncryptionType I:0
CreationTimeStamp
  Version I:1000
  Year I:2019
  Month I:4
  Day I:26
  Hour I:10
  Minute I:39
  Second I:36
  Millisecond I:240
FileId R:"(\u00b3*\u00eb\u00b6$\u00cc\u00c2\u00bf\u00c8\u00b0*\u00a9+\u00fc\u00f1"
CreationTime S:"1970-01-01 10:00:00:000"
Creator S:"Exported by KelvorLib"
GlobalSettings
  Version I:1000
  Properties70
    P S:"UpAxis" S:"int" S:"Integer" S:"" I:1
    P S:"FrontAxis" S:"int" S:"Integer" S:"" I:2
Documents
  Count I:1
  Document L:318825901 S:"Scene" S:"Scene"
    RootNode L:0
References
Definitions
  Version I:100
  Count I:8
  ObjectType S:"GlobalSettings"
    Count I:1
  ObjectType S:"NodeAttribute"
    Count I:1
  ObjectType S:"Geometry"
    Count I:1
    PropertyTemplate S:"FbxMesh"
  ObjectType S:"Model"
    Count I:1
    PropertyTemplate S:"FbxNode"
  ObjectType S:"Pose"
    Count I:1
  ObjectType S:"Deformer"
    Count I:1
  ObjectType S:"Material"
    Count I:1
    PropertyTemplate S:"FbxSurfacePhong"
  ObjectType S:"Texture"
    Count I:1
    PropertyTemplate S:"FbxFileTexture"
Objects
Connections
Takes
  Current S:""
)");
}

}  // namespace
}  // namespace kelvor

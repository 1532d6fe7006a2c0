// The declaration parser, the key-to-usage rules, region keys and virtual
// layer tables.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "decoders/material/material_declaration.hpp"

namespace evil_within {
namespace {

using Usage = kelvor::MaterialTextureUsage;
using Textures = std::vector<DeclaredTexture>;

// One parse expectation; the defaults stand for virtual mapping off, a zero rectangle and no
// virtual material, so each case states only what it changes.
struct ParseCase {
    const char* label;
    std::string text;
    Textures textures;
    bool use_virtual = false;
    VirtualMapping mapping{};
    std::optional<std::string> virtual_material{};
};

TEST(MaterialDeclaration, LinesKeysAndUsageRules) {
    // Rules shown here: editormap and transmap are Diffuse only before an albedo-class key
    // (diffusemap counts); keys with other capitals or no value are skipped; usevirtualmapping 0.5
    // reads as off, and text that is not a number keeps the earlier value; virtualmapping needs
    // four parts, an unreadable part reads 0 and a fifth is ignored; virtualmaterial loses its
    // quotes and backslashes become '/'.
    const std::vector<ParseCase> cases = {
        {"editor map alone is diffuse", "editormap tex/a", {{"tex/a", Usage::Diffuse}}},
        {"transmap before albedo is diffuse", "transmap t\nnormalmap n", {{"t", Usage::Diffuse}, {"n", Usage::Normal}}},
        {"albedo then editor map", "albedomap a\neditormap b\ntransmap c",
         {{"a", Usage::Albedo}, {"b", Usage::Unknown}, {"c", Usage::Unknown}}},
        {"editor map then albedo", "editormap b\ndiffusemap a", {{"b", Usage::Diffuse}, {"a", Usage::Albedo}}},
        {"quotes removed", "diffusemap \"tex/a\"\nbumpmap tex/\"b\"", {{"tex/a", Usage::Albedo}, {"tex/b", Usage::Normal}}},
        {"capitals and bare keys ignored", "DiffuseMap a\nALBEDOMAP b\ndiffusemap\n  bumpmap  \n", {}},
        {"every row of the table",
         "nv_albedomap 1\nspecularmap 2\ndecalspecularmap 3\nsparebumpmap 4\npowermapfullres 5\nnv_metallicmap 6\n"
         "ssssscattermask 7\nsparespecularmap2 8\nmaterialmap 9",
         {{"1", Usage::Albedo}, {"2", Usage::Specular}, {"3", Usage::Specular}, {"4", Usage::Normal},
          {"5", Usage::Roughness}, {"6", Usage::Metalness}, {"7", Usage::Unknown}, {"8", Usage::Unknown},
          {"9", Usage::Unknown}}},
        {"repeated key repeats", "bumpmap n\nbumpmap n", {{"n", Usage::Normal}, {"n", Usage::Normal}}},
        {"CRLF and tabs", "{\r\n\talbedomap\ta b \r\n\tbumpmap n\r\n}\r\n", {{"a b", Usage::Albedo}, {"n", Usage::Normal}}},
        {"Unicode white space", "\xE3\x80\x80" "albedomap\xE2\x80\x83" "a\xC2\xA0\n", {{"a", Usage::Albedo}}},
        {"usevirtualmapping 0.5 is off", "usevirtualmapping 0.5", {}, false},
        {"usevirtualmapping 1 is on", "usevirtualmapping 1", {}, true},
        {"text keeps it on", "usevirtualmapping 1\nusevirtualmapping yes\nusevirtualmapping 1x", {}, true},
        {"last number wins", "usevirtualmapping 2\nusevirtualmapping 0", {}, false},
        {"virtualmapping in braces", "virtualmapping {0.25, 0.25, 0.5, 0.5}", {}, false, {0.25f, 0.25f, 0.5f, 0.5f}},
        {"three parts keep the rectangle", "virtualmapping {0.25, 0.25, 0.5, 0.5}\nvirtualmapping 1,1,1", {}, false,
         {0.25f, 0.25f, 0.5f, 0.5f}},
        {"unreadable parts read as 0", "virtualmapping {x, 0.5, , 1e-1, 7}", {}, false, {0.0f, 0.5f, 0.0f, 0.1f}},
        {"virtual material", "virtualmaterial \"tex\\vt\\rock\"", {}, false, {}, "tex/vt/rock"},
    };
    for (const ParseCase& c : cases) {
        // The label names the failing case, since all cases share one loop.
        SCOPED_TRACE(c.label);
        auto parsed = parse_material_declaration(c.text);
        // ASSERT ends the whole test at the first case that does not parse, since every case here
        // is valid text.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->textures, c.textures);
        EXPECT_EQ(parsed->use_virtual_mapping, c.use_virtual);
        EXPECT_EQ(parsed->mapping, c.mapping);
        EXPECT_EQ(parsed->virtual_material, c.virtual_material);
    }
}

TEST(MaterialDeclaration, InvalidUtf8FailsAsInvalidData) {
    // A lone 0xFF byte, a lead byte followed by a non-continuation byte, and an encoded UTF-16
    // surrogate; the second sits on an unknown key's line, showing that even skipped lines are
    // checked.
    for (const char* text : {"albedomap \xFF", "unknownkey \xC3\x28\nalbedomap a", "\xED\xA0\x80 x"}) {
        auto parsed = parse_material_declaration(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().is_io(IoErrorKind::InvalidData));
    }
}

TEST(MaterialDeclaration, NumbersIgnoreTheCLocale) {
    // A locale whose decimal separator is a comma must not change what reads.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // Either comma-decimal locale will do; when neither is installed, the checks still run under
    // the saved locale and a note is logged.
    const bool switched = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
    auto parsed = parse_material_declaration("usevirtualmapping 1.5\nvirtualmapping 0.5,0.25,0.125,0");
    // 1.0f prints as "1" and 0.0625 prints exactly, the shortest forms to_chars gives.
    const std::string key = virtual_region_key({0.5f, 1.0f, 0.0625f, 0.0f}, 42);
    std::setlocale(LC_ALL, saved.c_str());
    if (!switched) GTEST_LOG_(INFO) << "no comma locale installed; checked under the C locale";
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->use_virtual_mapping);
    EXPECT_EQ(parsed->mapping, (VirtualMapping{0.5f, 0.25f, 0.125f, 0.0f}));
    EXPECT_EQ(key, "0.5,1,0.0625,0,42");
}

TEST(MaterialDeclaration, RegionKeysReadBack) {
    // 0.1 and 1/3 have no short exact decimal, so this checks that the printed forms read back to
    // the same floats.
    const VirtualMapping m{0.1f, 1.0f / 3.0f, 0.5f, 0.0625f};
    // The largest uint64 checks that the id is neither truncated nor read as signed.
    const auto key = parse_region_key(virtual_region_key(m, 18446744073709551615ull));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->mapping, m);
    EXPECT_EQ(key->material_id, 18446744073709551615ull);
    // Rejected in turn: only four parts, a non-number, a negative id, an empty id, all parts
    // empty, and an id above the uint64 range.
    for (const char* bad : {"1,1,1,1", "1,1,1,x,5", "1,1,1,1,-5", "1,1,1,1,", ",,,,", "1,1,1,1,99999999999999999999"})
        EXPECT_FALSE(parse_region_key(bad)) << bad;
}

TEST(MaterialDeclaration, VirtualLayerTables) {
    // Usage from the layer name's last two characters.
    EXPECT_EQ(virtual_layer_usage("rock_vmtr_c"), Usage::Albedo);
    EXPECT_EQ(virtual_layer_usage("rock_vmtr_s"), Usage::Specular);
    EXPECT_EQ(virtual_layer_usage("rock_vmtr_m"), Usage::Metalness);
    EXPECT_EQ(virtual_layer_usage("rock_vmtr_x"), Usage::Unknown);
    // The preview's layer per usage and flavour.
    struct Row {
        Usage usage;
        size_t ptr, tango;
    };
    // Usages with no layer in a flavour read layer 3: Diffuse in both flavours, Specular in ptr
    // and Metalness in tango.
    for (Row r : {Row{Usage::Albedo, 0, 0}, Row{Usage::Diffuse, 3, 3}, Row{Usage::Specular, 3, 2},
                  Row{Usage::Normal, 1, 1}, Row{Usage::Roughness, 2, 3}, Row{Usage::Metalness, 3, 3}}) {
        EXPECT_EQ(virtual_layer_for_usage(r.usage, true), r.ptr) << static_cast<int>(r.usage);
        EXPECT_EQ(virtual_layer_for_usage(r.usage, false), r.tango) << static_cast<int>(r.usage);
    }
    // Written layer k carries the suffix of layer k.
    EXPECT_EQ(virtual_layers(true)[2].suffix, "_vmtr_r");
    EXPECT_EQ(virtual_layers(false)[2].suffix, "_vmtr_s");
    EXPECT_EQ(virtual_layers(false)[3].usage, Usage::Roughness);
    // Only the text from the last dot of the last part is dropped, so dots in folder names and
    // earlier dots in the name stay.
    EXPECT_EQ(resource_file_stem("generated/decls/material/a.b/rock.v2.material"), "rock.v2");
    // A leading dot starts no extension, and a backslash separates parts like '/'.
    EXPECT_EQ(resource_file_stem("dir\\.hidden"), ".hidden");
}

}  // namespace
}  // namespace evil_within

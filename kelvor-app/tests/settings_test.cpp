/*
 * Checks the settings reader, writer and file functions against one exact default line.
 * serialize_settings must write kDefaultLine byte for byte, and parse_settings either accepts a
 * whole text or returns no value. Most texts are built by editing that line in one place with
 * with_member, so each case differs from the defaults in exactly one way. The file functions fall
 * back to the whole defaults on any unreadable, damaged, oversized or odd file. A save writes the
 * file whole through any symbolic links and keeps its permission bits. Smaller tests cover the
 * load-settings reload rule, flag-to-index conversion and the per-user paths.
 */
#include "kelvor/app/settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

// The exact text written for default_settings(). Member order, spelling and spacing all matter:
// DefaultsWriteTheExactLine compares bytes, and with_member finds members by exact substring.
constexpr std::string_view kDefaultLine =
    R"({"version":1,"load_settings":31,"model_settings":32,"model_material_processing":"InModelFolder",)"
    R"("anim_settings":2,"audio_settings":1,"image_file_type":"Png","image_normal_map_processing":"OpenGl",)"
    R"("output_directory":null,"preview_controls":"Maya","preview_overlay":true,"auto_scale":true,)"
    R"("far_clip":10000,"preview_window":false,"custom_scale":null,"last_files":null,"volume":30,)"
    R"("anim_bake":false})";

// The default line with one member's text replaced (or removed with "";
// name the member with its comma then).
std::string with_member(std::string_view member, std::string_view replacement) {
    std::string text(kDefaultLine);
    // Only the first occurrence is replaced, so "{" always means the object's opening brace. For
    // example, with_member("{", R"({"extra":[1,2,3],)") puts a new key before "version".
    const size_t at = text.find(member);
    // A missing member fails the test here but does not stop it, so a typo in a case shows up with
    // the member's text.
    EXPECT_NE(at, std::string::npos) << member;
    text.replace(at, member.size(), replacement);
    return text;
}

TEST(Settings, DefaultsWriteTheExactLine) {
    EXPECT_EQ(serialize_settings(default_settings()), kDefaultLine);
    // Reading the default line back must give the defaults, so writer and reader agree on every
    // member.
    auto parsed = parse_settings(kDefaultLine);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, default_settings());
}

TEST(Settings, EveryFieldRoundTrips) {
    // Every field differs from its default, so a round trip that lost or mixed up any one field
    // fails the equality at the end.
    Settings s;
    s.version = 7;
    s.load_settings = 0xFFFFFFFF;
    s.model_settings = 0xE1;
    s.model_material_processing = ModelMaterialProcessing::InMaterialFolder;
    s.anim_settings = 0;
    s.audio_settings = 5;
    s.image_file_type = ImageFileType::Tiff;
    s.image_normal_map_processing = ImageNormalMapProcessing::DirectX;
    s.output_directory = "C:\\out \"x\"\t\x01/é";
    s.preview_controls = PreviewControls::Blender;
    s.preview_overlay = false;
    s.auto_scale = false;
    s.far_clip = 0;
    s.preview_window = true;
    s.custom_scale = 0.1f;
    s.last_files = std::vector<std::string>{"a.ptr", "b\n.tangoresource"};
    s.volume = 50;
    s.anim_bake = true;
    const std::string text = serialize_settings(s);
    EXPECT_NE(text.find(R"("output_directory":"C:\\out \"x\"\t\u0001/é")"), std::string::npos) << text;
    // 0.1f is written as the double value of that float, 0.10000000149011612, which reads back to
    // the same float.
    EXPECT_NE(text.find(R"("custom_scale":0.10000000149011612)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("last_files":["a.ptr","b\n.tangoresource"])"), std::string::npos) << text;
    auto back = parse_settings(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

TEST(Settings, NumberFormsOfTheCustomScale) {
    // Integers, negatives, decimals and exponents are all accepted, and null gives no custom
    // scale.
    const std::pair<std::string_view, std::optional<float>> cases[] = {
        {"3", 3.0f}, {"-2", -2.0f}, {"2.5", 2.5f}, {"1e2", 100.0f}, {"0.1", 0.1f}, {"null", std::nullopt}};
    for (auto [json_value, expected] : cases) {
        auto parsed = parse_settings(with_member(R"("custom_scale":null)", "\"custom_scale\":" + std::string(json_value)));
        ASSERT_TRUE(parsed) << json_value;
        EXPECT_EQ(parsed->custom_scale, expected) << json_value;
    }
    Settings s;
    s.custom_scale = 3.0f;
    // A whole number is written with ".0" in the file, unlike custom_scale_text below, which gives
    // "2" for 2.0f.
    EXPECT_NE(serialize_settings(s).find(R"("custom_scale":3.0,)"), std::string::npos);
    s.custom_scale = std::numeric_limits<float>::infinity();
    // Infinity has no JSON form, so it is written as null and reads back as no custom scale.
    EXPECT_NE(serialize_settings(s).find(R"("custom_scale":null,)"), std::string::npos);

    EXPECT_EQ(custom_scale_text(2.0f), "2");
    EXPECT_EQ(custom_scale_text(0.1f), "0.1");
    EXPECT_EQ(custom_scale_text(std::nullopt), std::nullopt);
}

TEST(Settings, AcceptAndRejectTable) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The table shows what parse_settings accepts. A required member must be present with the
    // right type. far_clip must be a whole number from 0 to 4294967295. Enum names match
    // case-sensitively. A repeated key fails if any of its values is bad. Unknown values are
    // skipped without reading keys inside them. A byte-order mark is rejected, while 1e-50
    // underflows and is accepted.
    const Case cases[] = {
        {"empty object", "{}", false},
        {"missing volume", with_member(R"("volume":30,)", ""), false},
        {"no output folder", with_member(R"("output_directory":null,)", ""), true},
        {"extra key with an array", with_member("{", R"({"extra":[1,2,3],)"), true},
        {"extra key with an object", with_member("{", R"({"Version":{"a":[{}]},)"), true},
        {"far_clip -1", with_member(R"("far_clip":10000)", R"("far_clip":-1)"), false},
        {"far_clip 1.5", with_member(R"("far_clip":10000)", R"("far_clip":1.5)"), false},
        {"far_clip 2^32", with_member(R"("far_clip":10000)", R"("far_clip":4294967296)"), false},
        {"far_clip 2^32-1", with_member(R"("far_clip":10000)", R"("far_clip":4294967295)"), true},
        {"far_clip as text", with_member(R"("far_clip":10000)", R"("far_clip":"1")"), false},
        {"overlay 1", with_member(R"("preview_overlay":true)", R"("preview_overlay":1)"), false},
        {"lower-case enum", with_member(R"("image_file_type":"Png")", R"("image_file_type":"png")"), false},
        {"unknown enum", with_member(R"("preview_controls":"Maya")", R"("preview_controls":"Max")"), false},
        {"output folder number", with_member(R"("output_directory":null)", R"("output_directory":5)"), false},
        {"last files with a number", with_member(R"("last_files":null)", R"("last_files":["a",1])"), false},
        {"last files text", with_member(R"("last_files":null)", R"("last_files":"a")"), false},
        {"scale as text", with_member(R"("custom_scale":null)", R"("custom_scale":"2")"), false},
        {"scale beyond float", with_member(R"("custom_scale":null)", R"("custom_scale":1e39)"), false},
        {"text after the object", std::string(kDefaultLine) + " x", false},
        {"white space around", "\n\t " + std::string(kDefaultLine) + " \r\n", true},
        {"array at the top", "[" + std::string(kDefaultLine) + "]", false},
        {"truncated", std::string(kDefaultLine.substr(0, 40)), false},
        {"invalid UTF-8", with_member(R"("output_directory":null)", "\"output_directory\":\"\xff\""), false},
        {"extra value nested past the limit", with_member("{", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ","), false},
        {"unclosed nesting", with_member("{", "{\"x\":" + std::string(100000, '[') + ","), false},
        {"duplicate key with a bad first value", with_member(R"("volume":30)", R"("volume":"loud","volume":12)"), false},
        {"duplicate key with a bad last value", with_member(R"("volume":30)", R"("volume":12,"volume":-1)"), false},
        {"duplicate list with a bad first value",
         with_member(R"("last_files":null)", R"("last_files":["a",1],"last_files":null)"), false},
        {"duplicate optional with a bad first value",
         with_member(R"("custom_scale":null)", R"("custom_scale":"x","custom_scale":2)"), false},
        {"recognised names inside a skipped value",
         with_member("{", R"({"extra":{"volume":"loud","last_files":[1,{"a":2}]},)"), true},
        {"nested list in the last files", with_member(R"("last_files":null)", R"("last_files":[["a"]])"), false},
        {"object as a required value", with_member(R"("volume":30)", R"("volume":{})"), false},
        {"byte-order mark before the object", "\xEF\xBB\xBF" + std::string(kDefaultLine), false},
        {"byte-order mark after white space", " \xEF\xBB\xBF" + std::string(kDefaultLine), false},
        {"scale below float", with_member(R"("custom_scale":null)", R"("custom_scale":1e-50)"), true},
        {"number at the top", "1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text).has_value(), c.accepted) << c.what << ": " << c.text;

    // When every repeated value is valid, the last one wins; for lists it replaces the earlier
    // list rather than adding to it.
    auto dup = parse_settings(with_member(R"("volume":30)", R"("volume":5,"volume":12)"));
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->volume, 12u);
    auto lists = parse_settings(with_member(R"("last_files":null)", R"("last_files":["a"],"last_files":["b","c"])"));
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->last_files, (std::vector<std::string>{"b", "c"}));
}

TEST(Settings, OptionalKeysMayBeAbsent) {
    std::string text(kDefaultLine);
    // Each member is erased with its leading comma, so the object stays valid; absent and null
    // must read as the same defaults.
    for (auto member : {R"(,"output_directory":null)", R"(,"custom_scale":null)", R"(,"last_files":null)"})
        text.erase(text.find(member), std::string_view(member).size());
    auto parsed = parse_settings(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, default_settings());
}

TEST(Settings, ReloadRule) {
    struct Case {
        uint32_t from, to;
        bool reload;
    };
    // As these cases show, a change in bits 0 to 4 or bit 6 needs a reload. Bit 5 alone counts
    // only while bit 6 is clear: 0x1F to 0x3F reloads, while 0x5F to 0x7F does not. Bit 8 is
    // ignored (0x1F to 0x11F).
    const Case cases[] = {
        {0x1F, 0x1F, false}, {0x1F, 0x1E, true},  {0x1F, 0x3F, true},  {0x5F, 0x7F, false},
        {0x7F, 0x5F, false}, {0x1F, 0x5F, true},  {0x3F, 0x5F, true},  {0x3F, 0x1F, true},
        {0x1F, 0x11F, false}, {0x0, 0x40, true},
    };
    for (auto c : cases) EXPECT_EQ(load_settings_need_reload(c.from, c.to), c.reload) << std::hex << c.from << "->" << c.to;
}

TEST(Settings, FlagsToIndices) {
    // Bit 4 gives no index and higher bits shift down by one. So 0x20 (bit 5) gives index 4, 0xFF
    // gives 0 to 6, and in 0xFFFFFF81 only bits 0 and 7 count, giving 0 and 6.
    EXPECT_EQ(flags_to_indices(0x20), (std::vector<uint8_t>{4}));
    EXPECT_EQ(flags_to_indices(0xFF), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(flags_to_indices(0x10), (std::vector<uint8_t>{}));
    EXPECT_EQ(flags_to_indices(0xFFFFFF81), (std::vector<uint8_t>{0, 6}));
}

TEST(Settings, FileIsWrittenWholeAndReadBack) {
    test::TempDir dir;
    const auto folder = dir.path() / "Brennic" / "Velmoor" / "config";
    // The program name is lower-cased and given ".dat": "Zelka" becomes zelka.dat.
    EXPECT_EQ(settings_file_path(folder, "Zelka"), folder / "zelka.dat");

    // No file: the defaults; the first save creates the folders.
    EXPECT_EQ(load_settings_file(folder, "Zelka"), default_settings());
    Settings s;
    s.volume = 12;
    settings_set_last_files(s, std::vector<std::filesystem::path>{"/games/a.ptr", "/games/b\xff.ptr"});
    // The byte 0xFF is not valid UTF-8, so it becomes the replacement character U+FFFD (EF BF BD)
    // in the stored text.
    EXPECT_EQ(s.last_files, (std::vector<std::string>{"/games/a.ptr", "/games/b\xEF\xBF\xBD.ptr"}));
    // The folder chain does not exist yet; the save must create it.
    ASSERT_TRUE(save_settings_file(folder, "Zelka", s));
    EXPECT_EQ(test::read_file(folder / "zelka.dat"), serialize_settings(s));
    EXPECT_EQ(load_settings_file(folder, "Zelka"), s);
    // Nothing but the file is left in the folder (the temporary was renamed).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    // A damaged file gives the defaults as a whole.
    dir.write("Brennic/Velmoor/config/zelka.dat", with_member(R"("volume":30,)", ""));
    // With the required volume removed, the whole file is rejected: the result is the defaults,
    // not a mix of file and default values.
    EXPECT_EQ(load_settings_file(folder, "Zelka"), default_settings());

    settings_set_last_files(s, std::nullopt);
    EXPECT_EQ(s.last_files, std::nullopt);
}

TEST(Settings, LongestLegalFileNameIsWritten) {
    test::TempDir dir;
    const std::string file = test::longest_file_name(".dat");
    // Drops the four characters of ".dat", so the save must produce the name
    // test::longest_file_name returned.
    const std::string program = file.substr(0, file.size() - 4);
    Settings s;
    s.volume = 7;
    ASSERT_TRUE(save_settings_file(dir.path(), program, s));
    EXPECT_EQ(test::read_file(dir.path() / file), serialize_settings(s));
}

// A save goes through symbolic links to the file they name and keeps that
// file's permission bits; a file without its owner's write bit is left as it
// is (root included) and the save reports the failure.
TEST(Settings, SaveKeepsLinksAndPermissions) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Each entry is the path the previous link points at; the last names the real file.
        std::vector<std::string> links;  // zelka.dat -> links[0] -> ... -> the file
        std::optional<fs::perms> mode;   // the file's mode before the save; none: no file
        bool saved;
    };
    const fs::perms rw_r_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms r_r_r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const Case cases[] = {
        {"plain 0644", {}, rw_r_r, true},
        {"private 0600", {}, rw, true},
        {"read-only 0444", {}, r_r_r, false},
        {"relative link", {"dotfiles/zelka.dat"}, rw_r_r, true},
        {"chain of links to a private file", {"@abs/one.dat", "two.dat"}, rw, true},
        {"link to a read-only file", {"dotfiles/zelka.dat"}, fs::perms::owner_read, false},
        {"link to no file yet", {"dotfiles/zelka.dat"}, std::nullopt, true},
        {"loop of links", {"a.dat", "zelka.dat"}, std::nullopt, false},
    };
    const std::string old_text = "old";
    Settings s;
    s.volume = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path folder = dir.path() / "config";
        fs::create_directories(folder / "dotfiles");
        // Each link names the next path; "@abs/" makes the link absolute.
        fs::path at = folder / "zelka.dat";
        // A relative link holds just the next name and resolves against the link's own folder.
        // "@abs/" (five characters) is stripped and the link gets the full path instead. at
        // follows the chain to its end.
        for (const std::string& link : c.links) {
            const bool absolute = link.rfind("@abs/", 0) == 0;
            const std::string name = absolute ? link.substr(5) : link;
            fs::create_symlink(absolute ? folder / name : fs::path(name), at);
            at = folder / name;
        }
        // For {"a.dat", "zelka.dat"}, zelka.dat points to a.dat and a.dat back to zelka.dat, so at
        // ends where it started.
        const bool loop = !c.links.empty() && at == folder / "zelka.dat";
        if (c.mode) {
            // The file is written first and its mode set afterwards, so the read-only modes hold
            // even though writing needs the write bit.
            dir.write(fs::relative(at, dir.path()).string(), old_text);
            fs::permissions(at, *c.mode);
        }
        const auto entries = [&] {
            // Counts every entry under the folder, including the dotfiles folder and the links
            // themselves, so any temporary left behind changes the count.
            return std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator());
        };
        const auto before = entries();

        EXPECT_EQ(save_settings_file(folder, "Zelka", s), c.saved);

        // The links are still links.
        fs::path link = folder / "zelka.dat";
        for (const std::string& next : c.links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            link = folder / (next.rfind("@abs/", 0) == 0 ? next.substr(5) : next);
        }
        if (loop) {
            // A loop of links must neither be saved nor leave any new entry.
            EXPECT_EQ(entries(), before);
            continue;
        }
        // Only a save where no file existed may add one entry; otherwise the count must be
        // unchanged.
        EXPECT_EQ(entries(), before + (c.mode ? 0 : 1));  // no temporary left behind
        if (c.saved) {
            EXPECT_EQ(test::read_file(at), serialize_settings(s));
            EXPECT_EQ(load_settings_file(folder, "Zelka"), s);
        } else {
            // A refused save leaves the old text in the target untouched.
            EXPECT_EQ(test::read_file(at), old_text);
        }
        if (c.mode) {
            // Masking to the permission bits compares only the mode the test set.
            EXPECT_EQ(fs::status(at).permissions() & fs::perms::mask, *c.mode);
        }
    }
}

TEST(Settings, ReaderLimits) {
    // Unknown keys with nested values are skipped up to 64 levels of nesting
    // (the settings object is the first); deeper, or longer than 1 MiB, the
    // file is unreadable and the defaults are used.
    const auto nested = [](size_t levels) {
        // The string in the middle holds "]]", so brackets inside strings must not count as
        // nesting. With the settings object as the first level, nested(63) reaches 64 levels and
        // is accepted, while nested(64) reaches 65 and is rejected.
        return std::string(levels, '[') + "\"]]\"" + std::string(levels, ']');
    };
    EXPECT_TRUE(parse_settings(with_member(R"("volume":30,)", R"("volume":30,"x":)" + nested(63) + ",")));
    EXPECT_FALSE(parse_settings(with_member(R"("volume":30,)", R"("volume":30,"x":)" + nested(64) + ",")));
    // A 1 MiB string value makes the text longer than the 1 MiB limit on its own.
    std::string padded = with_member(R"("volume":30,)", R"("volume":30,"pad":")" + std::string(size_t{1} << 20, 'p') + R"(",)");
    EXPECT_FALSE(parse_settings(padded));

    test::TempDir dir;
    dir.write("zelka.dat", padded);
    EXPECT_EQ(load_settings_file(dir.path(), "Zelka"), default_settings());
    // A FIFO or a folder in place of the file: the defaults at once.
    test::TempDir fifo;
    // Opening a FIFO for reading could wait for a writer; the load must give the defaults instead.
    ASSERT_EQ(::mkfifo((fifo.path() / "zelka.dat").c_str(), 0600), 0);
    EXPECT_EQ(load_settings_file(fifo.path(), "Zelka"), default_settings());
    test::TempDir folder;
    std::filesystem::create_directories(folder.path() / "zelka.dat");
    EXPECT_EQ(load_settings_file(folder.path(), "Zelka"), default_settings());
}

TEST(Settings, PerUserPathsAreKept) {
    // settings_dir returns the same object on every call.
    EXPECT_EQ(&settings_dir(), &settings_dir());
    EXPECT_EQ(default_output_directory().filename(), "exported_files");
}

}  // namespace
}  // namespace kelvor

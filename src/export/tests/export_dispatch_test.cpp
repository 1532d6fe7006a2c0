#include "export/export_dispatch.hpp"

#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <zlib.h>

#include "catalogue/resource_file.hpp"
#include "export/export_routines.hpp"
#include "export/world_export.hpp"
#include "support/game_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using kelvor::test::TempDir;

GameJobContext context_in(const fs::path& folder) {
    GameJobContext context;
    context.settings = kelvor::default_settings();
    context.settings.output_directory = folder.string();
    return context;
}

// An entry whose bytes lie at the start of `file` (a container read as a
// big-endian index's own data).
ResourceEntry entry_in(const fs::path& file, std::string name, uint32_t stored, uint32_t size) {
    ResourceEntry e;
    e.name = std::move(name);
    e.container = std::make_shared<const fs::path>(file);
    e.stored_size = stored;
    e.size = size;
    return e;
}

TEST(ExportDispatch, SkeletonSucceedsWithoutWriting) {
    TempDir out;
    TempDir data;
    const fs::path file = data.write("rig.tangoresource", std::string("x"));
    GameAsset skeleton(SkeletonAsset{entry_in(file, "rigs/a.bmn", 1, 1), {}});
    EXPECT_TRUE(export_one_asset(skeleton, context_in(out.path())));
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(ExportDispatch, RawFilesAreWrittenInflatedUnderTheirSafeName) {
    TempDir out;
    TempDir data;
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 / 13);
    const auto packed = kelvor::test::game::zlib_compress(bytes);
    const fs::path file = data.write("p.tangoresource", packed);
    const auto stored = static_cast<uint32_t>(packed.size());
    const auto size = static_cast<uint32_t>(bytes.size());
    const GameJobContext context = context_in(out.path());

    GameAsset raw(RawFileAsset{entry_in(file, "a/b/c.xyz", stored, size), "decl", {}});
    ASSERT_TRUE(export_one_asset(raw, context));
    EXPECT_EQ(kelvor::test::read_file(out.path() / "raw_files/a/b/c.xyz"),
              std::string(bytes.begin(), bytes.end()));

    // A name that climbs out or names a device stays inside raw_files.
    GameAsset climbing(RawFileAsset{entry_in(file, "../../x/CON.txt", stored, size), "decl", {}});
    ASSERT_TRUE(export_one_asset(climbing, context));
    EXPECT_TRUE(fs::is_regular_file(out.path() / "raw_files/__/__/x/_CON.txt"));

    // An entry that cannot be read: false, nothing written; the folder may exist.
    GameAsset cut(RawFileAsset{entry_in(file, "cut/d.bin", stored + 10, size), "decl", {}});
    EXPECT_FALSE(export_one_asset(cut, context));
    EXPECT_FALSE(fs::exists(out.path() / "raw_files/cut/d.bin"));
    // A name that gives no file.
    GameAsset unnamed(RawFileAsset{entry_in(file, "/", stored, size), "decl", {}});
    EXPECT_FALSE(export_one_asset(unnamed, context));
}

// Bytes that do not repeat within a MiB, so pieces of the stream differ.
std::vector<uint8_t> varied_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<uint8_t>((x >> 24) & 0x0F);  // compressible, not constant
    }
    return out;
}

// A zlib stream of stored (not compressed) blocks exactly `stream_size`
// bytes long: its data ends `stream_size` - 4 bytes in, before the trailer.
std::vector<uint8_t> stored_stream_of_size(size_t stream_size) {
    std::vector<uint8_t> plain = varied_bytes(stream_size, 3);
    for (int tries = 0; tries < 8; ++tries) {
        uLongf length = compressBound(static_cast<uLong>(plain.size()));
        std::vector<uint8_t> stream(length);
        EXPECT_EQ(compress2(stream.data(), &length, plain.data(), static_cast<uLong>(plain.size()), 0), Z_OK);
        stream.resize(length);
        if (stream.size() == stream_size) return stream;
        plain.resize(plain.size() + stream_size - stream.size());
    }
    ADD_FAILURE() << "no stream of " << stream_size << " bytes";
    return {};
}

// The bytes a zlib stream inflates to.
std::vector<uint8_t> inflated(const std::vector<uint8_t>& stream) {
    auto out = inflate_entry(stream, UINT32_MAX, InflateTo::StreamEnd);
    EXPECT_TRUE(out);
    return out ? *out : std::vector<uint8_t>{};
}

std::vector<uint8_t> with_flipped(std::vector<uint8_t> bytes, size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
}

TEST(ExportDispatch, RawExportWritesWhatTheEntryReaderGives) {
    // Each entry is exported and read whole; the file holds exactly the bytes
    // the reader gives, or there is no file where the reader fails. Several
    // entries span more than one 1 MiB piece. A damaged stream or Adler-32
    // trailer fails both, wherever it lies: in the middle, in the call that
    // gives the last bytes, in a last stored piece that holds nothing but
    // the trailer, past the entry's size.
    TempDir out;
    TempDir data;
    constexpr size_t kMiB = size_t{1} << 20;
    const auto plain = varied_bytes(3'500'000, 1);
    const auto packed = kelvor::test::game::zlib_compress(plain);
    auto corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    corrupt[corrupt.size() / 2 + 1] ^= 0x5A;
    const auto bad_trailer = with_flipped(packed, packed.size() - 1);
    const auto one_mib = kelvor::test::game::zlib_compress(varied_bytes(kMiB, 2));
    const auto one_mib_bad_trailer = with_flipped(one_mib, one_mib.size() - 2);
    // 1 MiB of stream before a trailer that is read as a piece of its own.
    const auto trailer_apart = stored_stream_of_size(kMiB + 4);
    const auto trailer_apart_size = static_cast<uint32_t>(inflated(trailer_apart).size());
    const auto trailer_apart_bad = with_flipped(trailer_apart, trailer_apart.size() - 3);
    const auto packed_size = static_cast<uint32_t>(packed.size());
    const auto plain_size = static_cast<uint32_t>(plain.size());
    const auto size_of = [](const std::vector<uint8_t>& b) { return static_cast<uint32_t>(b.size()); };
    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        uint32_t stored;
        uint32_t size;
        bool good;
    };
    const Case cases[] = {
        {"stored", plain, plain_size, plain_size, true},
        {"packed", packed, packed_size, plain_size, true},
        {"size below the stream", packed, packed_size, 1'234'567, true},
        {"size above the stream", packed, packed_size, plain_size + 5000, true},
        {"stream cut short", packed, packed_size / 3, plain_size, true},
        {"damaged stream", corrupt, packed_size, plain_size, false},
        {"damaged trailer", bad_trailer, packed_size, plain_size, false},
        {"damaged trailer, size below the stream", bad_trailer, packed_size, 1'234'567, false},
        {"1 MiB", one_mib, size_of(one_mib), kMiB, true},
        {"1 MiB, damaged trailer", one_mib_bad_trailer, size_of(one_mib), kMiB, false},
        {"trailer in the last piece", trailer_apart, size_of(trailer_apart), trailer_apart_size, true},
        {"damaged trailer in the last piece", trailer_apart_bad, size_of(trailer_apart), trailer_apart_size, false},
        {"packed, size 0", packed, packed_size, 0, true},
        {"empty", plain, 0, 0, true},
    };
    const GameJobContext context = context_in(out.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = data.write(std::string(c.name) + ".tangoresource", c.file);
        const std::string name = std::string("raw/") + c.name + ".bin";
        const ResourceEntry entry = entry_in(file, name, c.stored, c.size);
        const auto expected = read_resource_entry(entry, false);
        ASSERT_EQ(expected.ok(), c.good);
        const bool exported = export_one_asset(GameAsset(RawFileAsset{entry, "decl", {}}), context);
        const fs::path written = out.path() / "raw_files" / name;
        ASSERT_EQ(exported, expected.ok());
        if (expected) {
            EXPECT_EQ(kelvor::test::read_file(written), std::string(expected->begin(), expected->end()));
        } else {
            EXPECT_FALSE(fs::exists(written));
        }
    }
    EXPECT_FALSE(export_one_asset(GameAsset(RawFileAsset{entry_in(data.path() / "stored.tangoresource", "raw/cut.bin",
                                                                  plain_size, plain_size + 1),
                                                         "decl", {}}),
                                  context));
}

// A zlib stream of `copies` copies of `piece`, made a piece at a time.
std::vector<uint8_t> deflate_copies(const std::vector<uint8_t>& piece, size_t copies) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(1 << 16);
    for (size_t k = 0; k <= copies; ++k) {
        const bool last = k == copies;
        z.next_in = last ? nullptr : const_cast<Bytef*>(piece.data());
        z.avail_in = last ? 0 : static_cast<uInt>(piece.size());
        int status = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

TEST(ExportDispatch, RawExportMemoryDoesNotFollowTheEntrySize) {
    // A packed entry of 320 MiB and a stored one of 160 MiB: held whole, each
    // would raise the process's memory by its size.
    TempDir out;
    TempDir data;
    constexpr size_t kMiB = size_t{1} << 20;
    const auto piece = varied_bytes(kMiB, 7);
    const auto packed = deflate_copies(piece, 320);
    const fs::path packed_file = data.write("packed.tangoresource", packed);
    const fs::path stored_file = data.path() / "stored.tangoresource";
    {
        std::ofstream f(stored_file, std::ios::binary);
        for (int k = 0; k < 160; ++k) f.write(reinterpret_cast<const char*>(piece.data()), kMiB);
    }
    const GameJobContext context = context_in(out.path());
    struct Case {
        fs::path file;
        uint32_t stored;
        uint32_t size;
    };
    const Case cases[] = {
        {packed_file, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(320 * kMiB)},
        {stored_file, static_cast<uint32_t>(160 * kMiB), static_cast<uint32_t>(160 * kMiB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        kelvor::test::game::PeakMemory memory;
        ASSERT_TRUE(export_one_asset(GameAsset(RawFileAsset{entry_in(c.file, "big.bin", c.stored, c.size), "decl", {}}),
                                     context));
        if (memory.measured()) {
            EXPECT_LT(memory.growth(), 48 * kMiB) << "peak memory growth";
        }
        const fs::path written = out.path() / "raw_files/big.bin";
        ASSERT_EQ(fs::file_size(written), c.size);
        // Every MiB of the file is the piece it was made of.
        std::ifstream f(written, std::ios::binary);
        std::vector<uint8_t> back(kMiB);
        for (size_t k = 0; k < c.size / kMiB; ++k) {
            f.read(reinterpret_cast<char*>(back.data()), kMiB);
            ASSERT_EQ(back, piece) << "MiB " << k;
        }
        fs::remove(written);
    }
}

// Each failure text names its failure: a file that cannot be created,
// written or put in place reads "cannot write the file" with the system's
// reason, for the raw export, the file writer of the routines and a world's
// scene (which keeps its reason: a folder in the way is no file too large);
// a folder that cannot be made keeps "cannot create the output folder".
TEST(ExportFailures, EachTextNamesItsFailure) {
    TempDir data;
    const fs::path file = data.write("p.tangoresource", std::string("raw bytes"));
    const std::vector<uint8_t> bytes = {1, 2, 3};
    const auto write_text = [](std::errc e) { return "cannot write the file: " + std::make_error_code(e).message(); };
    const std::string folder_text = "cannot create the output folder: ";
    const auto raw = [&](const fs::path& out, const char* name) {
        auto r = export_raw_file(RawFileAsset{entry_in(file, name, 9, 9), "decl", {}}, context_in(out));
        return r ? std::string("success") : r.error().detail;
    };
    const auto routine = [](const ExportResult& r) { return r ? std::string("success") : r.error().message(); };
    const auto scene = [&](const fs::path& out) {
        return routine(export_world_scene(context_in(out).settings, "generated/maps/town.entitysource", WorldScene{},
                                          WorldSceneOptions{}));
    };
    struct Case {
        const char* name;
        std::function<std::string(const fs::path& out)> run;  // the failure's text
        std::string text;                                     // expected: whole, or the start of a folder's
    } cases[] = {
        {"file: a folder at its path",
         [&](const fs::path& out) {
             fs::create_directories(out / "t" / "x.png");
             return routine(write_export_file(out / "t" / "x.png", bytes));
         },
         write_text(std::errc::is_a_directory)},
        {"file: its folder missing",
         [&](const fs::path& out) { return routine(write_export_file(out / "missing" / "x.png", bytes)); },
         write_text(std::errc::no_such_file_or_directory)},
        {"file: a name too long",
         [&](const fs::path& out) { return routine(write_export_file(out / std::string(256, 'n'), bytes)); },
         write_text(std::errc::filename_too_long)},
        {"raw file: a folder at its path",
         [&](const fs::path& out) {
             fs::create_directories(out / "raw_files" / "a" / "b.bin");
             return raw(out, "a/b.bin");
         },
         write_text(std::errc::is_a_directory)},
        {"world scene: a folder at its path",
         [&](const fs::path& out) {
             fs::create_directories(out / "worlds" / "maps" / "town.cast");
             return scene(out);
         },
         write_text(std::errc::is_a_directory)},
        {"folder: a file in the way",
         [&](const fs::path& out) {
             std::ofstream(out / "blocker") << "x";
             return routine(create_export_folder(out / "blocker" / "images"));
         },
         folder_text},
        {"raw file: a file where its folder goes",
         [&](const fs::path& out) {
             fs::create_directories(out / "raw_files");
             std::ofstream(out / "raw_files" / "c") << "x";
             return raw(out, "c/d.bin");
         },
         folder_text},
        {"world scene: a file where its folder goes",
         [&](const fs::path& out) {
             std::ofstream(out / "worlds") << "x";
             return scene(out);
         },
         folder_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const std::string text = c.run(out.path());
        if (c.text == folder_text) {
            EXPECT_EQ(text.rfind(folder_text, 0), 0u) << text;
        } else {
            EXPECT_EQ(text, c.text);
        }
    }

    // A folder that takes no new file: the file's creation fails. Skipped
    // where the permission bits do not stop this process (the superuser).
    TempDir out;
    const fs::path locked = out.path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(locked.c_str(), W_OK) != 0) {
        EXPECT_EQ(routine(write_export_file(locked / "x.png", bytes)), write_text(std::errc::permission_denied));
    }
    fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace evil_within

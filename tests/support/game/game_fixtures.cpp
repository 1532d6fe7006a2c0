/*
 * Builds the fixture index files and synthetic game trees that the tests read. IndexBuilder
 * collects entries through add, and build serialises them in a fixed order: a string table,
 * resource records with offset fields left open, and entry records, then the stored data with each
 * offset patched in. The Tango flavour writes one big-endian file with the data appended to it,
 * while the Ptr flavour writes a little-endian body, zlib-compressed into the .ptr file, plus a
 * separate .pkr data file. The entry-head helpers make small payloads, and Generator draws from
 * one seeded mt19937, so the same seed and arguments give the same tree.
 */
#include "support/game_fixtures.hpp"

#include <fstream>
#include <map>
#include <random>

#include <zlib.h>

#include "support/byte_writer.hpp"
#include "support/sound_fixtures.hpp"

namespace kelvor::test::game {

namespace fs = std::filesystem;
using Order = ByteWriter::Order;

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& bytes, int level) {
    // compressBound gives the worst-case output size, compress2 overwrites size with the real
    // length, and the resize then trims the buffer to that length.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level);
    out.resize(size);
    return out;
}

// Creates the folders that index and data files are written under, so later writes through put or
// write_streamed find them in place.
GameTree::GameTree() {
    fs::create_directories(ptr_folder());
    fs::create_directories(root() / "virtualtextures");
}

// Wraps one resource in its own entry, and the resource takes the entry's name. The name is copied
// into the entry before it is moved into the resource, so the two steps cannot swap places.
IndexBuilder& IndexBuilder::add(std::string name, std::string type, std::vector<uint8_t> bytes, bool packed) {
    FixtureEntry e;
    e.name = name;
    e.type = std::move(type);
    FixtureResource r;
    r.name = std::move(name);
    r.bytes = std::move(bytes);
    r.packed = packed;
    e.resources.push_back(std::move(r));
    return add(std::move(e));
}

// Entries are serialised in insertion order, and that order fixes string ids, resource indices and
// first_resource values. Returning *this lets add calls be chained.
IndexBuilder& IndexBuilder::add(FixtureEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

namespace {

// Gives each distinct string one dense id in first-seen order, and a repeated string gets back its
// first id. For example, interning "a", "image" and then "a" gives 0, 1, 0.
struct StringTable {
    std::vector<std::string> texts;
    std::map<std::string, uint32_t, std::less<>> ids;
    uint32_t intern(const std::string& s) {
        auto it = ids.find(s);
        if (it != ids.end()) return it->second;
        uint32_t id = static_cast<uint32_t>(texts.size());
        texts.push_back(s);
        ids.emplace(s, id);
        return id;
    }
};

// An explicit stored_bytes override wins over everything else; otherwise an unpacked resource is
// stored as is, and a packed one is zlib-compressed.
std::vector<uint8_t> stored_form(const FixtureResource& r) {
    if (r.stored_bytes) return *r.stored_bytes;
    if (!r.packed) return r.bytes;
    auto z = zlib_compress(r.bytes);
    // Equal sizes would read as a stored entry: a trailing byte after the
    // stream keeps them apart (the inflater ignores it).
    if (z.size() == r.bytes.size()) z.push_back(0);
    return z;
}

}  // namespace

BuiltIndex IndexBuilder::build() const {
    // Tango means one big-endian file with the data inline, and Ptr means a little-endian body
    // that is compressed later, with the data held in a second buffer.
    const bool tango = flavour_ == Flavour::TangoResource;
    const Order order = tango ? Order::Big : Order::Little;

    // Strings are interned per entry as name, type, then resource names, and extra_strings come
    // last, so ids follow that order.
    StringTable strings;
    for (const auto& e : entries_) {
        strings.intern(e.name);
        strings.intern(e.type);
        for (const auto& r : e.resources) strings.intern(r.name);
    }
    for (const auto& s : extra_strings) strings.intern(s);

    ByteWriter w(order);
    size_t table_at_field = 0;
    if (tango) {
        // An override magic goes through u32le, so it is little-endian even in this big-endian
        // flavour.
        if (magic)
            w.u32le(*magic);
        else
            w.u8(0x23).u8(0x94).u8(0xAB).u8(0xCD);
        w.u32(static_cast<uint32_t>(header_records.size()));
        // Each record is two length-prefixed strings whose lengths are always little-endian,
        // followed by one fixed word in the writer's order.
        for (const auto& [a, b] : header_records) {
            w.u32le(static_cast<uint32_t>(a.size())).raw(a);
            w.u32le(static_cast<uint32_t>(b.size())).raw(b);
            w.u32(0xDEADBEEF);
        }
        // The field is patched with the size after the gap, so it points past the 0xEE filler to
        // where the counts begin.
        table_at_field = w.placeholder(4);
        w.fill(gap_before_table, 0xEE);
        w.patch(table_at_field, w.size());
    }
    uint32_t resource_total = 0;
    for (const auto& e : entries_) resource_total += static_cast<uint32_t>(e.resources.size());
    w.u32(resource_total);
    w.u32(static_cast<uint32_t>(entries_.size()));
    w.u32(0);
    w.u32(skip_a);
    w.u32(skip_b);
    // Each skip unit takes 2 bytes in Tango and 4 in Ptr. For example, skip_a 3 and skip_b 1 give
    // 8 filler bytes in Tango and 16 in Ptr.
    w.fill((tango ? 2u : 4u) * (uint64_t{skip_a} + skip_b), 0x5A);
    w.u32(0);
    w.u32(static_cast<uint32_t>(strings.texts.size()));
    for (const auto& s : strings.texts) w.cstr(s);

    struct Pending {
        size_t field;
        std::vector<uint8_t> stored;
        std::optional<uint32_t> offset;
    };
    // Offsets are unknown until the data is laid out, so each record keeps the position of its
    // offset field, its stored bytes and any forced offset.
    std::vector<Pending> pending;
    for (const auto& e : entries_) {
        for (const auto& r : e.resources) {
            auto stored = stored_form(r);
            // Overrides such as name_index, stored_size and size replace only the written value;
            // the stored bytes and interned ids stay the same.
            w.u32(r.name_index.value_or(strings.ids.find(r.name)->second));
            size_t field = w.placeholder(4);
            w.u32(r.stored_size.value_or(static_cast<uint32_t>(stored.size())));
            w.u32(r.size.value_or(static_cast<uint32_t>(r.bytes.size())));
            pending.push_back({field, std::move(stored), r.offset});
        }
    }
    // Counts the real resource totals, so an overridden first_resource or resource_count affects
    // only that entry's record. For example, entries with 2, 1 and 3 resources get first values 0,
    // 2 and 3.
    uint32_t first = 0;
    for (const auto& e : entries_) {
        w.u32(e.name_index.value_or(strings.ids.find(e.name)->second));
        w.u32(e.type_index.value_or(strings.ids.find(e.type)->second));
        w.u16(e.resource_count.value_or(static_cast<uint16_t>(e.resources.size())));
        uint32_t f = e.first_resource.value_or(first);
        if (tango)
            w.u16(static_cast<uint16_t>(f));
        else
            w.u32(f);
        first += static_cast<uint32_t>(e.resources.size());
    }

    BuiltIndex out;
    if (tango) {
        for (auto& p : pending) {
            // In Tango, offsets are absolute positions in the index file itself, because the data
            // follows the entry table in the same buffer.
            w.patch(p.field, p.offset.value_or(static_cast<uint32_t>(w.size())));
            w.raw(p.stored);
        }
        out.index = std::move(w.bytes());
        return out;
    }
    ByteWriter data(Order::Little);
    data.fill(8, 0x11);  // data does not start at 0, so offsets matter
    for (auto& p : pending) {
        // Ptr offsets are positions in the .pkr data buffer, and the 8 filler bytes make the first
        // offset 8.
        w.patch(p.field, p.offset.value_or(static_cast<uint32_t>(data.size())));
        data.raw(p.stored);
    }
    out.body = std::move(w.bytes());
    // The zlib header is two bytes long, so byte 2 is the first byte of deflate data, which holds
    // the first block's header.
    auto stream = zlib_compress(out.body);
    if (corrupt_stream && stream.size() > 2) stream[2] = 0xFF;  // a reserved block type
    // The stream is cut only when the requested length is shorter than the stream, so a larger
    // value leaves it whole.
    if (cut_stream && *cut_stream < stream.size()) stream.resize(*cut_stream);
    ByteWriter index(Order::Little);
    // Only the header and the compressed body go into the .ptr file, and the body is never stored
    // uncompressed.
    index.u32(0x50545221).u32(ptr_version).u64(0);
    index.raw(stream);
    out.index = std::move(index.bytes());
    out.data = std::move(data.bytes());
    return out;
}

// Builds once and writes the index, and for Ptr also the data file. Without data_path, the data
// file goes two levels up under the index stem: root/base/ptr/common.ptr gives
// root/base/common.pkr.
fs::path IndexBuilder::write_to(const fs::path& index_path, const std::optional<fs::path>& data_path) const {
    auto built = build();
    auto put = [](const fs::path& p, const std::vector<uint8_t>& bytes) {
        // Missing parent folders are created, and std::ios::trunc makes an existing file get
        // replaced rather than extended.
        if (p.has_parent_path()) fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put(index_path, built.index);
    if (flavour_ == Flavour::Ptr) {
        fs::path data = data_path ? *data_path
                                  : index_path.parent_path().parent_path() /
                                        (index_path.stem().string() + ".pkr");
        put(data, built.data);
    }
    return index_path;
}

// The file name is the stem plus the flavour's extension, placed under tree.base() for Tango or
// tree.ptr_folder() for Ptr.
fs::path IndexBuilder::write(const GameTree& tree, std::string_view stem) const {
    if (flavour_ == Flavour::TangoResource)
        return write_to(tree.base() / (std::string(stem) + ".tangoresource"));
    return write_to(tree.ptr_folder() / (std::string(stem) + ".ptr"));
}

// ---------------------------------------------------------------------------
// Entry heads

std::vector<uint8_t> image_entry(bool le, uint32_t width, uint32_t height, size_t pixels) {
    ByteWriter w(le ? Order::Little : Order::Big);
    if (le) {
        // Layout: zero word at 0, four marker bytes at 4, zero word at 8, width at 12, height at
        // 16, and 9 bytes of padding, so the format code lands at 29.
        w.u32(0).u8(0x42).u8(0x49).u8(0x4D).u8(0x08).u32(0);
        w.u32(width).u32(height);
        w.fill(9);
        w.u32le(1);  // format code at 29
        w.fill(17);
    } else {
        // Here width sits at 16 and height at 20, and 12 bytes of padding put the format code at
        // 36.
        w.u32(0).u8(0x09).u8(0x4D).u8(0x49).u8(0x42).fill(8);
        w.u32(width).u32(height);
        w.fill(12);
        w.u32le(1);  // format code at 36, little-endian
        w.fill(14);
    }
    // Width and height are repeated after the header, and each pixel byte is i*7 mod 256.
    w.u32(width).u32(height).u32(0);
    for (size_t i = 0; i < pixels; ++i) w.u8(static_cast<uint8_t>(i * 7));
    return std::move(w.bytes());
}

std::vector<uint8_t> model_entry(bool le, uint32_t mesh_count, size_t tail) {
    ByteWriter w(le ? Order::Little : Order::Big);
    w.fill(8, 0x77).u32(mesh_count);
    for (size_t i = 0; i < tail; ++i) w.u8(static_cast<uint8_t>(i));
    return std::move(w.bytes());
}

std::vector<uint8_t> base_model_entry(bool le, uint16_t joints, uint32_t meshes, uint32_t joint_block) {
    // The writer is big-endian in both flavours; le changes only the prefix length, 37 bytes or 41
    // bytes.
    ByteWriter w(Order::Big);
    const size_t s = le ? 37 : 41;
    w.fill(s, 0x33);
    // The clamp keeps the following u16 pair inside the block, and it stops joint_block - 4 from
    // wrapping around.
    if (joint_block < 4) joint_block = 4;
    w.u32(joint_block);
    size_t block_at = w.size();
    w.u16(0).u16(joints);
    w.fill(joint_block - 4, 0x44);
    (void)block_at;
    // Rounds the joint count up to a multiple of 8, for example 13 becomes 16 and 8 stays 8. The
    // names, remap bytes and 48-byte records are all written for the rounded count.
    const uint16_t j8 = static_cast<uint16_t>((joints + 7) & 0xFFF8);
    for (uint32_t i = 0; i < j8; ++i) {
        std::string name = "joint" + std::to_string(i);
        w.u32le(static_cast<uint32_t>(name.size())).raw(name);
    }
    w.fill(j8, 0);                  // remap bytes
    w.fill(size_t{j8} * 48, 0x55);  // not read
    w.fill(24, 0x66);
    w.u32(meshes);
    w.fill(8, 0);
    return std::move(w.bytes());
}

std::vector<uint8_t> sound_bank_entry(const std::vector<SoundVersion>& versions) {
    std::vector<BankVersion> bank;
    bank.reserve(versions.size());
    for (const auto& v : versions) {
        BankVersion b;
        b.language = v.language;
        b.stored_size = v.size;
        b.channels = v.channels;
        b.sample_rate = v.sample_rate;
        // block_align is 256 bytes per channel, paired with 4 bits per sample: 1 channel gives 256
        // and 2 give 512.
        b.block_align = static_cast<uint16_t>(256 * v.channels);
        b.bits_per_sample = 4;
        bank.push_back(std::move(b));
    }
    return sound_bank(bank);
}

fs::path write_streamed(const fs::path& index, std::string_view language, const std::vector<uint8_t>& bytes) {
    // The file sits beside the index, named from its stem: common.tangoresource with "fr" gives
    // common_fr.streamed, and an empty language gives common.streamed. No folders are created
    // here.
    std::string name = index.stem().string();
    if (!language.empty()) {
        name += '_';
        name += language;
    }
    fs::path path = index.parent_path() / (name + ".streamed");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> animation_set_entry(uint32_t animations, size_t tail) {
    ByteWriter w(Order::Little);
    // The writer is little-endian: a fixed leading word, then the animation count, then tail bytes
    // of 0x99.
    w.u32(0x4D504B00).u32(animations);
    w.fill(tail, 0x99);
    return std::move(w.bytes());
}

// ---------------------------------------------------------------------------
// Synthetic games

namespace {

struct Generator {
    Flavour flavour;
    std::mt19937 rng;
    size_t counter = 0;

    // The modulo makes every draw depend only on the seed and the number of earlier calls.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
    bool chance(uint32_t percent) { return pick(100) < percent; }
    std::string folder() {
        static const char* kFolders[] = {"characters", "props", "env/city", "env/forest", "fx", "ui", "weapons"};
        return std::string(kFolders[pick(7)]) + "/set" + std::to_string(pick(40));
    }
    // The counter is shared by every file that one Generator fills, so names never repeat inside a
    // generated game.
    std::string unique(std::string_view stem) { return std::string(stem) + std::to_string(counter++); }

    // Adds about `count` resources to one index.
    size_t fill(IndexBuilder& b, size_t count, const fs::path& index_folder, std::string_view stem) {
        const bool le = flavour == Flavour::Ptr;
        size_t made = 0;
        while (made < count) {
            // The buckets take 35% images, 15% models, 3% base models, 20% materials, 5% sounds,
            // 4% map files, 5% networks and 13% misc entries.
            uint32_t r = pick(100);
            // This draw happens on every pass, even in branches that ignore it, so reordering
            // draws changes every game made from a given seed.
            bool packed = chance(30);
            if (r < 35) {
                b.add("textures/" + folder() + "/" + unique("tex") + ".tga", "image",
                      image_entry(le, 16u << pick(7), 16u << pick(7), 64 + pick(448)), packed);
                ++made;
            } else if (r < 50) {
                b.add("models/" + folder() + "/" + unique("mdl") + ".lwo", "model",
                      model_entry(le, pick(12), 64 + pick(256)), packed);
                ++made;
            } else if (r < 53) {
                b.add("models/" + folder() + "/" + unique("chr") + ".md6", "baseModel",
                      base_model_entry(le, static_cast<uint16_t>(1 + pick(60)), 1 + pick(6)), packed);
                ++made;
            } else if (r < 73) {
                std::vector<uint8_t> decl(48 + pick(200), 'm');
                b.add("generated/decls/material/" + folder() + "/" + unique("mtl") + ".material", "material",
                      decl, packed);
                ++made;
            } else if (r < 78) {
                if (!le) {
                    std::vector<SoundVersion> versions;
                    uint32_t n = 1 + pick(3);
                    for (uint32_t i = 0; i < n; ++i)
                        versions.push_back({static_cast<int32_t>(pick(6)) - 1, 44100, 4096 + pick(1u << 20),
                                            static_cast<uint16_t>(1 + pick(2))});
                    b.add("sound/" + folder() + "/" + unique("snd") + ".msadpcm", "sample",
                          sound_bank_entry(versions), packed);
                } else {
                    b.add("sound/" + folder() + "/" + unique("snd") + ".msadpcm", "sample",
                          std::vector<uint8_t>(32, 1), packed);
                }
                ++made;
            } else if (r < 82) {
                b.add("generated/maps/" + unique("map") + ".entitysource", "file",
                      std::vector<uint8_t>(64 + pick(512), 'e'), packed);
                ++made;
            } else if (r < 87) {
                std::string network = "morpheme/binary/le64/" + unique("net") + (le ? ".mpk" : ".bmn");
                // Little-endian: a .mpk animation set plus a separate .bmn rig. Big-endian: a .bmn
                // network plus an entry whose type is the network's name and whose resources are
                // its clips.
                if (le) {
                    b.add(network, "MorphemeNetworkDef", animation_set_entry(1 + pick(40)), packed);
                    b.add("morpheme/binary/le64/" + unique("rig") + ".bmn", "MorphemeNetworkDef",
                          std::vector<uint8_t>(64, 2), packed);
                    made += 2;
                } else {
                    b.add(network, "MorphemeNetworkDef", std::vector<uint8_t>(64, 2), packed);
                    FixtureEntry anims;
                    anims.name = "anims/" + unique("clip");
                    anims.type = network;
                    uint32_t n = 1 + pick(6);
                    for (uint32_t i = 0; i < n; ++i)
                        anims.resources.push_back({anims.name + "_" + std::to_string(i) + ".nsa",
                                                   std::vector<uint8_t>(32 + pick(96), 3), chance(30)});
                    made += 1 + n;
                    b.add(std::move(anims));
                }
            } else {
                static const char* kTypes[] = {"anim", "decl", "stm", "fx", "particle", "lightRig"};
                FixtureEntry e;
                e.name = "misc/" + folder() + "/" + unique("res");
                e.type = kTypes[pick(6)];
                uint32_t n = 1 + pick(3);
                for (uint32_t i = 0; i < n; ++i)
                    e.resources.push_back({e.name + "." + std::to_string(i), std::vector<uint8_t>(16 + pick(128), 4),
                                           chance(30)});
                made += n;
                b.add(std::move(e));
            }
        }
        (void)index_folder;
        (void)stem;
        // Multi-resource branches can push the count past the target, by up to 6 when a set of 7
        // is added at count - 1, so the real number made is returned.
        return made;
    }
};

}  // namespace

SyntheticGame generate_game(const fs::path& root, Flavour flavour, size_t resources, size_t files, uint32_t seed) {
    Generator gen{flavour, std::mt19937(seed)};
    SyntheticGame game;
    fs::create_directories(root / "base" / "ptr");
    fs::create_directories(root / "virtualtextures");
    // The common file counts as one more part: 1000 resources over 3 files give 250 each. With no
    // files, common takes them all.
    const size_t per_file = files ? resources / (files + 1) : resources;
    auto write_one = [&](const std::string& stem) {
        IndexBuilder b(flavour);
        fs::path index = flavour == Flavour::TangoResource ? root / "base" / (stem + ".tangoresource")
                                                           : root / "base" / "ptr" / (stem + ".ptr");
        // gen is captured by reference, so the RNG state runs on from file to file. Writing common
        // first and then the parts in order fixes each file's content.
        game.resources += gen.fill(b, std::max<size_t>(per_file, 1), index.parent_path(), stem);
        b.write_to(index);
        return index;
    };
    write_one("common");
    for (size_t i = 0; i < files; ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "part%03zu", i);
        game.files.push_back(write_one(stem));
    }
    // Streamed sound data for some banks of the big-endian games.
    if (flavour == Flavour::TangoResource) {
        // Only the part files get streamed companions, each holding one 's' byte, and common gets
        // none.
        for (const auto& f : game.files) {
            std::ofstream(f.parent_path() / (f.stem().string() + ".streamed")).put('s');
            std::ofstream(f.parent_path() / (f.stem().string() + "_fr.streamed")).put('s');
        }
    }
    return game;
}

}  // namespace kelvor::test::game

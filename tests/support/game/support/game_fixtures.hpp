#pragma once
// Synthetic Evil Within files for tests and benchmarks: a game tree, index
// files of both flavours (with knobs for damaged fields), the heads of the
// entries the list reads, and a generator of whole synthetic games.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace kelvor::test::game {

enum class Flavour { TangoResource, Ptr };

// zlib stream of the bytes (level 6).
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& bytes, int level = 6);

// A temporary game root with base/, base/ptr/ and virtualtextures/.
class GameTree {
public:
    GameTree();
    const std::filesystem::path& root() const noexcept { return dir_.path(); }
    std::filesystem::path base() const { return root() / "base"; }
    std::filesystem::path ptr_folder() const { return root() / "base" / "ptr"; }
    std::filesystem::path write(std::string_view relative, const std::vector<uint8_t>& bytes) const {
        return dir_.write(relative, bytes);
    }

private:
    TempDir dir_;
};

struct FixtureResource {
    FixtureResource() = default;
    FixtureResource(std::string n, std::vector<uint8_t> b, bool p = false)
        : name(std::move(n)), bytes(std::move(b)), packed(p) {}

    std::string name;
    std::vector<uint8_t> bytes;
    bool packed = false;  // stored as a zlib stream
    // Damaged fields: written instead of the true values.
    std::optional<uint32_t> name_index;
    std::optional<uint32_t> offset;
    std::optional<uint32_t> stored_size;
    std::optional<uint32_t> size;
    // Packed bytes replaced by these (a cut or corrupt stream).
    std::optional<std::vector<uint8_t>> stored_bytes;
};

struct FixtureEntry {
    std::string name;
    std::string type;
    std::vector<FixtureResource> resources;
    std::optional<uint32_t> name_index;
    std::optional<uint32_t> type_index;
    std::optional<uint16_t> resource_count;
    std::optional<uint32_t> first_resource;
};

struct BuiltIndex {
    std::vector<uint8_t> index;  // the .tangoresource or .ptr file
    std::vector<uint8_t> data;   // the .pkr file (ptr flavour)
    std::vector<uint8_t> body;   // the inflated body (ptr flavour)
};

class IndexBuilder {
public:
    explicit IndexBuilder(Flavour flavour) : flavour_(flavour) {}

    Flavour flavour() const noexcept { return flavour_; }

    // An entry with one resource named like the entry.
    IndexBuilder& add(std::string name, std::string type, std::vector<uint8_t> bytes, bool packed = false);
    IndexBuilder& add(FixtureEntry entry);

    // Knobs for damaged or unusual files.
    std::vector<std::pair<std::string, std::string>> header_records;  // tangoresource
    uint32_t skip_a = 0;
    uint32_t skip_b = 0;
    uint32_t gap_before_table = 0;           // tangoresource: bytes between header and table block
    std::optional<uint32_t> magic;            // tangoresource: written little-endian
    uint32_t ptr_version = 1;                 // ptr: the u32 at byte 4
    std::optional<size_t> cut_stream;         // ptr: keep only this many bytes of the zlib stream
    bool corrupt_stream = false;              // ptr: damage the deflate data
    std::vector<std::string> extra_strings;   // appended to the string table

    BuiltIndex build() const;

    // Writes the files under the tree: base/<stem>.tangoresource, or
    // base/ptr/<stem>.ptr with base/<stem>.pkr. Returns the index path.
    std::filesystem::path write(const GameTree& tree, std::string_view stem) const;
    std::filesystem::path write_to(const std::filesystem::path& index_path,
                                   const std::optional<std::filesystem::path>& data_path = std::nullopt) const;

private:
    Flavour flavour_;
    std::vector<FixtureEntry> entries_;
};

// --- Entry heads -----------------------------------------------------------

// An image entry: header, level record and `pixels` bytes of pixel data.
std::vector<uint8_t> image_entry(bool little_endian, uint32_t width, uint32_t height, size_t pixels = 16);
// A model entry head: 8 bytes, the mesh count, then `tail` bytes.
std::vector<uint8_t> model_entry(bool little_endian, uint32_t mesh_count, size_t tail = 16);
// A base model head walked to its mesh count (names of the joints "joint<i>").
std::vector<uint8_t> base_model_entry(bool little_endian, uint16_t joints, uint32_t meshes,
                                      uint32_t joint_block = 64);

struct SoundVersion {
    int32_t language = 0;
    uint32_t sample_rate = 44100;
    uint32_t size = 1024;
    uint16_t channels = 1;
};
// A bank entry of MS-ADPCM versions (4 bits, 256-byte blocks per channel):
// sound_bank() of these versions.
std::vector<uint8_t> sound_bank_entry(const std::vector<SoundVersion>& versions);
// Writes the streamed data file of a bank's version beside its index:
// <stem>.streamed, or <stem>_<language>.streamed. Returns its path.
std::filesystem::path write_streamed(const std::filesystem::path& index, std::string_view language,
                                     const std::vector<uint8_t>& bytes);
// A .mpk animation set container head.
std::vector<uint8_t> animation_set_entry(uint32_t animations, size_t tail = 8);

// --- Synthetic games -------------------------------------------------------

struct SyntheticGame {
    std::vector<std::filesystem::path> files;  // the chosen index files (common not included)
    size_t resources = 0;                      // resources written, common included
};

// Writes a game of about `resources` resources in `files` index files plus
// the shared common index, with a mix of kinds, sizes and packed entries.
SyntheticGame generate_game(const std::filesystem::path& root, Flavour flavour, size_t resources, size_t files,
                            uint32_t seed = 1);

}  // namespace kelvor::test::game

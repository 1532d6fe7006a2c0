#pragma once
// Sound banks and their streamed data files.
//
// A bank entry (big-endian) lists N language versions: N version records of
// 12 bytes from byte 9, then N format records of 70 bytes (a stored data size,
// big-endian, at 16, then a little-endian WAVEFORMATEX with the 32 MS-ADPCM
// extra bytes at 20). The samples lie in the version's streamed data file
// beside the bank's index file under the key "compressed/<name>.msadpcm":
//
//   4       T, offset of the key table (u32 big-endian)
//   T + 20  L, byte length of the key names (u32 big-endian)
//   T + 24  M, number of keys (u32 big-endian)
//   T + 28  M NUL-terminated names in L bytes, then M records of 16 bytes
//           (data offset at 4, data size at 8, both u32 big-endian)
//
// Limits: the records must lie in the bank's bytes; key names are read only
// inside the L-byte block and only up to the first match; a sound's bytes are
// read only once they are known to lie in the file. The streamed file is never
// read whole: the table head, the names up to the match, one record and the
// sound's bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/audio/audio.hpp"
#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// The fields of one version's format record that a decode uses.
struct SoundFormat {
    uint32_t stored_size = 0;   // at 16, big-endian
    uint16_t channels = 0;      // at 22
    uint32_t sample_rate = 0;   // at 24
    uint16_t block_align = 0;   // at 32
    uint16_t bits_per_sample = 0;  // at 34
    std::array<uint8_t, 32> extra{};  // at 38: samples per block, coefficient count and pairs
};

// Format record `index` of a bank entry's bytes. Short bank data gives Io
// (unexpected end), an index not below the version count InvalidPath.
kelvor::Result<SoundFormat, AssetError> parse_sound_format(std::span<const uint8_t> bank, uint64_t index);

// The streamed file's key of a bank entry: "compressed/" and the name with the
// extension of its last component replaced by (or given) "msadpcm".
std::string streamed_sound_key(std::string_view entry_name);

// The streamed data file of a version: beside the bank's index file, its stem,
// "_" and the language when there is one, extension "streamed".
std::filesystem::path streamed_data_path(const SoundAsset& sound);

// Random-access bytes of a streamed data file (a file, or memory in tests).
class StreamedSource {
public:
    virtual ~StreamedSource() = default;
    virtual uint64_t size() const noexcept = 0;
    // Exactly out.size() bytes at `offset`; Io (unexpected end) past the end.
    virtual kelvor::Result<void, IoError> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
};

class StreamedFile final : public StreamedSource {
public:
    static kelvor::Result<StreamedFile, AssetError> open(const std::filesystem::path& path);
    uint64_t size() const noexcept override { return size_; }
    kelvor::Result<void, IoError> read_at(uint64_t offset, std::span<uint8_t> out) override;

private:
    StreamedFile(kelvor::platform::File file, uint64_t size) : file_(std::move(file)), size_(size) {}
    kelvor::platform::File file_;
    uint64_t size_ = 0;
};

class StreamedBytes final : public StreamedSource {
public:
    explicit StreamedBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const noexcept override { return bytes_.size(); }
    kelvor::Result<void, IoError> read_at(uint64_t offset, std::span<uint8_t> out) override;

private:
    std::span<const uint8_t> bytes_;
};

// The bytes stored under `key`: the first key of that name wins; at most
// `stored_size` bytes (the format record's size) are read. An empty table or
// no such key gives InvalidPath; data past the end, a failed read or a name
// without its NUL inside the names block gives Io.
kelvor::Result<std::vector<uint8_t>, AssetError> read_streamed_sound(StreamedSource& source, std::string_view key,
                                                                    uint32_t stored_size);

// The MS-ADPCM Audio of a format record and its data, converted to PCM. Zero
// channels, block alignment or bits per sample (in that order) and a failed
// conversion give AudioFailed.
kelvor::Result<kelvor::Audio, AssetError> sound_audio(const SoundFormat& format, std::vector<uint8_t> data);

// One language version of a bank as PCM audio: the bank entry read in full,
// its format record, the sound's bytes from the streamed data file.
kelvor::Result<kelvor::Audio, AssetError> read_sound(const SoundAsset& sound);

}  // namespace evil_within

#pragma once
// Synthetic sound banks and streamed data files: bank entries with whole
// format records (WAVEFORMATEX and the 32 MS-ADPCM extra bytes), streamed
// files with their key table, with knobs for damaged tables and records.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::test::game {

// One version of a bank: its language index and its format record.
struct BankVersion {
    int32_t language = -1;
    uint32_t stored_size = 0;        // the record's data size
    uint16_t channels = 1;
    uint32_t sample_rate = 22050;
    uint16_t block_align = 256;
    uint16_t bits_per_sample = 4;
    std::vector<uint8_t> extra;      // written into the 32 extra bytes (cut or zero-padded)
};

// A bank entry (big-endian head, little-endian format bodies).
std::vector<uint8_t> sound_bank(const std::vector<BankVersion>& versions);

// One key of a streamed data file.
struct StreamedKey {
    StreamedKey() = default;
    StreamedKey(std::string n, std::vector<uint8_t> d) : name(std::move(n)), data(std::move(d)) {}

    std::string name;
    std::vector<uint8_t> data;
    // Damaged records: written instead of the true offset and size.
    std::optional<uint32_t> offset;
    std::optional<uint32_t> size;
};

struct StreamedFile {
    std::vector<StreamedKey> keys;
    // Knobs: the names block's length and the key count written instead of
    // the true ones; the table offset moved past the end of the file.
    std::optional<uint32_t> names_length;
    std::optional<uint32_t> key_count;
    std::optional<uint32_t> table_at;

    // Sound data first (from byte 8), then the table: 20 bytes, L, M, the
    // NUL-terminated names, the 16-byte records.
    std::vector<uint8_t> build() const;
};

// The format and data chunks of a WAVE file.
struct WaveSound {
    std::vector<uint8_t> extra;   // after cbSize (MS-ADPCM: samples per block, coefficient pairs)
    std::vector<uint8_t> data;
    uint16_t block_align = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t bits_per_sample = 0;
};
// The fmt and data chunks of a WAVE file; none when they cannot be found.
std::optional<WaveSound> read_wave(const std::filesystem::path& file);

// The MS-ADPCM sound sox makes of `frames` sample frames of "synth <signal>"
// (rate and channels named before -n, so sox neither resamples nor dithers);
// none when sox fails.
std::optional<WaveSound> sox_ms_adpcm(const std::filesystem::path& folder, const std::string& name, int channels,
                                     int rate, int frames, const std::string& signal);

// A bank version describing an MS-ADPCM sound, its size the sound's data size.
BankVersion bank_version(const WaveSound& sound, int32_t language);

}  // namespace kelvor::test::game

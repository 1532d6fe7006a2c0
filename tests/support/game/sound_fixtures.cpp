/*
 * Builds sound bank and streamed-file bytes for tests, reads WAVE files back, and makes MS-ADPCM
 * reference audio by running sox. The usual path: sox_ms_adpcm writes a WAV, and read_wave parses
 * its fmt and data chunks into a WaveSound. bank_version then copies those fields into a
 * BankVersion, and sound_bank serialises the versions. The bank has a big-endian header, with a
 * little-endian format block per version.
 */
#include "support/sound_fixtures.hpp"

#include <algorithm>

#include "support/byte_writer.hpp"
#include "support/temp_dir.hpp"

namespace kelvor::test::game {

namespace fs = std::filesystem;
using Order = ByteWriter::Order;

std::vector<uint8_t> sound_bank(const std::vector<BankVersion>& versions) {
    ByteWriter w(Order::Big);
    // A zero word, the version count and a zero byte; then a 12-byte entry per version: language
    // and two zero words.
    w.u32(0).u32(static_cast<uint32_t>(versions.size())).u8(0);
    for (const auto& v : versions) w.i32(v.language).u32(0).u32(0);
    for (const auto& v : versions) {
        w.fill(16, 0xEE);
        w.u32(v.stored_size);
        w.u16le(2);  // MS-ADPCM
        w.u16le(v.channels);
        w.u32le(v.sample_rate);
        // Average byte rate as rate × channels / 2 in integer arithmetic: 44100 Hz mono gives
        // 22050.
        w.u32le(v.sample_rate * v.channels / 2);
        w.u16le(v.block_align);
        w.u16le(v.bits_per_sample);
        w.u16le(32);
        std::vector<uint8_t> extra = v.extra;
        // Truncates a longer extra block and zero-pads a shorter one to the 32 bytes declared
        // above.
        extra.resize(32, 0);
        w.raw(extra);
    }
    return std::move(w.bytes());
}

// Magic, table offset, key data back to back, 20 bytes of 0xAB, names length, key count,
// NUL-terminated names, then a 16-byte record per key. Each optional field replaces the true value
// when set.
std::vector<uint8_t> StreamedFile::build() const {
    ByteWriter w(Order::Big);
    w.u32(0x53545245);  // not read
    const size_t table_slot = w.placeholder();
    std::vector<uint32_t> offsets;
    for (const auto& k : keys) {
        // The first key's data starts at 8, after the magic and the offset slot.
        offsets.push_back(static_cast<uint32_t>(w.size()));
        w.raw(k.data);
    }
    const size_t table = w.size();
    // By default the offset points just past the key data, where the 0xAB filler starts.
    w.patch(table_slot, table_at.value_or(static_cast<uint32_t>(table)));
    w.fill(20, 0xAB);
    size_t names_length = 0;
    // Each name counts its NUL: "a" and "bc" give 2 + 3 = 5.
    for (const auto& k : keys) names_length += k.name.size() + 1;
    w.u32(this->names_length.value_or(static_cast<uint32_t>(names_length)));
    w.u32(key_count.value_or(static_cast<uint32_t>(keys.size())));
    for (const auto& k : keys) w.cstr(k.name);
    for (size_t i = 0; i < keys.size(); ++i) {
        w.u32(0xCAFE);
        w.u32(keys[i].offset.value_or(offsets[i]));
        w.u32(keys[i].size.value_or(static_cast<uint32_t>(keys[i].data.size())));
        w.u32(0xF00D);
    }
    return std::move(w.bytes());
}

namespace {

// Little-endian value of n bytes at `at`; callers keep at + n within b.
uint32_t le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

// Single quotes keep spaces in the path as one shell word.
std::string quoted(const fs::path& p) {
    std::string out(1, '\'');
    out += p.string();
    out += '\'';
    return out;
}

}  // namespace

std::optional<WaveSound> read_wave(const fs::path& file) {
    const std::string b = read_file(file);
    // Returns nullopt when the RIFF/WAVE header is absent, a chunk runs past the file, the fmt
    // extra size exceeds its chunk, or either chunk is missing.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
    WaveSound s;
    bool fmt = false, data = false;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = le(b, pos + 4, 4);
        const size_t body = pos + 8;
        // Compared as a subtraction, so a huge size cannot overflow; body never exceeds b.size()
        // here.
        if (size > b.size() - body) return std::nullopt;
        if (b.compare(pos, 4, "fmt ") == 0 && size >= 16) {
            s.channels = static_cast<uint16_t>(le(b, body + 2, 2));
            s.sample_rate = le(b, body + 4, 4);
            s.block_align = static_cast<uint16_t>(le(b, body + 12, 2));
            s.bits_per_sample = static_cast<uint16_t>(le(b, body + 14, 2));
            // The cbSize field at offset 16 is only read when the chunk has room for it.
            if (size >= 18) {
                const uint32_t cb = le(b, body + 16, 2);
                if (18 + cb > size) return std::nullopt;
                s.extra.assign(b.begin() + body + 18, b.begin() + body + 18 + cb);
            }
            fmt = true;
        } else if (b.compare(pos, 4, "data") == 0) {
            s.data.assign(b.begin() + body, b.begin() + body + size);
            data = true;
        }
        // Chunks are padded to even length. A repeated fmt or data chunk overwrites the earlier
        // one.
        pos = body + size + (size & 1);
    }
    if (!fmt || !data) return std::nullopt;
    return s;
}

std::optional<WaveSound> sox_ms_adpcm(const fs::path& folder, const std::string& name, int channels, int rate,
                                      int frames, const std::string& signal) {
    const fs::path out = folder / (name + "_sox.wav");
    const std::string command = "sox -V1 -R -D -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                " -n -e ms-adpcm " + quoted(out) + " synth " + std::to_string(frames) + "s " + signal;
    if (run_command(command) != 0) return std::nullopt;
    return read_wave(out);
}

BankVersion bank_version(const WaveSound& sound, int32_t language) {
    BankVersion v;
    v.language = language;
    // stored_size is the byte length of the data chunk.
    v.stored_size = static_cast<uint32_t>(sound.data.size());
    v.channels = sound.channels;
    v.sample_rate = sound.sample_rate;
    v.block_align = sound.block_align;
    v.bits_per_sample = sound.bits_per_sample;
    v.extra = sound.extra;
    return v;
}

}  // namespace kelvor::test::game

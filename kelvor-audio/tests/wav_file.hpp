#pragma once
// Test helpers: a strict reader of the RIFF WAVE files the tests make or
// write, and a shell runner that fails the test on a non-zero exit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvor/audio/audio.hpp"
#include "support/temp_dir.hpp"

namespace kelvor::test {

struct WavFile {
    uint32_t riff_size = 0;
    uint32_t fmt_size = 0;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> extra;  // after cbSize, when the fmt chunk has one
    std::vector<uint8_t> data;
};

inline uint32_t le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

// Parses fmt and data chunks; nullopt when the layout is broken.
inline std::optional<WavFile> parse_wav(const std::string& b) {
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
    WavFile w;
    w.riff_size = le(b, 4, 4);
    bool have_fmt = false, have_data = false;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const std::string id = b.substr(pos, 4);
        const uint32_t size = le(b, pos + 4, 4);
        const size_t body = pos + 8;
        if (body + size > b.size()) return std::nullopt;
        if (id == "fmt ") {
            if (size < 16) return std::nullopt;
            w.fmt_size = size;
            w.tag = uint16_t(le(b, body, 2));
            w.channels = uint16_t(le(b, body + 2, 2));
            w.sample_rate = le(b, body + 4, 4);
            w.byte_rate = le(b, body + 8, 4);
            w.block_align = uint16_t(le(b, body + 12, 2));
            w.bits = uint16_t(le(b, body + 14, 2));
            if (size >= 18) {
                const uint32_t cb = le(b, body + 16, 2);
                if (18 + cb > size) return std::nullopt;
                w.extra.assign(b.begin() + body + 18, b.begin() + body + 18 + cb);
            }
            have_fmt = true;
        } else if (id == "data") {
            w.data.assign(b.begin() + body, b.begin() + body + size);
            have_data = true;
        }
        // No pad byte after odd-sized chunks: the writer under test puts
        // none, and the files sox makes have even chunks.
        pos = body + size;
    }
    if (!have_fmt || !have_data) return std::nullopt;
    return w;
}

inline std::optional<WavFile> read_wav(const std::filesystem::path& p) { return parse_wav(read_file(p)); }

// The Audio a WAVE file describes (tag 1, 2 or 3).
inline Audio audio_of(const WavFile& w) {
    Audio a;
    a.format = static_cast<AudioFormat>(w.tag);
    a.channels = w.channels;
    a.sample_rate = w.sample_rate;
    a.bits_per_sample = w.bits;
    a.extra = w.extra;
    a.data = w.data;
    if (w.tag == 2) a.block_align = w.block_align;
    return a;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command, failing the test when it exits with non-zero status.
inline std::string sh(const std::string& command) {
    std::string out;
    const int status = run_command(command + " 2>&1", &out);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

}  // namespace kelvor::test

// Sound file types, the WAV writer and the FLAC writer; sox, soxi, flac and
// metaflac read back what was written.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstring>
#include <sstream>

#include "kelvor/audio/audio.hpp"
#include "kelvor/audio/audio_file_type.hpp"
#include "kelvor/audio/audio_file_type_flac.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/byte_writer.hpp"
#include "support/temp_dir.hpp"
#include "wav_file.hpp"

namespace kelvor {
namespace {

namespace fs = std::filesystem;
using Kind = AudioError::Kind;
using test::quoted;
using test::read_wav;
using test::sh;
using test::TempDir;

// A PCM sound of `frames` frames whose samples follow a deterministic
// pattern (sine plus a ramp), so every byte matters.
Audio pcm(uint32_t channels, uint32_t bits, uint32_t rate, size_t frames) {
    Audio a;
    a.format = AudioFormat::Pcm;
    a.channels = channels;
    a.bits_per_sample = bits;
    a.sample_rate = rate;
    // bits / 8 truncates, so 12-bit samples get one byte each and a width of 0x10000 bits gets
    // 8192 bytes.
    const uint32_t width = bits / 8;
    a.data.reserve(frames * channels * width);
    // The largest sample value for the width, e.g. 32767 for 16 bits. The magnitude of v stays
    // below 0.8 + 0.1 * 12 / 13, so the product fits.
    const double full = std::ldexp(1.0, int(bits) - 1) - 1;
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            const double v = 0.8 * std::sin(double(f) * (0.01 + 0.013 * c)) + 0.1 * double((f * 7 + c) % 13) / 13.0;
            auto s = static_cast<int32_t>(std::lround(v * full));
            if (bits == 8) s += 128;  // 8-bit WAVE samples are unsigned
            // Bytes are emitted low byte first, the WAVE little-endian order.
            for (uint32_t b = 0; b < width; ++b) a.data.push_back(static_cast<uint8_t>(uint32_t(s) >> (8 * b)));
        }
    return a;
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    // Only file names are kept and sorted, so comparisons do not depend on the directory's listing
    // order.
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the type list by value as a vector, so tests can pass brace lists.
Result<void, AudioError> write_types(const Audio& a, const fs::path& base, std::vector<AudioFileType> types) {
    return write_sound_file_types(a, base, types);
}

TEST(AudioFileTypes, FlagsSelectWavThenFlac) {
    using T = AudioFileType;
    struct Case {
        uint32_t flags;
        std::vector<T> types;
    } cases[] = {
        {0, {}}, {1, {T::Wav}}, {2, {}}, {4, {T::Flac}}, {5, {T::Wav, T::Flac}}, {0xFFFFFFFF, {T::Wav, T::Flac}},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_file_types_from_flags(c.flags), c.types) << c.flags;
    EXPECT_EQ(extension(T::Wav), "wav");
    EXPECT_EQ(extension(T::Flac), "flac");
    EXPECT_EQ(extension(T::Ogg), "ogg");
}

TEST(AudioFileTypes, WritesOneFilePerTypeReplacingTheExtension) {
    TempDir dir;
    const Audio a = pcm(2, 16, 44100, 5000);
    // The ".old" extension is replaced by each type's extension, not appended to.
    ASSERT_TRUE(write_types(a, dir.path() / "line.old", audio_file_types_from_flags(5)).ok());
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"line.flac", "line.wav"}));
    // Flags 2 and an empty list both write nothing and succeed, so the directory still holds two
    // files.
    ASSERT_TRUE(write_types(a, dir.path() / "none", audio_file_types_from_flags(2)).ok());
    ASSERT_TRUE(write_types(a, dir.path() / "empty", {}).ok());
    EXPECT_EQ(files_in(dir.path()).size(), 2u);
}

TEST(AudioFileTypes, LongestLegalFileNamesAreWritten) {
    TempDir dir;
    // The longer extension decides the stem: "flac" makes a 255-byte name.
    const std::string flac_name = test::longest_file_name(".flac");
    // ".flac" is 5 bytes, so the stem leaves a 255-byte FLAC name, and the WAV name is one byte
    // shorter.
    const fs::path base = dir.path() / flac_name.substr(0, flac_name.size() - 5);
    auto r = write_types(pcm(1, 16, 8000, 100), base, {AudioFileType::Wav, AudioFileType::Flac});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{base.filename().string() + ".flac",
                                                            base.filename().string() + ".wav"}));
}

TEST(AudioFileTypes, FailedTypesLeaveNoFile) {
    TempDir dir;
    const Audio a = pcm(1, 16, 8000, 100);

    // No writer exists for Ogg, and the refusal leaves the directory empty.
    auto ogg = write_types(a, dir.path() / "s", {AudioFileType::Ogg});
    ASSERT_FALSE(ogg.ok());
    EXPECT_EQ(ogg.error().kind, Kind::UnsupportedFileType);
    EXPECT_TRUE(files_in(dir.path()).empty());

    // A file already written stays when another type fails.
    ASSERT_TRUE(write_types(a, dir.path() / "s", {AudioFileType::Wav}).ok());
    // The s.wav from the line above is already there, so this only shows the Ogg refusal does not
    // delete it.
    auto mixed = write_types(a, dir.path() / "s", {AudioFileType::Wav, AudioFileType::Ogg});
    EXPECT_EQ(mixed.error().kind, Kind::UnsupportedFileType);
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"s.wav"}));

    // MS-ADPCM: FLAC refuses it before creating a file.
    Audio adpcm = a;
    adpcm.format = AudioFormat::MsAdpcm;
    adpcm.block_align = 256;
    auto flac = write_types(adpcm, dir.path() / "adpcm", {AudioFileType::Flac});
    EXPECT_EQ(flac.error(), AudioError::unsupported_format(AudioFormat::MsAdpcm));

    // 32-bit PCM: the encoder refuses it; the created file is dropped.
    auto wide = write_types(pcm(1, 32, 8000, 100), dir.path() / "wide", {AudioFileType::Flac});
    EXPECT_EQ(wide.error().kind, Kind::EncoderFailed);
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"s.wav"}));

    // A missing parent folder surfaces as an Io error that carries the underlying io detail.
    auto missing = write_types(a, dir.path() / "no" / "folder" / "s", {AudioFileType::Wav});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, Kind::Io);
    EXPECT_TRUE(missing.error().io);
}

// A sound without channels, sample width or sample rate is refused before
// any file is created, whichever types are asked for (the folder does not
// exist, so creating a file would fail with Io instead).
TEST(AudioFileTypes, FormatNoWriterAcceptsCreatesNoFile) {
    TempDir dir;
    Audio no_channels = pcm(1, 16, 8000, 100);
    no_channels.channels = 0;
    Audio no_width = pcm(1, 16, 8000, 100);
    no_width.bits_per_sample = 0;
    // A rate of 0 is given at build time, and then the sound is relabelled MS-ADPCM with a block
    // alignment, so only the rate is missing.
    Audio adpcm_no_rate = pcm(1, 16, 0, 100);
    adpcm_no_rate.format = AudioFormat::MsAdpcm;
    adpcm_no_rate.block_align = 256;
    struct Case {
        const char* name;
        Audio audio;
        AudioError error;
    } cases[] = {
        {"no channels", no_channels, AudioError::of(Kind::InvalidChannels)},
        {"no sample width", no_width, AudioError::of(Kind::InvalidBitsPerSample)},
        {"no sample rate", pcm(2, 16, 0, 100), AudioError::of(Kind::InvalidData)},
        {"ms-adpcm without sample rate", adpcm_no_rate, AudioError::of(Kind::InvalidData)},
    };
    using T = AudioFileType;
    const std::vector<T> type_lists[] = {{T::Wav}, {T::Flac}, {T::Wav, T::Flac}, {T::Flac, T::Wav}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& types : type_lists) {
            // The target folder does not exist, so reaching file creation would give Io. Matching
            // the format error therefore shows the refusal came first.
            auto r = write_types(c.audio, dir.path() / "missing" / "s", types);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
        // write_wav itself refuses before writing a byte.
        auto writer = BufferedWriter::create(dir.path() / "direct.wav");
        ASSERT_TRUE(writer.ok());
        auto r = write_wav(c.audio, *writer);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(writer->position(), 0u);
    }
    EXPECT_TRUE(write_types(pcm(1, 16, 0, 100), dir.path() / "s", {}).ok()) << "no type asked: nothing to refuse";
}

// Every chosen type's format check runs before any file is created: a sound
// that one type refuses is written in no type, whichever comes first in the
// list, and the error is that of the earliest refusing type. What every
// chosen type accepts is written, and sox and flac read it.
TEST(AudioFileTypes, ARefusalByAnyChosenTypeWritesNoType) {
    using T = AudioFileType;
    // Builds an engaged optional error of the given kind, so cases can list a refusal next to
    // accepted, the empty optional.
    const auto error = [](Kind k) { return std::optional<AudioError>(AudioError::of(k)); };
    const std::optional<AudioError> accepted;
    // Zero frames leave the data empty, and 512 bytes of 0x11 are then put in. The base has no
    // block alignment, and each variant sets its own.
    Audio adpcm = pcm(1, 16, 22050, 0);
    adpcm.format = AudioFormat::MsAdpcm;
    adpcm.bits_per_sample = 4;
    adpcm.data.assign(512, 0x11);
    Audio adpcm_align_0 = adpcm;
    adpcm_align_0.block_align = 0;
    Audio adpcm_align_wide = adpcm;
    adpcm_align_wide.block_align = 0x10000;
    const auto not_pcm = std::optional<AudioError>(AudioError::unsupported_format(AudioFormat::MsAdpcm));
    struct Case {
        const char* name;
        Audio audio;
        std::optional<AudioError> wav, flac;  // the refusal of each type, none: accepted
    } cases[] = {
        {"rate 0xFFFFFFFF", pcm(1, 16, 0xFFFFFFFFu, 100), error(Kind::InvalidData), error(Kind::EncoderFailed)},
        {"byte rate past 32 bits", pcm(2, 16, 0x8000000, 100), error(Kind::InvalidData), error(Kind::EncoderFailed)},
        {"rate beyond the encoder's", pcm(1, 16, 700001, 100), accepted, error(Kind::EncoderFailed)},
        {"channels beyond 16 bits", pcm(70000, 16, 8, 1), error(Kind::InvalidChannels), error(Kind::EncoderFailed)},
        {"nine channels", pcm(9, 16, 8000, 100), accepted, error(Kind::EncoderFailed)},
        {"frame beyond the block alignment", pcm(40000, 16, 1000, 1), error(Kind::InvalidBlockAlign),
         error(Kind::EncoderFailed)},
        {"12-bit samples", pcm(1, 12, 8000, 100), error(Kind::InvalidBitsPerSample), error(Kind::EncoderFailed)},
        {"width beyond 16 bits", pcm(1, 0x10000, 8, 0), error(Kind::InvalidBitsPerSample), error(Kind::EncoderFailed)},
        {"ms-adpcm block alignment 0", adpcm_align_0, error(Kind::InvalidBlockAlign), not_pcm},
        {"ms-adpcm block alignment beyond 16 bits", adpcm_align_wide, error(Kind::InvalidBlockAlign), not_pcm},
        {"16-bit stereo", pcm(2, 16, 44100, 1000), accepted, accepted},
    };
    const std::vector<T> type_lists[] = {{T::Wav}, {T::Flac}, {T::Wav, T::Flac}, {T::Flac, T::Wav}};
    TempDir dir;
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& types : type_lists) {
            SCOPED_TRACE(types.size() == 1 ? std::string(extension(types[0]))
                                           : std::string(extension(types[0])) + " then " +
                                                 std::string(extension(types[1])));
            // Each attempt gets its own folder, so the file-count checks see only what that
            // attempt wrote.
            const fs::path out = dir.path() / std::to_string(folder++);
            fs::create_directories(out);
            std::optional<AudioError> expected;
            // The expected error is the refusal of the first type in list order that refuses, so
            // the order of the list decides which error wins.
            for (T type : types) {
                const auto& refusal = type == T::Wav ? c.wav : c.flac;
                if (refusal) {
                    expected = refusal;
                    break;
                }
            }
            auto r = write_types(c.audio, out / "sound", types);
            if (expected) {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error(), *expected) << r.error().message();
                // A refusal must leave no file at all, even from a type listed before the refusing
                // one.
                EXPECT_TRUE(files_in(out).empty());
                continue;
            }
            ASSERT_TRUE(r.ok()) << r.error().message();
            EXPECT_EQ(files_in(out).size(), types.size());
            for (T type : types) {
                const fs::path file = out / ("sound." + std::string(extension(type)));
                if (type == T::Flac) {
                    // flac -t decodes the file and checks it, failing sh on a bad stream.
                    sh("flac -s -t " + quoted(file));
                    continue;
                }
                const std::string info = sh("soxi " + quoted(file));
                EXPECT_NE(info.find("Channels       : " + std::to_string(c.audio.channels)), std::string::npos)
                    << info;
                EXPECT_NE(info.find("Sample Rate    : " + std::to_string(c.audio.sample_rate)), std::string::npos)
                    << info;
            }
        }
    }
}

// Export jobs on the pool write their sounds' types in parallel inside
// their own task: every file appears whole and nothing deadlocks.
TEST(AudioFileTypes, ConcurrentExportJobs) {
    TempDir dir;
    const Audio a = pcm(2, 16, 44100, 9000);
    constexpr int kJobs = 24;
    std::atomic<int> done{0}, failed{0};
    std::mutex m;
    std::condition_variable cv;
    for (int j = 0; j < kJobs; ++j)
        spawn_job([&, j] {
            // Flags 5 select WAV and FLAC, so every job writes two files.
            const auto types = audio_file_types_from_flags(5);
            if (!write_sound_file_types(a, dir.path() / ("sound" + std::to_string(j)), types).ok()) ++failed;
            // done is changed under the mutex so the wait below cannot check the predicate and
            // miss this notify.
            std::lock_guard lock(m);
            ++done;
            cv.notify_all();
        });
    std::unique_lock lock(m);
    // The wait is bounded, so a deadlock fails the test instead of hanging it.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return done == kJobs; }));
    EXPECT_EQ(failed, 0);
    const auto files = files_in(dir.path());
    EXPECT_EQ(files.size(), size_t(2 * kJobs));
    for (const auto& f : files) {
        if (f.extension() == ".wav") {
            // Every WAV file must hold the full input data, so a file cut short or mixed with
            // another job's data fails.
            EXPECT_EQ(read_wav(dir.path() / f)->data, a.data) << f;
        } else {
            EXPECT_EQ(f.extension(), ".flac");
        }
    }
}

// The header fields of each format, read back from the written bytes.
TEST(WavWriter, HeaderPerFormat) {
    TempDir dir;
    struct Case {
        const char* name;
        AudioFormat format;
        uint32_t channels, bits, rate;
        std::optional<uint32_t> block_align;
        size_t extra, data;
        uint32_t fmt_size;
        uint16_t tag, align;
        uint32_t byte_rate;
        size_t header;  // bytes before the data
    } cases[] = {
        {"pcm16 stereo", AudioFormat::Pcm, 2, 16, 44100, std::nullopt, 0, 1000, 16, 1, 4, 176400, 44},
        {"pcm with extra bytes (dropped)", AudioFormat::Pcm, 1, 8, 8000, 3, 6, 7, 16, 1, 1, 8000, 44},
        {"empty pcm", AudioFormat::Pcm, 1, 16, 22050, std::nullopt, 0, 0, 16, 1, 2, 44100, 44},
        {"float", AudioFormat::IeeeFloat, 2, 32, 48000, std::nullopt, 0, 64, 16, 3, 8, 384000, 44},
        {"ms-adpcm", AudioFormat::MsAdpcm, 2, 4, 44100, 512, 32, 1024, 50, 2, 512, 44100, 78},
        {"opaque", AudioFormat::Opaque, 2, 16, 32000, 77, 5, 33, 23, 0xFFFF, 0, 128000, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Audio a;
        a.format = c.format;
        a.channels = c.channels;
        a.bits_per_sample = c.bits;
        a.sample_rate = c.rate;
        a.block_align = c.block_align;
        for (size_t i = 0; i < c.extra; ++i) a.extra.push_back(uint8_t(0xA0 + i));
        for (size_t i = 0; i < c.data; ++i) a.data.push_back(uint8_t(i * 31));
        const fs::path path = dir.path() / (std::string(c.name) + ".wav");
        ASSERT_TRUE(write_types(a, path, {AudioFileType::Wav}).ok());
        const std::string bytes = test::read_file(path);
        ASSERT_EQ(bytes.size(), c.header + c.data);
        auto w = test::parse_wav(bytes);
        ASSERT_TRUE(w);
        // The RIFF size counts everything after its own 8-byte header.
        EXPECT_EQ(w->riff_size, bytes.size() - 8);
        EXPECT_EQ(w->fmt_size, c.fmt_size);
        EXPECT_EQ(w->tag, c.tag);
        EXPECT_EQ(w->channels, c.channels);
        EXPECT_EQ(w->sample_rate, c.rate);
        EXPECT_EQ(w->byte_rate, c.byte_rate);
        EXPECT_EQ(w->block_align, c.align);
        EXPECT_EQ(w->bits, c.bits);
        EXPECT_EQ(w->data, a.data);
        // Extra bytes are checked only when the fmt chunk has room for them. PCM's extra is
        // dropped.
        if (c.fmt_size > 16) {
            EXPECT_EQ(w->extra, a.extra);
        }
    }
}

TEST(WavWriter, RefusesWhatItCannotDescribe) {
    TempDir dir;
    Audio other = pcm(1, 16, 8000, 10);
    other.format = AudioFormat::Other;
    Audio no_align = pcm(1, 16, 8000, 10);
    no_align.format = AudioFormat::MsAdpcm;
    Audio long_extra = no_align;
    long_extra.block_align = 256;
    // 70000 bytes do not fit the 16-bit extra-size field of the fmt chunk.
    long_extra.extra.resize(70000);
    struct Case {
        const char* name;
        const Audio* audio;
        AudioError error;
    } cases[] = {
        {"other", &other, AudioError::unsupported_format(AudioFormat::Other)},
        {"ms-adpcm without block align", &no_align, AudioError::of(Kind::InvalidData)},
        {"extra beyond its 16-bit size", &long_extra, AudioError::of(Kind::InvalidData)},
    };
    for (const auto& c : cases) {
        auto r = write_types(*c.audio, dir.path() / c.name, {AudioFileType::Wav});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // None of the three refusals leaves a file.
    EXPECT_TRUE(files_in(dir.path()).empty());
}

// sox reads the PCM and float files we write and gets the same samples.
TEST(WavWriter, SoxReadsFormatAndSamples) {
    TempDir dir;
    Audio f32;
    f32.format = AudioFormat::IeeeFloat;
    f32.channels = 1;
    f32.bits_per_sample = 32;
    f32.sample_rate = 16000;
    test::ByteWriter floats;
    // 301 samples at amplitude 0.5 stay well inside [-1, 1].
    for (int i = 0; i < 301; ++i) floats.f32(float(std::sin(i * 0.05)) * 0.5f);
    f32.data = floats.bytes();

    struct Case {
        const char* name;
        Audio audio;
        const char* encoding;
        const char* raw_args;
    } cases[] = {
        {"pcm16", pcm(2, 16, 44100, 4097), "16-bit Signed Integer PCM", "-e signed-integer -b 16"},
        {"pcm8", pcm(1, 8, 11025, 1001), "8-bit Unsigned Integer PCM", "-e unsigned-integer -b 8"},
        {"pcm24", pcm(2, 24, 96000, 700), "24-bit Signed Integer PCM", "-e signed-integer -b 24"},
        {"float32", f32, "32-bit Floating Point PCM", "-e floating-point -b 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / (std::string(c.name) + ".wav");
        ASSERT_TRUE(write_types(c.audio, path, {AudioFileType::Wav}).ok());
        const std::string info = sh("soxi " + quoted(path));
        EXPECT_NE(info.find("Channels       : " + std::to_string(c.audio.channels)), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate    : " + std::to_string(c.audio.sample_rate)), std::string::npos) << info;
        EXPECT_NE(info.find(c.encoding), std::string::npos) << info;
        const fs::path raw = dir.path() / (std::string(c.name) + ".raw");
        // -L forces little-endian raw output, so it can be compared byte for byte with the
        // little-endian data.
        sh("sox -V1 " + quoted(path) + " -t raw " + c.raw_args + " -L " + quoted(raw));
        const std::string back = test::read_file(raw);
        ASSERT_EQ(back.size(), c.audio.data.size());
        if (c.audio.format == AudioFormat::IeeeFloat) {
            // sox carries floats through its 32-bit integer samples.
            for (size_t i = 0; i + 4 <= back.size(); i += 4) {
                float x, y;
                std::memcpy(&x, back.data() + i, 4);
                std::memcpy(&y, c.audio.data.data() + i, 4);
                ASSERT_NEAR(x, y, 1e-7) << i / 4;
            }
        } else {
            // PCM must come back byte for byte, including 8-bit unsigned and 24-bit samples.
            EXPECT_TRUE(std::vector<uint8_t>(back.begin(), back.end()) == c.audio.data);
        }
    }
}

// Reads `metaflac --list` into its metadata blocks (type name, is_last,
// the lines of the block).
struct FlacBlock {
    std::string type;
    bool last = false;
    std::string text;
};

std::vector<FlacBlock> metaflac_blocks(const fs::path& path) {
    const std::string out = sh("metaflac --list " + quoted(path));
    std::vector<FlacBlock> blocks;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // A "METADATA block #" line opens a new block. Lines before the first one are skipped.
        if (line.rfind("METADATA block #", 0) == 0) {
            blocks.emplace_back();
            continue;
        }
        if (blocks.empty()) continue;
        blocks.back().text += line + "\n";
        // "  type: 4 (VORBIS_COMMENT)" and "  is last: true"
        if (auto at = line.find("type: "); at != std::string::npos && line.find('(') != std::string::npos)
            blocks.back().type = line.substr(line.find('(') + 1, line.find(')') - line.find('(') - 1);
        if (line.find("is last: true") != std::string::npos) blocks.back().last = true;
    }
    return blocks;
}

TEST(FlacWriter, StreamPassesFlacAndDecodesToTheSameSamples) {
    TempDir dir;
    struct Case {
        const char* name;
        Audio audio;
        // Frames are 4096 samples except the last, which holds the rest: 10000 = 2 * 4096 + 1808,
        // and 5000 = 4096 + 904.
        std::vector<int> frame_sizes;  // expected block size of each frame
    } cases[] = {
        {"stereo16", pcm(2, 16, 44100, 10000), {4096, 4096, 1808}},
        {"mono8", pcm(1, 8, 22050, 5000), {4096, 904}},
        {"stereo24", pcm(2, 24, 48000, 4096), {4096}},
        {"six channels", pcm(6, 16, 48000, 300), {300}},
        {"no samples", pcm(2, 16, 44100, 0), {}},
        // Hundreds of KiB of frames: the stream reaches the file in several
        // pieces before STREAMINFO is filled in.
        {"long stereo24", pcm(2, 24, 48000, 60000), [] {
             std::vector<int> sizes(14, 4096);
             // 60000 - 14 * 4096 = 60000 - 57344 = 2656 samples in the last frame.
             sizes.push_back(60000 - 14 * 4096);
             return sizes;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = dir.path() / c.name;
        ASSERT_TRUE(write_types(c.audio, base, {AudioFileType::Flac}).ok());
        const fs::path flac = fs::path(base).replace_extension("flac");
        sh("flac -s -t " + quoted(flac));  // frame CRCs and the MD5 signature

        const auto blocks = metaflac_blocks(flac);
        // Exactly two metadata blocks: STREAMINFO first and not last, then the comment block,
        // which is last.
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].type, "STREAMINFO");
        EXPECT_FALSE(blocks[0].last);
        // The minimum and maximum block sizes are 4096 even when every frame is shorter, as with
        // six channels of 300 frames.
        EXPECT_NE(blocks[0].text.find("minimum blocksize: 4096 samples"), std::string::npos) << blocks[0].text;
        EXPECT_NE(blocks[0].text.find("maximum blocksize: 4096 samples"), std::string::npos);
        // An all-zero MD5 would mean no signature was computed.
        EXPECT_EQ(blocks[0].text.find("MD5 signature: 00000000000000000000000000000000"), std::string::npos);
        EXPECT_EQ(blocks[1].type, "VORBIS_COMMENT");
        EXPECT_TRUE(blocks[1].last);
        // Traced: 4 (vendor length) + 21 (vendor string) + 4 (comment count) + 4 (comment length)
        // + 14 (the one comment) = 47 bytes.
        EXPECT_NE(blocks[1].text.find("length: 47"), std::string::npos) << blocks[1].text;
        EXPECT_NE(blocks[1].text.find("vendor string: Exported by KelvorLib\n"), std::string::npos);
        EXPECT_NE(blocks[1].text.find("comments: 1\n"), std::string::npos);
        EXPECT_NE(blocks[1].text.find("comment[0]: ARTIST=Brennic\n"), std::string::npos);

        // Frame sizes from flac's analysis.
        const fs::path ana = dir.path() / (std::string(c.name) + ".ana");
        sh("flac -s -a -o " + quoted(ana) + " " + quoted(flac));
        std::vector<int> sizes;
        std::istringstream analysis(test::read_file(ana));
        for (std::string line; std::getline(analysis, line);)
            if (line.rfind("frame=", 0) == 0) {
                const auto at = line.find("blocksize=");
                ASSERT_NE(at, std::string::npos) << line;
                // Adding 10 skips "blocksize=", and stoi reads the number that follows.
                sizes.push_back(std::stoi(line.substr(at + 10)));
            }
        EXPECT_EQ(sizes, c.frame_sizes);

        // flac's own decode to WAVE gives back the data (8-bit unsigned too).
        const fs::path back = dir.path() / (std::string(c.name) + "_back.wav");
        // The decode back to WAVE gives 8-bit samples in unsigned form, matching the +128 offset
        // pcm applies.
        sh("flac -s -d -o " + quoted(back) + " " + quoted(flac));
        auto w = read_wav(back);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->channels, c.audio.channels);
        EXPECT_EQ(w->sample_rate, c.audio.sample_rate);
        EXPECT_EQ(w->bits, c.audio.bits_per_sample);
        EXPECT_TRUE(w->data == c.audio.data);
    }
}

TEST(FlacWriter, RefusalsWriteNothing) {
    Audio adpcm = pcm(2, 16, 44100, 100);
    adpcm.format = AudioFormat::MsAdpcm;
    adpcm.block_align = 512;
    Audio float32 = pcm(1, 32, 44100, 100);
    float32.format = AudioFormat::IeeeFloat;
    const AudioError encoder_failed = AudioError::of(Kind::EncoderFailed);
    struct Case {
        const char* name;
        Audio audio;
        AudioError error;
    } cases[] = {
        {"ms-adpcm", adpcm, AudioError::unsupported_format(AudioFormat::MsAdpcm)},
        {"float", float32, AudioError::unsupported_format(AudioFormat::IeeeFloat)},
        {"32-bit", pcm(2, 32, 44100, 100), encoder_failed},
        {"12-bit", pcm(1, 12, 44100, 100), encoder_failed},
        {"no channels", pcm(0, 16, 44100, 0), encoder_failed},
        {"nine channels", pcm(9, 16, 44100, 100), encoder_failed},
        {"no sample rate", pcm(1, 16, 0, 100), encoder_failed},
        {"sample rate beyond the encoder's", pcm(1, 16, 700001, 100), encoder_failed},
        {"sample rate 0xFFFFFFFF", pcm(1, 16, 0xFFFFFFFFu, 100), encoder_failed},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check before any file is created gives the same refusal.
        auto checked = check_flac(c.audio);
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), c.error);
        auto writer = BufferedWriter::create(dir.path() / "out.flac");
        ASSERT_TRUE(writer.ok());
        auto r = write_flac(c.audio, *writer);
        ASSERT_FALSE(r.ok());
        // Non-PCM formats are refused by format. Every refusal of PCM parameters is EncoderFailed.
        EXPECT_EQ(r.error(), c.error);
        // A position of 0 shows that write_flac wrote no byte before refusing.
        EXPECT_EQ(writer->position(), 0u);
    }
}

}  // namespace
}  // namespace kelvor

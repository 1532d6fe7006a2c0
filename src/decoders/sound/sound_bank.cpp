#include "decoders/sound/sound_bank.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "catalogue/entry_layout.hpp"
#include "catalogue/resource_file.hpp"
#include "kelvor/utils/bounded_reader.hpp"
#include "kelvor/utils/utf8.hpp"

namespace evil_within {

using kelvor::Endian;
using kelvor::err;
using kelvor::load_bytes;
using kelvor::Result;
namespace fs = std::filesystem;

namespace {

using namespace sound_bank_layout;
constexpr uint64_t kKeyRecord = 16;
// Names are scanned in pieces of this size, so a large table is never held whole.
constexpr size_t kNameChunk = 16 * 1024;

AssetError audio_failed(const kelvor::AudioError& e) {
    return AssetError::make(AssetError::Kind::AudioFailed, e.message());
}

}  // namespace

Result<SoundFormat, AssetError> parse_sound_format(std::span<const uint8_t> bank, uint64_t index) {
    GameBytesReader in(bank);
    KELVOR_TRY(in.require(1, kVersionsAt));  // the version count and the byte before the records
    in.seek(kVersionCountAt);
    KELVOR_TRY_ASSIGN(count, in.read<uint32_t>(Endian::Big));
    // Both record runs must lie in the bank before any is used.
    KELVOR_TRY(in.seek_within(kVersionsAt + kVersionRecord * count));
    KELVOR_TRY(in.require(count, kFormatRecord));
    if (index >= count) return err(AssetError::invalid_path());
    KELVOR_TRY(in.skip_within(kFormatRecord * index));
    KELVOR_TRY_ASSIGN(record, in.bytes(kFormatRecord));

    const uint8_t* at = record.data();
    SoundFormat format;
    format.stored_size = load_bytes<uint32_t>(at + kStoredSizeAt, Endian::Big);
    format.channels = load_bytes<uint16_t>(at + kChannelsAt, Endian::Little);
    format.sample_rate = load_bytes<uint32_t>(at + kSampleRateAt, Endian::Little);
    format.block_align = load_bytes<uint16_t>(at + 32, Endian::Little);
    format.bits_per_sample = load_bytes<uint16_t>(at + 34, Endian::Little);
    std::memcpy(format.extra.data(), at + 38, format.extra.size());
    return format;
}

std::string streamed_sound_key(std::string_view entry_name) {
    const size_t slash = entry_name.find_last_of("/\\");
    const size_t file_at = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = entry_name.rfind('.');
    // A dot that starts the last component names no extension (".door").
    std::string_view stem = entry_name;
    if (dot != std::string_view::npos && dot > file_at) stem = entry_name.substr(0, dot);
    std::string key;
    key.reserve(11 + stem.size() + 8);
    key += "compressed/";
    key += stem;
    key += ".msadpcm";
    return key;
}

fs::path streamed_data_path(const SoundAsset& sound) {
    fs::path folder;
    std::string stem;
    if (sound.entry.container) {
        const fs::path& container = *sound.entry.container;
        if (container.has_relative_path()) folder = container.parent_path();
        stem = container.stem().string();
    }
    if (!sound.language.empty()) {
        stem += '_';
        stem += sound.language;
    }
    stem += ".streamed";
    return folder / stem;
}

// ---------------------------------------------------------------------------
// Streamed data sources

Result<StreamedFile, AssetError> StreamedFile::open(const fs::path& path) {
    // Only a regular file: opening a pipe or a device could block or never end.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return err(AssetError(IoError::from_system(ec)));
    if (!fs::is_regular_file(status))
        return err(AssetError(IoError::from_system(std::make_error_code(std::errc::no_such_file_or_directory))));
    auto file = kelvor::platform::File::open(path, kelvor::platform::File::Mode::Read);
    if (!file) return err(AssetError(IoError::from_system(file.error())));
    auto size = file->size();
    if (!size) return err(AssetError(IoError::from_system(size.error())));
    return StreamedFile(std::move(*file), *size);
}

Result<void, IoError> StreamedFile::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (offset > size_ || out.size() > size_ - offset) return err(IoError::eof());
    if (out.empty()) return {};
    auto r = file_.read_exact_at(offset, out);
    if (!r) return err(IoError::from_system(r.error()));
    return {};
}

Result<void, IoError> StreamedBytes::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return err(IoError::eof());
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
}

// ---------------------------------------------------------------------------
// Key table

namespace {

Result<uint32_t, IoError> read_be32(StreamedSource& source, uint64_t at) {
    uint8_t raw[4];
    KELVOR_TRY(source.read_at(at, raw));
    return load_bytes<uint32_t>(raw, Endian::Big);
}

// Checks the bytes of one name for UTF-8 as they arrive in pieces: a
// sequence cut by the end of a piece is finished with the next piece's bytes.
class Utf8Pieces {
public:
    void add(std::string_view piece) {
        if (!valid_) return;
        if (pending_ != 0) {
            const size_t take = std::min(sequence_length(held_[0]) - pending_, piece.size());
            std::memcpy(held_ + pending_, piece.data(), take);
            pending_ += take;
            piece.remove_prefix(take);
            if (pending_ < sequence_length(held_[0])) return;
            valid_ = kelvor::utf8::is_valid({held_, pending_});
            pending_ = 0;
            if (!valid_) return;
        }
        // A lead byte among the last three whose sequence runs past the piece
        // waits for the next one.
        size_t split = piece.size();
        for (size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
            const auto byte = static_cast<uint8_t>(piece[piece.size() - back]);
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
            if (byte >= 0xC0 && sequence_length(static_cast<char>(byte)) > back) split = piece.size() - back;
            break;
        }
        valid_ = kelvor::utf8::is_valid(piece.substr(0, split));
        pending_ = piece.size() - split;
        std::memcpy(held_, piece.data() + split, pending_);
    }

    // Whether the name's bytes so far are UTF-8 and end on a whole character;
    // starts the next name.
    bool finish() noexcept {
        const bool ok = valid_ && pending_ == 0;
        valid_ = true;
        pending_ = 0;
        return ok;
    }

private:
    static size_t sequence_length(char lead) noexcept {
        const auto b = static_cast<uint8_t>(lead);
        return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    }

    char held_[4] = {};
    size_t pending_ = 0;
    bool valid_ = true;
};

// Position of `key` among the `count` names of the block [at, at + length):
// the first equal name wins. Names are compared piece by piece as they are
// read and nothing of a name is kept; each name read must be UTF-8, as a
// read text must (Io, invalid data, otherwise).
Result<uint32_t, AssetError> find_key(StreamedSource& source, std::string_view key, uint64_t at, uint64_t length,
                                      uint32_t count) {
    const uint64_t end = at + length;
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>({length, kNameChunk, source.size()})));
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    }
    uint32_t index = 0;
    size_t matched = 0;   // bytes of the key matched by the current name so far
    bool equal = true;    // the current name is still a prefix of the key
    Utf8Pieces text;
    for (uint64_t pos = at; pos < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(end - pos, chunk.size()));
        if (n == 0) break;
        if (auto r = source.read_at(pos, {chunk.data(), n}); !r) return err(AssetError(r.error()));
        size_t p = 0;
        while (p < n) {
            const auto* nul = static_cast<const uint8_t*>(std::memchr(chunk.data() + p, 0, n - p));
            const size_t piece_end = nul ? static_cast<size_t>(nul - chunk.data()) : n;
            const size_t piece = piece_end - p;
            if (equal) {
                equal = matched + piece <= key.size() && std::memcmp(key.data() + matched, chunk.data() + p, piece) == 0;
                matched += piece;
            }
            text.add({reinterpret_cast<const char*>(chunk.data() + p), piece});
            if (!nul) break;
            if (!text.finish()) return err(AssetError(IoError::invalid_data()));
            if (equal && matched == key.size()) return index;
            if (++index == count) return err(AssetError::invalid_path());
            matched = 0;
            equal = true;
            p = piece_end + 1;
        }
        pos += n;
    }
    // The block ended inside a name: a name without its NUL.
    return err(IoError::eof());
}

}  // namespace

Result<std::vector<uint8_t>, AssetError> read_streamed_sound(StreamedSource& source, std::string_view key,
                                                             uint32_t stored_size) {
    KELVOR_TRY_ASSIGN(table, read_be32(source, 4));
    const uint64_t t = table;
    KELVOR_TRY_ASSIGN(length, read_be32(source, t + 20));
    KELVOR_TRY_ASSIGN(count, read_be32(source, t + 24));
    if (count == 0) return err(AssetError::invalid_path());

    const uint64_t names_at = t + 28;
    KELVOR_TRY_ASSIGN(index, find_key(source, key, names_at, length, count));

    uint8_t record[kKeyRecord];
    KELVOR_TRY(source.read_at(names_at + length + kKeyRecord * index, record));
    const uint64_t offset = load_bytes<uint32_t>(record + 4, Endian::Big);
    const uint32_t size = std::min(load_bytes<uint32_t>(record + 8, Endian::Big), stored_size);
    // The sound's bytes must lie in the file before they are reserved.
    if (offset > source.size() || size > source.size() - offset) return err(IoError::eof());
    std::vector<uint8_t> data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    }
    KELVOR_TRY(source.read_at(offset, data));
    return data;
}

Result<kelvor::Audio, AssetError> sound_audio(const SoundFormat& format, std::vector<uint8_t> data) {
    auto audio = kelvor::Audio::create(std::vector<uint8_t>(format.extra.begin(), format.extra.end()), std::move(data),
                                       format.block_align, format.channels, format.sample_rate,
                                       format.bits_per_sample, kelvor::AudioFormat::MsAdpcm);
    if (!audio) return err(audio_failed(audio.error()));
    if (auto converted = audio->convert_to_pcm(); !converted) return err(audio_failed(converted.error()));
    return std::move(*audio);
}

Result<kelvor::Audio, AssetError> read_sound(const SoundAsset& sound) {
    KELVOR_TRY_ASSIGN(bank, read_resource_entry<EntryBytes>(sound.entry, false));
    KELVOR_TRY_ASSIGN(format, parse_sound_format(bank, sound.index));
    const std::string key = streamed_sound_key(sound.entry.name);

    KELVOR_TRY_ASSIGN(file, StreamedFile::open(streamed_data_path(sound)));
    KELVOR_TRY_ASSIGN(data, read_streamed_sound(file, key, format.stored_size));
    return sound_audio(format, std::move(data));
}

}  // namespace evil_within

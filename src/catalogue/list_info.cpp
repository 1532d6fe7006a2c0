/*
 * Builds the asset list's payloads (sizes, counts, first status) from the head of each entry's
 * stored bytes. A reader either opens the entry's data file or takes one already open. It then
 * reads a first prefix sized for its kind through with_head and hands those bytes to a parser. A
 * parser short of bytes fails with an unexpected-EOF error, and with_head then reads further and
 * parses again; any other error, or a read that already reaches the entry's end, ends the loop. No
 * parser moves the entry out before its last check, so a parse retried with more bytes still has
 * it. Unpacked base models skip the buffer and walk the file through a moving window.
 */
#include "catalogue/list_info.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include "catalogue/entry_layout.hpp"

namespace evil_within {

using kelvor::Endian;
using kelvor::load_bytes;
using kelvor::err;
using kelvor::Result;
namespace fs = std::filesystem;

namespace {

// Entries inside a pkr are little-endian and all others big-endian; only the image size and the
// ordinary model's mesh count follow this, while the other fields here use a fixed order.
constexpr Endian flavour_order(const ResourceEntry& e) { return e.in_pkr ? Endian::Little : Endian::Big; }

// The caller passes its emptiness test, for example a 0×0 image or a bank version whose streamed
// file is missing, and gets Placeholder when it holds and Loaded otherwise.
AtomicStatus status_if(bool placeholder) {
    return placeholder ? AtomicStatus(AssetStatus::Placeholder) : AtomicStatus(AssetStatus::Loaded);
}

// A stored entry is first read as far as its reader usually needs; while the
// reader runs past the bytes read, the read is extended (doubling, never past
// the entry), so an entry is read once and only as far as its reader walks.
// A packed entry comes as its header-only read.
constexpr uint32_t kImageHead = 64;
constexpr uint32_t kModelHead = 16;
constexpr uint32_t kSoundBankHead = 1024;
constexpr uint32_t kAnimationSetHead = 8;

// Parses the head again after each extension. For example, with a prefix of 16 and 100 stored
// bytes, the 16 read bytes grow to max(32, 64) = 64 and then to min(128, 100) = 100. Only the new
// tail is read from the file each time, and reaching 100 marks the head complete, so a last EOF is
// returned as the error.
template <class Payload, class Parse>
Result<Payload, AssetError> with_head(const DataFile& file, ResourceEntry& entry, uint32_t prefix, Parse&& parse) {
    auto head = file.head(entry, prefix);
    if (!head) return err(head.error());
    std::vector<uint8_t>& bytes = head->bytes;
    for (;;) {
        auto result = parse(std::span<const uint8_t>(bytes));
        if (result || head->complete || !result.error().is_io(IoErrorKind::UnexpectedEof)) return result;
        const size_t have = bytes.size();
        const auto want = static_cast<size_t>(std::min<uint64_t>(entry.stored_size, std::max<uint64_t>(2 * uint64_t{have}, 64)));
        try {
            bytes.resize(want);
        } catch (const std::bad_alloc&) {
            return err(AssetError(IoError::out_of_memory()));
        }
        // The read starts at `have` into the just-grown tail, so bytes already held are kept and
        // not read twice.
        if (auto r = file.read_stored_at(entry, have, std::span<uint8_t>(bytes).subspan(have)); !r) return err(r.error());
        head->complete = want == entry.stored_size;
    }
}

// The bytes a base model walk reads, from a buffer...
class SpanBytes {
public:
    explicit SpanBytes(std::span<const uint8_t> data) : reader_(data) {}
    // Fails through the reader when fewer than n bytes lie at position. That is the EOF that lets
    // with_head extend a packed base model's head.
    Result<const uint8_t*, AssetError> at(uint64_t position, size_t n) {
        reader_.seek(position);
        KELVOR_TRY_ASSIGN(bytes, reader_.bytes(n));
        return bytes.data();
    }

private:
    GameBytesReader reader_;
};

// ...or from a stored entry through a window of a few KiB moved to where the
// walk reads: the walk reads the numbers it uses and never the joint names it
// steps over, however long they claim to be.
class StoredWindow {
public:
    static constexpr size_t kWindow = 4096;

    StoredWindow(const DataFile& file, const ResourceEntry& entry) : file_(file), entry_(entry) {}
    // Serves the call from the window when all n bytes lie inside it. Otherwise it rereads from
    // position, taking at least n bytes and usually a whole window, clipped at the entry's end.
    // The returned pointer is only good until the next call, because the window is resized and
    // refilled.
    Result<const uint8_t*, AssetError> at(uint64_t position, size_t n) {
        if (position >= start_ && position - start_ <= window_.size() && window_.size() - (position - start_) >= n)
            return window_.data() + (position - start_);
        if (position > entry_.stored_size || entry_.stored_size - position < n) return err(IoError::eof());
        const size_t length = static_cast<size_t>(std::min<uint64_t>(entry_.stored_size - position, std::max(kWindow, n)));
        window_.resize(length);
        start_ = position;
        // The window is emptied on a failed read so its partly filled bytes can never satisfy a
        // later hit.
        if (auto r = file_.read_stored_at(entry_, position, window_); !r) {
            window_.clear();
            return err(r.error());
        }
        return window_.data();
    }

private:
    // Both are references: the window must not outlive the open file or the entry it was built
    // over.
    const DataFile& file_;
    const ResourceEntry& entry_;
    std::vector<uint8_t> window_;
    // Stored offset of window_[0].
    uint64_t start_ = 0;
};

// A base model's head walked to its mesh count. Every number of a base
// model is big-endian in both flavours; the joint names' lengths are
// little-endian.
// Where a base model's joint block lies.
constexpr uint64_t base_model_joint_block(const ResourceEntry& entry) {
    return base_model_layout::joints_at(entry.in_pkr);
}

// Reads the block length and joint count at the joint block, then steps over the j8 joint names by
// their length prefixes alone. It then skips j8 bytes plus the remap area and reads the mesh
// count. Each pointer from bytes.at is used before the next call, so it is still valid for either
// byte source.
template <class Bytes>
Result<ModelAsset, AssetError> walk_base_model(ResourceEntry& entry, Bytes& bytes) {
    const uint64_t s = base_model_joint_block(entry);
    auto block = bytes.at(s, 4);
    if (!block) return err(block.error());
    const uint32_t block_length = load_bytes<uint32_t>(*block, Endian::Big);
    auto joint_count = bytes.at(s + base_model_layout::kJointCountInBlock, 2);
    if (!joint_count) return err(joint_count.error());
    const uint16_t joints = load_bytes<uint16_t>(*joint_count, Endian::Big);
    const uint16_t j8 = base_model_layout::rounded_joint_count(joints);
    // At most 65528 steps of 4 + 2^32 - 1 bytes: no overflow in 64 bits.
    uint64_t position = base_model_layout::names_at(entry.in_pkr, block_length);
    for (uint32_t i = 0; i < j8; ++i) {
        auto length = bytes.at(position, 4);
        if (!length) return err(length.error());
        position += 4 + uint64_t{load_bytes<uint32_t>(*length, Endian::Little)};
    }
    position += uint64_t{j8} + base_model_layout::after_remap(j8);
    auto meshes = bytes.at(position, 4);
    if (!meshes) return err(meshes.error());
    ModelAsset out;
    out.is_base_model = true;
    out.mesh_count = load_bytes<uint32_t>(*meshes, Endian::Big);
    out.bone_count = joints;
    out.status = status_if(out.mesh_count == 0 && out.bone_count == 0);
    // Moved only once every read has succeeded, so a walk failing with EOF leaves the entry for
    // with_head's retry.
    out.entry = std::move(entry);
    return out;
}

// Resolves the entry's data file, opens it and runs fn on it; a failed resolve or open returns its
// error in fn's own result type.
template <class Fn>
auto with_opened(const ResourceEntry& entry, Fn&& fn) -> decltype(fn(std::declval<const DataFile&>())) {
    auto path = entry_data_file(entry);
    if (!path) return err(path.error());
    auto file = DataFile::open(*path);
    if (!file) return err(file.error());
    return fn(*file);
}


}  // namespace

// A packed entry (stored size differing from size) always starts with kHeadInputPiece, whatever
// its kind. Every size is clipped to the stored bytes, so an unpacked 40-byte image gives min(64,
// 40) = 40.
uint32_t first_read_size(ListReader reader, const ResourceEntry& entry) noexcept {
    uint64_t size = 0;
    if (entry.stored_size != entry.size) {
        size = kHeadInputPiece;
    } else {
        switch (reader) {
            case ListReader::Image: size = kImageHead; break;
            case ListReader::Model: size = kModelHead; break;
            // Covers everything up to the joint block plus one window of the stored walk.
            case ListReader::BaseModel: size = base_model_joint_block(entry) + StoredWindow::kWindow; break;
            case ListReader::SoundBank: size = kSoundBankHead; break;
            case ListReader::AnimationSet: size = kAnimationSetHead; break;
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(size, entry.stored_size));
}

// -1 gives an empty code, so the streamed file name gets no language suffix; indices 0 and 5 both
// give "en".
std::optional<std::string_view> sound_language(int32_t index) noexcept {
    switch (index) {
        case -1: return std::string_view{};
        case 0:
        case 5: return std::string_view{"en"};
        case 1: return std::string_view{"es"};
        case 2: return std::string_view{"fr"};
        case 3: return std::string_view{"it"};
        case 4: return std::string_view{"de"};
        default: return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Parsers over the head bytes

Result<ImageAsset, AssetError> parse_image_info(ResourceEntry& entry, std::span<const uint8_t> data) {
    const bool le = entry.in_pkr;
    // Too few bytes is EOF, so with_head reads more. A wrong magic below is invalid data, which
    // ends the read at once.
    if (data.size() < image_layout::header_size(le)) return err(IoError::eof());
    static constexpr uint8_t kMagicLe[4] = {0x42, 0x49, 0x4D, 0x08};
    static constexpr uint8_t kMagicBe[4] = {0x09, 0x4D, 0x49, 0x42};
    if (std::memcmp(data.data() + image_layout::kMagicAt, le ? kMagicLe : kMagicBe, 4) != 0)
        return err(AssetError::invalid_data());
    const size_t at = image_layout::size_at(le);
    ImageAsset out;
    out.width = load_bytes<uint32_t>(data.data() + at, flavour_order(entry));
    out.height = load_bytes<uint32_t>(data.data() + at + 4, flavour_order(entry));
    out.status = status_if(out.width == 0 && out.height == 0);
    out.entry = std::move(entry);
    return out;
}

// An ordinary model needs only its mesh count at a fixed offset. A base model is walked over the
// given bytes, and when the walk runs past them the EOF makes with_head read more.
Result<ModelAsset, AssetError> parse_model_info(ResourceEntry& entry, bool is_base_model,
                                                std::span<const uint8_t> data) {
    ModelAsset out;
    out.is_base_model = is_base_model;
    if (!is_base_model) {
        if (data.size() < model_layout::kMeshCountAt + 4) return err(IoError::eof());
        out.mesh_count = load_bytes<uint32_t>(data.data() + model_layout::kMeshCountAt, flavour_order(entry));
        out.status = status_if(out.mesh_count == 0);
        out.entry = std::move(entry);
        return out;
    }
    SpanBytes bytes(data);
    return walk_base_model(entry, bytes);
}

// Answers from the cache when it can; otherwise it asks the file system and stores the answer.
bool StreamedFiles::missing(const fs::path& path) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = missing_.find(path); it != missing_.end()) return it->second;
    }
    // Asked outside the lock, so banks of other paths are not held up; two
    // threads asking for one new path at once both ask (the same answer).
    std::error_code ec;
    const auto found = fs::status(path, ec);
    // Any error from status, not only not-found, counts the file as missing.
    const bool missing = ec || found.type() == fs::file_type::not_found;
    std::lock_guard lock(mutex_);
    // try_emplace keeps an answer another thread stored in the meantime and returns the stored
    // one.
    return missing_.try_emplace(path, missing).first->second;
}

// Reads the big-endian version count. It then checks that every version record and every format
// record lies in the data, and only then lists one sound per version whose language index is
// known.
Result<std::vector<SoundAsset>, AssetError> parse_sound_bank_info(ResourceEntry& entry, std::span<const uint8_t> data,
                                                                  StreamedFiles* streamed) {
    using namespace sound_bank_layout;
    GameBytesReader c(data);
    KELVOR_TRY(c.skip_within(kVersionCountAt));
    KELVOR_TRY_ASSIGN(count, c.read<uint32_t>(Endian::Big));
    // A bank of no versions lists nothing: the byte at 8 and the records
    // after it are never read, so the 8 bytes up to the count suffice.
    if (count == 0) return std::vector<SoundAsset>{};
    KELVOR_TRY(c.seek_within(kVersionsAt));
    // Both record runs must lie in the data before anything is kept.
    const uint64_t formats_at = kVersionsAt + kVersionRecord * uint64_t{count};
    KELVOR_TRY(c.require(count, kVersionRecord + kFormatRecord));

    std::vector<SoundAsset> out;
    if (!entry.container) return out;  // never without an index file; nothing to list
    // Without a shared cache, each path is asked at most once within this bank only.
    StreamedFiles own;
    if (!streamed) streamed = &own;
    const fs::path& container = *entry.container;
    // A container that is a bare name keeps its streamed files beside it in the current directory,
    // which is an empty folder.
    const fs::path folder = container.has_relative_path() ? container.parent_path() : fs::path();
    const std::string stem = container.stem().string();

    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* version = data.data() + kVersionsAt + kVersionRecord * uint64_t{i};
        auto language = sound_language(load_bytes<int32_t>(version, Endian::Big));
        if (!language) continue;
        const uint8_t* format = data.data() + formats_at + kFormatRecord * uint64_t{i};
        std::string file_name = stem;
        if (!language->empty()) {
            file_name += '_';
            file_name += *language;
        }
        file_name += ".streamed";
        const bool missing = streamed->missing(folder / file_name);

        SoundAsset sound;
        // Copied rather than moved, because every sound of the bank carries the same entry.
        sound.entry = entry;
        sound.language = *language;
        sound.status = status_if(missing);
        // The record's position among all versions, counting the ones skipped for an unknown
        // language.
        sound.index = i;
        sound.size = load_bytes<uint32_t>(format + kStoredSizeAt, Endian::Big);
        sound.channels = load_bytes<uint16_t>(format + kChannelsAt, Endian::Little);
        sound.sample_rate = load_bytes<uint32_t>(format + kSampleRateAt, Endian::Little);
        out.push_back(std::move(sound));
    }
    return out;
}

// The count is little-endian in both flavours, unlike the image and ordinary model fields.
Result<AnimationSetAsset, AssetError> parse_animation_set_info(ResourceEntry& entry,
                                                               std::span<const uint8_t> data) {
    if (data.size() < animation_set_layout::kAnimationCountAt + 4) return err(IoError::eof());
    AnimationSetAsset out;
    out.animation_count = load_bytes<uint32_t>(data.data() + animation_set_layout::kAnimationCountAt, Endian::Little);
    out.status = status_if(out.animation_count == 0);
    out.entry = std::move(entry);
    return out;
}

// ---------------------------------------------------------------------------
// Readers

Result<ImageAsset, AssetError> image_asset_info(ResourceEntry entry, const DataFile& file) {
    return with_head<ImageAsset>(file, entry, kImageHead, [&](std::span<const uint8_t> d) { return parse_image_info(entry, d); });
}

Result<ModelAsset, AssetError> model_asset_info(ResourceEntry entry, bool is_base_model, const DataFile& file) {
    // An unpacked base model is walked straight over the file, so joint names are never read. A
    // packed one must be inflated, so it goes through the head buffer like an ordinary model.
    if (is_base_model && entry.stored_size == entry.size) {
        StoredWindow bytes(file, entry);
        return walk_base_model(entry, bytes);
    }
    return with_head<ModelAsset>(file, entry, kModelHead, [&](std::span<const uint8_t> d) {
        return parse_model_info(entry, is_base_model, d);
    });
}

Result<std::vector<SoundAsset>, AssetError> sound_bank_info(ResourceEntry entry, const DataFile& file,
                                                            StreamedFiles* streamed) {
    return with_head<std::vector<SoundAsset>>(file, entry, kSoundBankHead, [&](std::span<const uint8_t> d) {
        return parse_sound_bank_info(entry, d, streamed);
    });
}

Result<AnimationSetAsset, AssetError> animation_set_info(ResourceEntry entry, const DataFile& file) {
    return with_head<AnimationSetAsset>(
        file, entry, kAnimationSetHead, [&](std::span<const uint8_t> d) { return parse_animation_set_info(entry, d); });
}

Result<ImageAsset, AssetError> image_asset_info(ResourceEntry entry) {
    // The lambda moves the entry only after with_opened has finished using it to find the path.
    return with_opened(entry, [&](const DataFile& f) { return image_asset_info(std::move(entry), f); });
}

Result<ModelAsset, AssetError> model_asset_info(ResourceEntry entry, bool is_base_model) {
    return with_opened(entry, [&](const DataFile& f) { return model_asset_info(std::move(entry), is_base_model, f); });
}

Result<std::vector<SoundAsset>, AssetError> sound_bank_info(ResourceEntry entry) {
    return with_opened(entry, [&](const DataFile& f) { return sound_bank_info(std::move(entry), f); });
}

Result<AnimationSetAsset, AssetError> animation_set_info(ResourceEntry entry) {
    return with_opened(entry, [&](const DataFile& f) { return animation_set_info(std::move(entry), f); });
}

}  // namespace evil_within

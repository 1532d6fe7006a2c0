#include "catalogue/game_files.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <optional>
#include <system_error>
#include <variant>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "catalogue/list_info.hpp"
#include "catalogue/record_reader.hpp"

namespace evil_within {

namespace fs = std::filesystem;
using kelvor::err;
using kelvor::Result;

IndexFlavour files_flavour(const std::vector<fs::path>& files) {
    if (!files.empty() && files.front().extension() == ".ptr") return IndexFlavour::Ptr;
    return IndexFlavour::TangoResource;
}

namespace {

// The parent of a path; none for the empty path and for a root.
std::optional<fs::path> parent_of(const fs::path& p) {
    if (p.empty() || !p.has_relative_path()) return std::nullopt;
    return p.parent_path();
}

bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

fs::path find_game_root(const fs::path& first_file, IndexFlavour flavour) {
    const fs::path marker = flavour == IndexFlavour::Ptr ? fs::path("base") / "common.pkr"
                                                          : fs::path("base") / "common.tangoresource";
    fs::path folder = parent_of(first_file).value_or(first_file);
    for (;;) {
        if (exists_quietly(folder / marker)) return folder;
        auto up = parent_of(folder);
        if (!up) return folder;
        folder = std::move(*up);
    }
}

bool path_component_less(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const std::string& x = ia->native();
        const std::string& y = ib->native();
        if (int c = std::string_view(x).compare(y); c != 0) return c < 0;
    }
    return ia == a.end() && ib != b.end();
}

std::vector<fs::path> index_files_to_load(std::vector<fs::path> files, const fs::path& root, IndexFlavour flavour) {
    const std::string shared = flavour == IndexFlavour::Ptr ? "common.ptr" : "common.tangoresource";
    const bool chosen = std::any_of(files.begin(), files.end(), [&](const fs::path& f) {
        return ascii_lower(f.filename().string()) == shared;
    });
    if (!chosen)
        files.push_back(flavour == IndexFlavour::Ptr ? root / "base" / "ptr" / "common.ptr"
                                                     : root / "base" / "common.tangoresource");
    if (files.size() >= 2) std::stable_sort(files.begin(), files.end(), path_component_less);
    return files;
}

// ---------------------------------------------------------------------------
// Assets of one index
//
// A hostile index can make far more assets than it has bytes: entries that
// list one run of resources over and over, many resources pointing at one
// sound bank of many versions, every resource naming one long text, heads
// that claim gigabytes or overlap each other. So:
// - names are never copied: every asset shares its text with the index's
//   string table (see AssetName);
// - each distinct head (reader, offset, sizes) is read once, and the assets of
//   every resource that points at it are copied from that one result;
// - a head is read only as far as its reader walks: a stored head is
//   extended in place, a base model walked through a 4 KiB window, a packed
//   head inflated from 64 KiB pieces up to its 32 KiB of output;
// - the first reads of neighbouring heads are made as one read of at most
//   64 KiB (see head_runs); each head's bytes still count as its own read;
// - the heads of one index read at most twice the bytes their entries span
//   together, plus 1 MiB (see head_read_limit);
// - a sound bank's streamed files are asked of the file system once per path;
// - the assets one index makes are at most kAssetsPerByte per byte read for
//   it: the bytes of its tables (texts, resource and entry records) and the
//   bytes its heads read. Real indexes list one asset per 50 to 100 such
//   bytes; past the limit the file fails with the resource error (out of
//   memory) before the assets are made.
//
// The bound of a load, per index file, with B the bytes read as above:
// memory is the index's own tables (a .ptr body at most 2 GiB and 1032
// times its stream), at most B assets of a fixed-size record each (about
// 200 bytes with the map's share, names not counted as they are the
// tables'), and at most 96 KiB of head bytes plus one 64 KiB run of heads
// per worker in flight; time is linear in B, in the asset count and in the
// file-status calls (one per distinct streamed path).

namespace {

constexpr uint64_t kAssetsPerByte = 1;

struct HeadJob {
    ListReader reader;
    ResourceEntry entry;  // the first resource that points at the head
};

// A resource whose assets come from head job `job`.
struct HeadUse {
    size_t job;
    ResourceEntry entry;
};

// One slot of the file's asset list: an asset made at once, or a head's.
using Slot = std::variant<GameAsset, HeadUse>;

using HeadResult = Result<std::vector<GameAsset>, AssetError>;

HeadResult run_head_job(const HeadJob& job, const DataFile& file, StreamedFiles& streamed) {
    std::vector<GameAsset> out;
    auto wrap = [&](auto result) -> HeadResult {
        if (!result) return err(result.error());
        out.emplace_back(std::move(*result));
        return std::move(out);
    };
    ResourceEntry entry = job.entry;
    switch (job.reader) {
        case ListReader::Image: return wrap(image_asset_info(std::move(entry), file));
        case ListReader::Model: return wrap(model_asset_info(std::move(entry), false, file));
        case ListReader::BaseModel: return wrap(model_asset_info(std::move(entry), true, file));
        case ListReader::AnimationSet: return wrap(animation_set_info(std::move(entry), file));
        case ListReader::SoundBank: {
            auto sounds = sound_bank_info(std::move(entry), file, &streamed);
            if (!sounds) return err(sounds.error());
            out.reserve(sounds->size());
            for (auto& s : *sounds) out.emplace_back(std::move(s));
            return out;
        }
    }
    return out;
}

bool entry_named_type(std::string_view type, bool tango) {
    return type == "image" || type == "model" || type == "anim" || type == "baseModel" || (tango && type == "sample");
}

AssetError too_many_assets() { return AssetError(IoError::out_of_memory()); }

// What the heads of one index may read in all. A reader reads at most its own
// entry's stored bytes, so heads over separate bytes (as in every real game)
// read at most the bytes their entries span together. Entries that overlap
// each other (many base models walking one region from different offsets)
// would read the shared bytes again and again; their reads stop at twice the
// bytes spanned, plus a little, and the file fails with the resource error.
uint64_t head_read_limit(const std::vector<HeadJob>& jobs) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    ranges.reserve(jobs.size());
    for (const HeadJob& j : jobs) ranges.emplace_back(j.entry.offset, uint64_t{j.entry.offset} + j.entry.stored_size);
    std::sort(ranges.begin(), ranges.end());
    uint64_t spanned = 0, end = 0;
    for (const auto& [first, last] : ranges) {
        const uint64_t from = std::max(first, end);
        if (last > from) spanned += last - from;
        end = std::max(end, last);
    }
    return 2 * spanned + (uint64_t{1} << 20);
}

// Heads whose first reads lie this close together are read in one call, up
// to this many bytes a call: most heads of an index are small entries packed
// one after another, and a call costs far more than the bytes between them.
constexpr uint64_t kRunGap = 4096;
constexpr uint64_t kRunBytes = 64 * 1024;

// A run of heads read together: jobs order[first, last) over the file's
// bytes [from, to).
struct HeadRun {
    size_t first = 0, last = 0;
    uint64_t from = 0, to = 0;
};

// The jobs in the order of their bytes, cut into runs. Every byte a run reads
// lies within kRunGap of a head's first read, so the runs read at most
// kRunGap more bytes per head than the heads would read alone.
std::vector<HeadRun> head_runs(const std::vector<HeadJob>& jobs, std::vector<size_t>& order) {
    order.resize(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return jobs[a].entry.offset < jobs[b].entry.offset; });
    std::vector<HeadRun> runs;
    for (size_t at = 0; at < order.size(); ++at) {
        const ResourceEntry& e = jobs[order[at]].entry;
        const uint64_t from = e.offset, to = from + first_read_size(jobs[order[at]].reader, e);
        HeadRun* run = runs.empty() ? nullptr : &runs.back();
        if (run && from <= run->to + kRunGap && std::max(to, run->to) - run->from <= kRunBytes) {
            run->last = at + 1;
            run->to = std::max(run->to, to);
        } else {
            runs.push_back(HeadRun{at, at + 1, from, to});
        }
    }
    return runs;
}

// Each thread's buffer for the runs it reads.
std::span<uint8_t> run_buffer() {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(kRunBytes);
    return {buffer.get(), kRunBytes};
}

}  // namespace

namespace {

// What one resource becomes, by its type string and, for a few types, its
// name (the raw-files-only setting aside).
enum class Makes : uint8_t {
    RawRule,    // a Raw File when raw files are on, else nothing
    RawFile,    // a Raw File whatever the settings
    Nothing,
    Head,       // the assets its list reader makes of its head
    Material,
    World,      // a World, then the raw rule
    Skeleton,
    Network,    // a big-endian network, set aside under its entry name
    Animation,  // an animation of the network its type names, set aside
};

struct ResourceRule {
    Makes makes = Makes::RawRule;
    ListReader reader = ListReader::Image;  // for Makes::Head
};

ResourceRule resource_rule(std::string_view type, std::string_view name, bool tango) {
    if (tango && type.ends_with(".bmn")) return {Makes::Animation};
    if (type == "image") return {Makes::Head, ListReader::Image};
    if (type == "model") return {Makes::Head, ListReader::Model};
    if (type == "baseModel") return {Makes::Head, ListReader::BaseModel};
    if (type == "material") return {Makes::Material};
    if (type == "sample" && tango) return {Makes::Head, ListReader::SoundBank};
    if (type == "file" && name.ends_with(".entitysource")) return {Makes::World};
    if (type == "MorphemeNetworkDef") {
        if (tango) return {Makes::Network};
        if (name.ends_with(".mpk")) return {Makes::Head, ListReader::AnimationSet};
        if (name.ends_with(".bmn")) return {Makes::Skeleton};
        return {Makes::Nothing};
    }
    if (type == "stm" && !tango) return {Makes::RawFile};
    return {Makes::RawRule};
}

// The resources of one index walked in file order: the assets made at once
// and the uses of heads, in list order; each distinct head once; the
// big-endian networks and the animations set aside under their names.
struct IndexListing {
    std::vector<Slot> slots;
    std::vector<HeadJob> jobs;
    std::map<std::string_view, ResourceEntry> networks;  // a later one replaces an earlier one
    std::map<std::string_view, std::vector<ResourceEntry>> animations;
    uint64_t counted = 0;  // assets so far, one per use of a head
};

// The most assets `bytes` read may make.
uint64_t asset_budget(uint64_t bytes) {
    uint64_t budget = 0;
    if (__builtin_mul_overflow(kAssetsPerByte, bytes, &budget)) return UINT64_MAX;
    return budget;
}

// A use of a head: what tells heads apart (reader, offset, stored size and
// size), and the slot of the use.
struct HeadKey {
    uint32_t offset, stored_size, size;
    ListReader reader;
    size_t slot;

    static bool less(const HeadKey& a, const HeadKey& b) noexcept {
        return std::tie(a.offset, a.stored_size, a.size, a.reader, a.slot) <
               std::tie(b.offset, b.stored_size, b.size, b.reader, b.slot);
    }
    bool same_head(const HeadKey& o) const noexcept {
        return offset == o.offset && stored_size == o.stored_size && size == o.size && reader == o.reader;
    }
};

// Gives every head use its job: one job per distinct head, with the entry of
// its first use in list order; the jobs come in the order of their bytes.
void assign_head_jobs(IndexListing& listing, std::vector<HeadKey>& keys) {
    std::sort(keys.begin(), keys.end(), HeadKey::less);
    for (size_t at = 0; at < keys.size();) {
        const size_t job = listing.jobs.size();
        auto& first_use = std::get<HeadUse>(listing.slots[keys[at].slot]);
        listing.jobs.push_back(HeadJob{keys[at].reader, first_use.entry});
        size_t end = at;
        for (; end < keys.size() && keys[end].same_head(keys[at]); ++end)
            std::get<HeadUse>(listing.slots[keys[end].slot]).job = job;
        at = end;
    }
}

// Walks the entries; stops with the resource error once the assets counted
// pass the budget of the index's own bytes (each use of a head counts one).
Result<IndexListing, AssetError> list_resources(const ResourceIndex& index, const fs::path& file, bool tango,
                                                uint32_t load_settings) {
    const bool all_raw = load_settings & load_bits::kAllRaw;
    const bool raw_on = load_settings & load_bits::kRawFiles;
    const uint64_t budget = asset_budget(index.bytes);
    const auto container = std::make_shared<const fs::path>(file);
    IndexListing out;
    // Every resource listed once makes at most two assets at once; the slots
    // of an index that lists some more often grow past this.
    if (!detail::try_reserve(out.slots, index.resources.size())) return err(too_many_assets());
    std::vector<HeadKey> head_keys;

    auto asset = [&](GameAsset a) {
        ++out.counted;
        out.slots.emplace_back(std::move(a));
    };
    auto raw_file = [&](ResourceEntry entry, const AssetName& type) {
        asset(GameAsset(RawFileAsset{std::move(entry), type, {}}));
    };
    auto head = [&](ListReader reader, ResourceEntry entry) {
        head_keys.push_back({entry.offset, entry.stored_size, entry.size, reader, out.slots.size()});
        ++out.counted;
        out.slots.emplace_back(HeadUse{0, std::move(entry)});
    };

    for (const IndexEntry& e : index.entries) {
        const AssetName type = index.strings.name(e.type_index);
        const AssetName entry_name = index.strings.name(e.name_index);
        const bool by_entry_name = entry_named_type(type, tango);
        for (uint32_t k = 0; k < e.resource_count; ++k) {
            const IndexResource& r = index.resources[e.first_resource + k];
            ResourceEntry entry;
            entry.name = by_entry_name ? entry_name : index.strings.name(r.name_index);
            entry.container = container;
            entry.offset = r.offset;
            entry.stored_size = r.stored_size;
            entry.size = r.size;
            entry.in_pkr = !tango;

            const ResourceRule rule = all_raw ? ResourceRule{Makes::RawFile} : resource_rule(type, entry.name, tango);
            switch (rule.makes) {
                case Makes::RawRule:
                    if (raw_on) raw_file(std::move(entry), type);
                    break;
                case Makes::RawFile: raw_file(std::move(entry), type); break;
                case Makes::Nothing: break;
                case Makes::Head: head(rule.reader, std::move(entry)); break;
                case Makes::Material: asset(GameAsset(MaterialAsset{std::move(entry), {}})); break;
                case Makes::World:
                    asset(GameAsset(WorldAsset{entry, {}}));
                    if (raw_on) raw_file(std::move(entry), type);
                    break;
                case Makes::Skeleton: asset(GameAsset(SkeletonAsset{std::move(entry), {}})); break;
                case Makes::Network:
                    out.counted += 2;  // its animation set and skeleton
                    out.networks.insert_or_assign(index.strings.text(e.name_index), std::move(entry));
                    break;
                case Makes::Animation:
                    ++out.counted;
                    out.animations[index.strings.text(e.type_index)].push_back(std::move(entry));
                    break;
            }
            if (out.counted > budget) return err(too_many_assets());
        }
    }
    assign_head_jobs(out, head_keys);
    return out;
}

// The result of each distinct head, and the bytes the heads read.
struct HeadReads {
    std::vector<std::optional<HeadResult>> results;
    uint64_t bytes = 0;
};

// Reads every head once, on the pool, neighbours in one read (head_runs),
// through one open data file.
Result<HeadReads, AssetError> read_heads(const std::vector<HeadJob>& jobs) {
    HeadReads out;
    out.results.resize(jobs.size());
    if (jobs.empty()) return out;
    auto path = entry_data_file(jobs.front().entry);
    if (!path) return err(path.error());
    auto data = DataFile::open(*path);
    if (!data) return err(data.error());
    data->limit_reads(head_read_limit(jobs));
    StreamedFiles streamed;
    std::vector<size_t> order;
    const std::vector<HeadRun> runs = head_runs(jobs, order);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(size_t{0}, runs.size(), [&](size_t r) {
            const HeadRun& run = runs[r];
            const DataFile file =
                data->with_window(run.from, run_buffer().first(static_cast<size_t>(run.to - run.from)));
            for (size_t i = run.first; i != run.last; ++i)
                out.results[order[i]] = run_head_job(jobs[order[i]], file, streamed);
        });
    });
    // A cancelled load's group skips the runs it had not started: their
    // heads were never read.
    for (const auto& result : out.results)
        if (!result) return err(AssetError(IoError::from_system(std::make_error_code(std::errc::operation_canceled))));
    out.bytes = data->bytes_read();
    return out;
}

// The number of assets the listing makes, or the first error of a head in
// list order; `uses` counts the slots of each head.
Result<uint64_t, AssetError> count_assets(const IndexListing& listing, const HeadReads& heads,
                                          std::vector<size_t>& uses) {
    uses.assign(listing.jobs.size(), 0);
    uint64_t total = listing.counted;
    for (const Slot& slot : listing.slots) {
        const auto* use = std::get_if<HeadUse>(&slot);
        if (!use) continue;
        const HeadResult& result = *heads.results[use->job];
        if (!result) return err(result.error());
        total = total - 1 + result->size();  // one was counted with the slot
        ++uses[use->job];
    }
    return total;
}

// Hands the slots' assets to `sink` in list order: a head's assets go to
// each of its uses with that use's entry (moved to the last, copied before).
template <class Sink>
void hand_over_slots(IndexListing& listing, HeadReads& heads, std::vector<size_t>& uses, Sink& sink) {
    for (Slot& slot : listing.slots) {
        if (auto* ready = std::get_if<GameAsset>(&slot)) {
            sink.add(std::move(*ready));
            continue;
        }
        auto& use = std::get<HeadUse>(slot);
        std::vector<GameAsset>& made_by_head = **heads.results[use.job];
        const bool last = --uses[use.job] == 0;
        for (GameAsset& a : made_by_head) {
            GameAsset copy = last ? std::move(a) : a;
            std::visit([&](auto& payload) { payload.entry = use.entry; }, copy.payload());
            sink.add(std::move(copy));
        }
    }
    listing.slots = {};
}

// Hands each big-endian network to `sink` as an Animation Set of the
// animations set aside under its name, then as a Skeleton.
template <class Sink>
void hand_over_networks(IndexListing& listing, Sink& sink) {
    for (auto& [name, entry] : listing.networks) {
        AnimationSetAsset set;
        if (auto it = listing.animations.find(name); it != listing.animations.end())
            set.members = std::move(it->second);
        set.animation_count = static_cast<uint32_t>(set.members.size());
        set.status.store(set.members.empty() ? AssetStatus::Placeholder : AssetStatus::Loaded);
        set.entry = entry;
        sink.add(GameAsset(std::move(set)));
        sink.add(GameAsset(SkeletonAsset{std::move(entry), {}}));
    }
}

// Makes the assets of one index file, handing each to `sink` in list order
// (`sink.reserve(n)` first, then `sink.add(asset)` n times). The assets are
// counted against the bytes read (the index's tables and its heads) before
// any is handed over.
template <class Sink>
Result<void, AssetError> make_index_assets(const fs::path& file, IndexFlavour flavour, uint32_t load_settings,
                                           Sink& sink, IndexScratch* scratch = nullptr) {
    KELVOR_TRY_ASSIGN(index, read_resource_index(file, flavour, scratch));
    KELVOR_TRY_ASSIGN(listing, list_resources(index, file, flavour == IndexFlavour::TangoResource, load_settings));
    KELVOR_TRY_ASSIGN(heads, read_heads(listing.jobs));
    std::vector<size_t> uses;
    KELVOR_TRY_ASSIGN(total, count_assets(listing, heads, uses));
    if (total > asset_budget(index.bytes + heads.bytes) || !sink.reserve(static_cast<size_t>(total)))
        return err(too_many_assets());
    hand_over_slots(listing, heads, uses, sink);
    hand_over_networks(listing, sink);
    return {};
}

}  // namespace

Result<std::vector<GameAsset>, AssetError> read_index_assets(const fs::path& file, IndexFlavour flavour,
                                                             uint32_t load_settings) {
    struct ToList {
        std::vector<GameAsset> assets;
        bool reserve(size_t n) { return detail::try_reserve(assets, n); }
        void add(GameAsset a) { assets.push_back(std::move(a)); }
    } sink;
    if (auto r = make_index_assets(file, flavour, load_settings, sink); !r) return err(r.error());
    return std::move(sink.assets);
}

Result<kelvor::AssetMap<GameAsset>, AssetError> read_index_asset_map(const fs::path& file, IndexFlavour flavour,
                                                                    uint32_t load_settings, IndexScratch* scratch) {
    struct ToMap {
        kelvor::AssetMap<GameAsset> assets;
        bool reserve(size_t n) {
            try {
                assets.reserve(n);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }
        void add(GameAsset a) {
            const uint64_t id = asset_id(a);
            assets.insert_or_assign(id, std::move(a));
        }
    } sink;
    if (auto r = make_index_assets(file, flavour, load_settings, sink, scratch); !r) return err(r.error());
    return std::move(sink.assets);
}

}  // namespace evil_within

#include "catalogue/game_files.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "catalogue/list_info.hpp"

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

namespace {

enum class HeadReader : uint8_t { Image, Model, BaseModel, SoundBank, AnimationSet };

struct HeadJob {
    HeadReader reader;
    ResourceEntry entry;
};

// One slot of the file's asset list: an asset made at once, or a head read.
using Slot = std::variant<GameAsset, HeadJob>;

using HeadResult = Result<std::vector<GameAsset>, AssetError>;

HeadResult run_head_job(HeadJob& job, const DataFile& file) {
    std::vector<GameAsset> out;
    auto wrap = [&](auto result) -> HeadResult {
        if (!result) return err(result.error());
        out.emplace_back(std::move(*result));
        return std::move(out);
    };
    switch (job.reader) {
        case HeadReader::Image: return wrap(image_asset_info(std::move(job.entry), file));
        case HeadReader::Model: return wrap(model_asset_info(std::move(job.entry), false, file));
        case HeadReader::BaseModel: return wrap(model_asset_info(std::move(job.entry), true, file));
        case HeadReader::AnimationSet: return wrap(animation_set_info(std::move(job.entry), file));
        case HeadReader::SoundBank: {
            auto sounds = sound_bank_info(std::move(job.entry), file);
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

}  // namespace

Result<std::vector<GameAsset>, AssetError> read_index_assets(const fs::path& file, IndexFlavour flavour,
                                                             uint32_t load_settings) {
    auto parsed = read_resource_index(file, flavour);
    if (!parsed) return err(parsed.error());
    const ResourceIndex& index = *parsed;
    const bool tango = flavour == IndexFlavour::TangoResource;
    const bool all_raw = load_settings & load_bits::kAllRaw;
    const bool raw_on = load_settings & load_bits::kRawFiles;
    auto container = std::make_shared<const fs::path>(file);

    std::vector<Slot> slots;
    slots.reserve(index.resources.size());
    // Big-endian networks by entry name (a later one replaces an earlier
    // one) and the animations set aside under their network's name.
    std::map<std::string_view, ResourceEntry> networks;
    std::map<std::string_view, std::vector<ResourceEntry>> animations;
    size_t jobs = 0;

    auto raw_file = [&](ResourceEntry entry, std::string_view type) {
        slots.emplace_back(GameAsset(RawFileAsset{std::move(entry), std::string(type), {}}));
    };
    auto raw_rule = [&](ResourceEntry entry, std::string_view type) {
        if (raw_on) raw_file(std::move(entry), type);
    };
    auto job = [&](HeadReader reader, ResourceEntry entry) {
        slots.emplace_back(HeadJob{reader, std::move(entry)});
        ++jobs;
    };

    for (const IndexEntry& e : index.entries) {
        const std::string_view entry_name = index.strings[e.name_index];
        const std::string_view type = index.strings[e.type_index];
        const bool by_entry_name = entry_named_type(type, tango);
        for (uint32_t k = 0; k < e.resource_count; ++k) {
            const IndexResource& r = index.resources[e.first_resource + k];
            ResourceEntry entry;
            entry.name = std::string(by_entry_name ? entry_name : std::string_view(index.strings[r.name_index]));
            entry.container = container;
            entry.offset = r.offset;
            entry.stored_size = r.stored_size;
            entry.size = r.size;
            entry.in_pkr = !tango;

            if (all_raw) {
                raw_file(std::move(entry), type);
                continue;
            }
            if (tango && type.ends_with(".bmn")) {
                animations[type].push_back(std::move(entry));
                continue;
            }
            if (type == "image") {
                job(HeadReader::Image, std::move(entry));
            } else if (type == "model") {
                job(HeadReader::Model, std::move(entry));
            } else if (type == "baseModel") {
                job(HeadReader::BaseModel, std::move(entry));
            } else if (type == "material") {
                slots.emplace_back(GameAsset(MaterialAsset{std::move(entry), {}}));
            } else if (type == "sample" && tango) {
                job(HeadReader::SoundBank, std::move(entry));
            } else if (type == "file" && entry.name.ends_with(".entitysource")) {
                slots.emplace_back(GameAsset(WorldAsset{entry, {}}));
                raw_rule(std::move(entry), type);
            } else if (type == "MorphemeNetworkDef") {
                if (tango) {
                    networks.insert_or_assign(entry_name, std::move(entry));
                } else if (entry.name.ends_with(".mpk")) {
                    job(HeadReader::AnimationSet, std::move(entry));
                } else if (entry.name.ends_with(".bmn")) {
                    slots.emplace_back(GameAsset(SkeletonAsset{std::move(entry), {}}));
                }
            } else if (type == "stm" && !tango) {
                raw_file(std::move(entry), type);
            } else {
                raw_rule(std::move(entry), type);
            }
        }
    }

    // Head reads, in parallel; results stay in their slots.
    std::vector<std::optional<HeadResult>> results(slots.size());
    if (jobs) {
        const HeadJob* first = nullptr;
        for (auto& s : slots)
            if ((first = std::get_if<HeadJob>(&s))) break;
        auto path = entry_data_file(first->entry);
        if (!path) return err(path.error());
        auto data = DataFile::open(*path);
        if (!data) return err(data.error());
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, slots.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
                for (size_t i = r.begin(); i != r.end(); ++i)
                    if (auto* j = std::get_if<HeadJob>(&slots[i])) results[i] = run_head_job(*j, *data);
            });
        });
    }

    std::vector<GameAsset> assets;
    assets.reserve(slots.size() + 2 * networks.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        if (auto* ready = std::get_if<GameAsset>(&slots[i])) {
            assets.push_back(std::move(*ready));
            continue;
        }
        auto& result = *results[i];
        if (!result) return err(result.error());
        for (auto& a : *result) assets.push_back(std::move(a));
    }
    for (auto& [name, entry] : networks) {
        AnimationSetAsset set;
        if (auto it = animations.find(name); it != animations.end()) set.members = std::move(it->second);
        set.animation_count = static_cast<uint32_t>(set.members.size());
        set.status.store(set.members.empty() ? AssetStatus::Placeholder : AssetStatus::Loaded);
        set.entry = entry;
        assets.emplace_back(std::move(set));
        assets.emplace_back(SkeletonAsset{std::move(entry), {}});
    }
    return assets;
}

}  // namespace evil_within
